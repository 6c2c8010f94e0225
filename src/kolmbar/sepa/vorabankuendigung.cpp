/*
 * Writes letters that announce upcoming SEPA direct debits, one per member, as PDF, text or both.
 * It first checks formats, master data and dates, then fixes a single collection date, and only
 * with that date selects the open claims and groups them by member. Within one transaction each
 * letter is written as a draft, registered under its final name and, if wanted, logged; the
 * announced claims and an audit entry follow. The drafts are taken over only after the commit, so
 * that order must be kept.
 */
#include "kolmbar/sepa/vorabankuendigung.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/briefe/pdf_brief.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/sepa/sepa_auswahl.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/speicher/vorgaben.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <map>
#include <set>

namespace kolmbar::vorabankuendigung {

namespace {

// Trimming makes a field of blanks only count as missing in the checks below.
QString feld(const Zeile& z, const char* name) {
    return z[name].toString().trimmed();
}

// The outer trim removes the joining blank when one part is absent. With both absent the result is
// empty, and the callers then leave the line out.
QString plz_ort(const std::optional<QString>& plz, const std::optional<QString>& ort) {
    return QString(plz.value_or(QString()) + ' ' + ort.value_or(QString())).trimmed();
}

// A membership number may come from an imported file; as part of a path it must not name a folder.
// A cleaned number carries the member id, so "A/1" and "A?1" (and "A_1") never share a file.
QString dateiname_teil(const mitglieder::Mitglied& m) {
    const QString nummer = m.mitgliedsnummer.value_or(QString()).trimmed();
    // Without a number the member id alone names the file, so two such members still get different
    // names.
    if (nummer.isEmpty()) return QStringLiteral("id%1").arg(m.id);
    // Dots are replaced as well, so neither ".." nor a second extension can arise. "A/1" of member
    // 7 becomes "A_1_id7", while "A_1" stays as it is.
    static const QRegularExpression fremd(QStringLiteral("[^A-Za-z0-9_-]"));
    QString sauber = nummer;
    sauber.replace(fremd, QStringLiteral("_"));
    if (sauber != nummer) sauber += QStringLiteral("_id%1").arg(m.id);
    return sauber;
}

// QSaveFile writes to a temporary file and replaces the target only in commit(). If opening,
// writing or committing fails, a file already at the path keeps its content. The size comparison
// also catches a partial write.
void txt_schreiben(const QString& pfad, const QString& inhalt) {
    QSaveFile datei(pfad);
    const QByteArray bytes = inhalt.toUtf8();
    if (!datei.open(QIODevice::WriteOnly) || datei.write(bytes) != bytes.size() || !datei.commit())
        throw DateiFehler(QStringLiteral("Datei kann nicht geschrieben werden: '%1' (%2)")
                              .arg(pfad, datei.errorString()));
}

}  // namespace

// Keeps the first and last four characters, so the holder can recognise the account. With eight
// characters or fewer those two parts would cover the whole text, which is why it is returned as
// it is, only without blanks.
QString iban_maskieren(const QString& iban) {
    QString s = iban;
    s.remove(' ');
    if (s.size() < 9) return s;
    return s.left(4) + QStringLiteral("...") + s.right(4);
}

// Takes the latest of the notice period and the earliest dates for both sequence types, then moves
// on to a TARGET day. With a notice of 14 days ending on a Saturday, and no later date from the
// others, the result is the following Monday, or a later day if that is a holiday. A negative
// notice counts as 0.
QDate ankuendigungstermin(const QDate& heute, int frist_tage, const std::optional<QDate>& wunsch,
                          const sepa::Vorlaeufe& vorlauf) {
    // The FRST lead time counts even without FRST items: one date serves every letter, and it is
    // the date the file will carry.
    QDate t = heute.addDays(std::max(frist_tage, 0));
    t = std::max(t, sepa::einzugstermin(Sequenz::FRST, wunsch, vorlauf, heute));
    t = std::max(t, sepa::einzugstermin(Sequenz::RCUR, wunsch, vorlauf, heute));
    while (!sepa::ist_target_tag(t)) t = t.addDays(1);
    return t;
}

// Every check, including the one for an empty selection, comes before the folder is created, so a
// refused call leaves nothing on disk.
std::vector<Vorabankuendigung> vorabankuendigungen_erzeugen(Verbindung& conn,
                                                            const QString& ausgabe_ordner,
                                                            const VorabOptionen& opt) {
    // The set names each unknown format once and in sorted order, however often it was passed.
    std::set<QString> unbekannt;
    for (const QString& f : opt.formate)
        if (f != QLatin1String("pdf") && f != QLatin1String("txt")) unbekannt.insert(f);
    if (!unbekannt.empty()) {
        QStringList teile;
        for (const QString& f : unbekannt) teile << "'" + f + "'";
        throw VorabankuendigungFehler(
            QStringLiteral("Unbekannte Formate: [%1]").arg(teile.join(QStringLiteral(", "))));
    }
    // Both are false for an empty format list. The run then produces no files, but still stores
    // the announcement and, if logging is on, a row without a path.
    const bool als_pdf = opt.formate.contains(QStringLiteral("pdf"));
    const bool als_txt = opt.formate.contains(QStringLiteral("txt"));

    const auto verein = stammdaten_lesen(conn);
    if (!verein || feld(*verein, "name").isEmpty())
        throw VorabankuendigungFehler(QStringLiteral("Vereins-Stammdaten fehlen."));
    // The creditor identifier is printed in every letter, so its absence stops the whole run and
    // not just one letter.
    const QString glaeubiger_id = feld(*verein, "glaeubiger_id");
    if (glaeubiger_id.isEmpty())
        throw VorabankuendigungFehler(
            QStringLiteral("Glaeubiger-ID fehlt in den Vereins-Stammdaten - ohne sie ist keine "
                           "SEPA-Vorabankuendigung moeglich."));

    const auto wunsch = iso_datum_pruefen(opt.ausfuehrung_am, QStringLiteral("Einzugsdatum"));
    const auto stichtag = iso_datum_pruefen(opt.stichtag, QStringLiteral("Stichtag"));

    // Clamped here as well as in ankuendigungstermin, because the letter prints this number.
    const int frist =
        std::max(0, frist_einstellung(conn, QStringLiteral("pre_notification_tage"), 14));
    // Read once, so that the date calculation, the day count, the letter date and the log agree
    // even if midnight passes during the run.
    const QDate heute = QDate::currentDate();
    const QDate termin = ankuendigungstermin(
        heute, frist,
        wunsch ? std::optional(QDate::fromString(*wunsch, Qt::ISODate)) : std::nullopt,
        sepa::vorlaeufe_lesen(conn));
    const QString termin_iso = termin.toString(Qt::ISODate);
    const QString termin_de = de_datum(termin_iso);
    const QString heute_de = de_datum(heute.toString(Qt::ISODate));
    // Never less than the notice period, since termin starts from heute plus that period and only
    // moves later. A period of 14 that ends on a Saturday can give 16 here, and the letter states
    // both numbers.
    const qint64 tage_voraus = heute.daysTo(termin);

    // Needs the final collection date, which is why the selection comes after the date
    // calculation.
    const auto posten =
        sepa::einzugsposten_ermitteln(conn, {.stichtag = stichtag, .einzug_am = termin_iso});
    if (posten.empty())
        throw VorabankuendigungFehler(
            QStringLiteral("Keine offenen Sollstellungen mit aktivem Mandat gefunden."));

    if (!QDir().mkpath(ausgabe_ordner))
        throw DateiFehler(
            QStringLiteral("Ordner kann nicht angelegt werden: '%1'").arg(ausgabe_ordner));
    const QDir ordner(ausgabe_ordner);

    // Remembers the order in which members first appear in the selection; the map alone would sort
    // the letters by member id.
    std::vector<std::int64_t> reihenfolge;
    // Holds pointers into posten, which is const and outlives the map. Making posten modifiable
    // and adding to it could leave them dangling.
    std::map<std::int64_t, std::vector<const sepa::Einzugsposten*>> je_mitglied;
    for (const auto& p : posten) {
        auto& liste = je_mitglied[p.mitglied_id];
        if (liste.empty()) reihenfolge.push_back(p.mitglied_id);
        liste.push_back(&p);
    }

    // Empty parts are left out, so the sender line has no stray commas.
    QStringList adresse;
    if (const QString s = feld(*verein, "strasse"); !s.isEmpty()) adresse << s;
    if (const QString o = plz_ort(feld(*verein, "plz"), feld(*verein, "ort")); !o.isEmpty())
        adresse << o;
    const QString absender =
        feld(*verein, "name") + QStringLiteral(" - ") + adresse.join(QStringLiteral(", "));
    const QString betreff = QStringLiteral("SEPA-Vorabankuendigung: Einzug zum %1").arg(termin_de);

    // Letters are written under draft names and take their names after the commit
    // (speicher/dateiablage.h): a letter on disk always has its log entry and the stored claims.
    Entwuerfe entwuerfe;
    // Spans all letters: if one member fails, the commit is not reached for the earlier ones
    // either. Being declared after entwuerfe, it is destroyed before it when an exception leaves
    // the function.
    Transaktion t(conn);
    std::vector<Vorabankuendigung> ergebnis;
    for (std::int64_t mitglied_id : reihenfolge) {
        const auto& eigene = je_mitglied[mitglied_id];
        // front() is valid because a member enters reihenfolge only together with a first item.
        const sepa::Einzugsposten& erster = *eigene.front();
        const auto mitglied = mitglieder::mitglied_lesen(conn, mitglied_id);
        if (!mitglied) throw DatenbankFehler(QStringLiteral("Mitglied %1 fehlt.").arg(mitglied_id));

        // Lines and total come from the same rest_cent in whole cents, so the printed total equals
        // the sum of the printed lines.
        Cent summe = 0;
        QStringList zeilen;
        for (const auto* p : eigene) {
            summe += p->rest_cent;
            zeilen << QStringLiteral("- Mitgliedsbeitrag %1 bis %2: %3 EUR")
                          .arg(p->zeitraum_von, p->zeitraum_bis, eur(p->rest_cent));
        }
        const QString zweck = QStringLiteral("Mitgliedsbeitrag %1 bis %2 %3 %4")
                                  .arg(erster.zeitraum_von, erster.zeitraum_bis, mitglied->vorname,
                                       mitglied->nachname);
        // Both formats use these same blocks, so the PDF and the text file cannot differ in
        // wording.
        const QStringList bloecke = {
            QStringLiteral("Sehr geehrte/r %1,").arg(erster.kontoinhaber),
            QStringLiteral(
                "wir kuendigen hiermit den Einzug per SEPA-Basislastschrift an "
                "(Vorabankuendigung/Pre-Notification, Frist gemaess Beitragsordnung: %1 "
                "Kalendertage; "
                "der Einzug erfolgt fruehestens %2 Kalendertage nach dem Datum dieses Schreibens):")
                .arg(frist)
                .arg(tage_voraus),
            zeilen.join('\n'),
            QStringList{QStringLiteral("Gesamtbetrag: %1 EUR").arg(eur(summe)),
                        QStringLiteral("Faelligkeitsdatum (fruehester Einzug): %1").arg(termin_de),
                        QStringLiteral("Glaeubiger-Identifikationsnummer: %1").arg(glaeubiger_id),
                        QStringLiteral("Mandatsreferenz: %1").arg(erster.mandatsreferenz),
                        QStringLiteral("Konto: IBAN %1").arg(iban_maskieren(erster.iban)),
                        QStringLiteral("Verwendungszweck: %1").arg(zweck)}
                .join('\n'),
            QStringLiteral(
                "Bitte sorgen Sie zum Faelligkeitstag fuer ausreichende Deckung. Dies ist eine "
                "Ankuendigung, keine Zahlungsaufforderung - der Betrag wird automatisch "
                "eingezogen."),
            QStringLiteral("Mit freundlichen Gruessen\nDer Vorstand"),
        };
        QStringList empfaenger;
        for (const QString& z : {erster.kontoinhaber, mitglied->strasse.value_or(QString()),
                                 plz_ort(mitglied->plz, mitglied->ort)})
            if (!z.isEmpty()) empfaenger << z;

        // The collection date is part of the name, so announcements for different dates do not
        // share a file, while a repeat for the same member and date gets the same path.
        const QString basis =
            QStringLiteral("vorabankuendigung_%1_%2").arg(dateiname_teil(*mitglied), termin_iso);
        QStringList dateien;
        if (als_pdf) {
            const QString pfad = ordner.filePath(basis + ".pdf");
            // The letter is written to the draft path, but the result and the log carry the final
            // one, which is valid once the files have been taken over.
            const QString entwurf = entwuerfe.fuer(pfad);
            pdf::brief_pdf(absender, empfaenger, betreff, bloecke, entwurf, FUSSZEILE, heute_de);
            datei_vormerken(conn, entwurf, pfad);
            dateien << pfad;
        }
        if (als_txt) {
            const QString pfad = ordner.filePath(basis + ".txt");
            const QString entwurf = entwuerfe.fuer(pfad);
            txt_schreiben(entwurf, QStringLiteral("An: ") + empfaenger.join(QStringLiteral(", ")) +
                                       '\n' + QStringLiteral("Betreff: ") + betreff + '\n' +
                                       QStringLiteral("Datum: ") + heute_de +
                                       QStringLiteral("\n\n") +
                                       bloecke.join(QStringLiteral("\n\n")) + '\n');
            // Registered only after the text was written completely; a failed write throws before
            // this point.
            datei_vormerken(conn, entwurf, pfad);
            dateien << pfad;
        }
        // One row per letter, not per file. With both formats it names the PDF, because that was
        // added first.
        if (opt.protokollieren)
            conn.ausfuehren(
                QStringLiteral(
                    "INSERT INTO kommunikation (mitglied_id, datum, kanal, betreff, datei_pfad) "
                    "VALUES (?, ?, 'brief', ?, ?)"),
                {mitglied_id, heute.toString(Qt::ISODate), betreff,
                 dateien.isEmpty() ? Wert() : Wert(dateien.first())});
        ergebnis.push_back({mitglied_id, mitglied->vorname + ' ' + mitglied->nachname, summe,
                            termin_iso, erster.mandatsreferenz, dateien});
    }

    // Stores the date together with the claims inside the same transaction as the log rows, so
    // neither is kept without the other.
    sepa::ankuendigung_merken(conn, termin_iso, posten);
    audit(conn, QStringLiteral("vorabankuendigungen_erzeugt"),
          {.tabelle = QStringLiteral("kommunikation"),
           .details =
               audit_details({{"anzahl", ergebnis.size()}, {"termin", json_text(termin_iso)}})});
    // The order of these three calls matters. Before the commit the letters must still count as
    // drafts, because a failing commit throws away their log rows; after it they are kept and then
    // moved to the names registered in the loop.
    t.commit();
    entwuerfe.behalten();
    ausstehende_dateien_uebernehmen(conn);
    return ergebnis;
}

}  // namespace kolmbar::vorabankuendigung

/*
 * Issues, cancels and lists donation receipts for single money donations, donations in kind,
 * collections over a period and membership fees. Each issuing function checks its own conditions,
 * then fills a PDF data object and a Beleg with the record's data. Both go to ausstellen, which
 * writes the draft, the database record, the links and the audit entry. The link from a donation
 * to its receipt marks it as used: the selections take unlinked donations, and a cancellation
 * clears the links again. Fee receipts have no such link and are recognised by the member and year
 * in their audit details, so the details written here are also read here. The yearly run uses the
 * same path but groups many receipts into one transaction and one disk sync.
 */
#include "kolmbar/spenden/bestaetigung.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/spenden/pdf_bestaetigung.h"
#include "kolmbar/spenden/spenden.h"
#include "kolmbar/spenden/voraussetzungen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <unistd.h>

namespace kolmbar::spenden {

// Printed on every kind of receipt, because ausstellen sets it whatever the caller filled in.
const QString HAFTUNGS_HINWEIS = QString::fromUtf8(
    "Hinweis: Wer vorsätzlich oder grob fahrlässig eine unrichtige Zuwendungsbestätigung "
    "erstellt oder veranlasst, dass Zuwendungen nicht zu den in der Zuwendungsbestätigung "
    "angegebenen steuerbegünstigten Zwecken verwendet werden, haftet für die entgangene Steuer "
    "(§ 10b Abs. 4 EStG, § 9 Abs. 3 KStG, § 9 Nr. 5 GewStG). Diese Bestätigung wird nicht als "
    "Nachweis für die steuerliche Berücksichtigung der Zuwendung anerkannt, wenn das Datum des "
    "Freistellungsbescheides länger als 5 Jahre bzw. das Datum der Feststellung der Einhaltung "
    "der satzungsmäßigen Voraussetzungen nach § 60a Abs. 1 AO länger als 3 Jahre seit "
    "Ausstellung des Bescheides zurückliegt (§ 63 Abs. 5 AO).");
// Used for collective and fee receipts. The checks against receipting a donation or a fee year
// twice are what keep this statement true.
const QString SAMMEL_ZUSATZERKLAERUNG = QString::fromUtf8(
    "Es wird bestätigt, dass über die in der Gesamtsumme enthaltenen Zuwendungen keine weiteren "
    "Bestätigungen, weder formelle Zuwendungsbestätigungen noch Beitragsquittungen oder "
    "Ähnliches ausgestellt wurden und werden.");
// Refers the reader to the itemised list, where each row answers the question with "ja" or "nein".
const QString SAMMEL_VERZICHT_SATZ = QString::fromUtf8(
    "Ob es sich um den Verzicht auf Erstattung von Aufwendungen handelt, ist der Anlage zur "
    "Sammelbestätigung zu entnehmen.");

namespace {

// Amounts stay whole cents in all sums and records; this text is made for the PDF alone.
QString eur_text(Cent cent) {
    return eur(cent) + QStringLiteral(" EUR");
}

// The database side of a receipt, next to the PDF data. `von` and `bis` are ISO dates here, while
// the PDF gets the German form. `spenden` holds the donations to link and stays empty for a fee
// receipt. `audit_details` is stored with the creation entry.
struct Beleg {
    QString typ, name, adresse, von, bis;
    Cent summe = 0;
    std::vector<std::int64_t> spenden;
    QString audit_details;
};

// What every receipt issued on one day shares: the day and the club's data with the sentences
// made from it. A run reads it once for all its receipts.
struct Ausstellung {
    QString tag;
    QHash<QString, QString> verein;
    QString freistellungs_absatz;
};

// Resolves the issue date first, since the club's data is read for that day. An absent or blank
// date means today; other input is trimmed.
Ausstellung ausstellung_lesen(Verbindung& conn, const std::optional<QString>& ausgestellt_am) {
    Ausstellung a;
    a.tag = ausgestellt_am && !ausgestellt_am->trimmed().isEmpty() ? ausgestellt_am->trimmed()
                                                                   : heute_iso();
    a.verein = stammdaten_fuer_bestaetigung(conn, a.tag, true);
    a.freistellungs_absatz = freistellungs_absatz(a.verein);
    return a;
}

// The draft under its temporary name, new; `sichern`: on the disk before this returns.
void entwurf_schreiben(const QString& pfad, const QByteArray& pdf, bool sichern) {
    QFile datei(pfad);
    // The chain stops at the first failure. NewOnly refuses a name that already exists, a short
    // write counts as a failure, and flush has to come before fsync because fsync does not see
    // what is still in Qt's buffer.
    const bool gut = datei.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                     datei.write(pdf) == pdf.size() && datei.flush() &&
                     (!sichern || ::fsync(datei.handle()) == 0);
    if (!gut) {
        // Taken before remove(), which may replace the error text.
        const QString grund = datei.errorString();
        // If open() failed, the file under this name may belong to someone else, so it is removed
        // only when this call created it.
        if (datei.isOpen()) datei.remove();
        throw DateiFehler(
            QStringLiteral("PDF kann nicht geschrieben werden: '%1' (%2)").arg(pfad, grund));
    }
}

// The issuing every kind shares: prerequisites, the PDF under a draft name, the record and the
// links, the commit, then the file under its final name (speicher/dateiablage.h). Whatever fails,
// neither a receipt file nor a record is left without the other. Alone, the draft is synced before
// its record commits. In a run, the run's open transaction holds the records and `stapel` collects
// the drafts, which the run syncs at once before it commits them.
Bestaetigung ausstellen(Verbindung& conn, pdf::BestaetigungDaten daten, const Beleg& b,
                        const QString& ziel_datei, const std::optional<QString>& ausgestellt_am,
                        const Ausstellung* ausstellung = nullptr,
                        std::vector<QString>* stapel = nullptr) {
    std::optional<Ausstellung> eigene;
    // With no shared data given, it is read now and kept in `eigene`, which lives as long as the
    // pointer is used. When shared data is given, its day counts and `ausgestellt_am` is not
    // looked at.
    if (!ausstellung) ausstellung = &eigene.emplace(ausstellung_lesen(conn, ausgestellt_am));
    const QString& tag = ausstellung->tag;
    daten.verein = ausstellung->verein;
    daten.freistellungs_absatz = ausstellung->freistellungs_absatz;
    daten.haftungs_hinweis = HAFTUNGS_HINWEIS;
    daten.ausgestellt_am = datum_deutsch(tag);
    daten.empfaenger_name = b.name;
    daten.empfaenger_adresse = b.adresse;
    // Figures, words and the stored total all come from the same cents, so they cannot disagree.
    daten.betrag_cent = b.summe;
    daten.betrag_ziffern = eur_text(b.summe);
    daten.betrag_worte = betrag_in_worten(b.summe);

    // Laid out before anything is created, so a failing PDF layer leaves not even a folder.
    const QByteArray pdf_daten = pdf::zuwendungsbestaetigung_pdf_daten(daten);
    const QFileInfo ziel(ziel_datei);
    const QString ordner = ziel.absolutePath();
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(ordner))
        throw DateiFehler(QStringLiteral("Ordner kann nicht angelegt werden: '%1'").arg(ordner));
    // Drops the last suffix only: "liste.2024.pdf" gives "liste.2024", and with receipt number 17
    // the file becomes "liste.2024_Nr17.pdf".
    const QString stamm = ziel.completeBaseName();
    // The draft lies in the target folder, so taking the final name is a rename within one
    // directory. Eight characters of a fresh UUID keep drafts for the same target apart.
    const QString entwurf = QDir(ordner).filePath(
        QStringLiteral(".%1.entwurf-%2.pdf")
            .arg(stamm, QUuid::createUuid().toString(QUuid::WithoutBraces).left(8)));
    // Within a run the sync is left to the batch, which handles all its drafts together.
    entwurf_schreiben(entwurf, pdf_daten, !stapel);
    QString endgueltig;
    Bestaetigung e;
    try {
        // In a run this opens inside the batch's transaction, so one failed receipt can be undone
        // while the earlier ones of the batch stay. Being local to the try block, it is destroyed
        // before the handler below removes the draft.
        Transaktion t(conn);
        conn.ausfuehren(QStringLiteral("INSERT INTO zuwendungsbestaetigungen (typ, "
                                       "empfaenger_name, empfaenger_adresse, zeitraum_von, "
                                       "zeitraum_bis, summe_cent, ausgestellt_am) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                        {b.typ, b.name, b.adresse, b.von, b.bis, b.summe, tag});
        // Read straight after the insert, before another statement can add a row. The id is also
        // the receipt number in the file name, which is why the path needs a second statement.
        const std::int64_t id = conn.letzte_id();
        endgueltig = QDir(ordner).filePath(QStringLiteral("%1_Nr%2.pdf").arg(stamm).arg(id));
        conn.ausfuehren(
            QStringLiteral("UPDATE zuwendungsbestaetigungen SET pdf_pfad = ? WHERE id = ?"),
            {endgueltig, id});
        // The IS NULL condition keeps an existing link to another receipt from being overwritten.
        Schreibanweisung verknuepfen =
            conn.schreibanweisung(QStringLiteral("UPDATE spenden SET bestaetigung_id = ? WHERE id "
                                                 "= ? AND bestaetigung_id IS NULL"));
        // Does nothing for a fee receipt, whose list of donations is empty.
        for (std::int64_t s : b.spenden) verknuepfen.binden(1, id).binden(2, s).ausfuehren();
        // More than a log: the search for an earlier fee receipt and the list of receipts both
        // join on this action name and read the member and year from its details.
        audit(conn, QStringLiteral("zuwendungsbestaetigung_erstellt"),
              {.tabelle = QStringLiteral("zuwendungsbestaetigungen"),
               .datensatz_id = id,
               .details = b.audit_details});
        // The PDF of a cancelled receipt must stay: nothing is ever written over a receipt.
        if (QFile::exists(endgueltig))
            throw DateiFehler(QStringLiteral("Die Datei '%1' gibt es schon - eine "
                                             "Zuwendungsbestaetigung wird nie ueberschrieben.")
                                  .arg(endgueltig));
        // The PDF takes its name after the commit, so that no receipt file exists without its
        // record (its number would be issued again).
        datei_vormerken(conn, entwurf, endgueltig);
        t.commit();
        e.bestaetigung_id = id;
        // Handed over after the inner commit. Until then a failure is cleaned up by the handler
        // below, afterwards the run is responsible for the draft.
        if (stapel) stapel->push_back(entwurf);
    } catch (...) {
        QFile::remove(entwurf);
        throw;
    }
    // Committed: from here on the draft is the receipt, also when the rename fails.
    ausstehende_dateien_uebernehmen(conn);
    // The final path, even if the file still has its draft name. In a run it gets this name once
    // the batch is closed.
    e.pdf = endgueltig;
    e.betrag_cent = b.summe;
    // Counts linked donations, so it is 0 for a fee receipt; that caller puts in its own count.
    e.anzahl = int(b.spenden.size());
    return e;
}

// One unreceipted money donation of a collective receipt.
struct Geldspende {
    std::int64_t id = 0;
    QString name, adresse, datum, art;
    Cent betrag = 0;
};

// Builds one collective receipt from donations already chosen by the caller. The list must not be
// empty, because name and address are taken from its first element. Both callers refuse an empty
// list and sort by date, so the oldest donation supplies the recipient's name and address.
Bestaetigung sammel_ausstellen(Verbindung& conn, const QString& ziel_datei,
                               const std::vector<Geldspende>& spenden, const QString& von,
                               const QString& bis, const std::optional<QString>& ausgestellt_am,
                               const std::optional<QString>& beitrags_erklaerung_text,
                               const Ausstellung* ausstellung, std::vector<QString>* stapel) {
    pdf::BestaetigungDaten d;
    d.typ = QStringLiteral("sammel");
    d.zeitraum_von = datum_deutsch(von);
    d.zeitraum_bis = datum_deutsch(bis);
    d.zusatzerklaerung = SAMMEL_ZUSATZERKLAERUNG;
    d.verzicht_satz = SAMMEL_VERZICHT_SATZ;
    d.beitrags_erklaerung = beitrags_erklaerung_text;
    Beleg b{QStringLiteral("sammel"),
            spenden.front().name,
            spenden.front().adresse,
            von,
            bis,
            0,
            {},
            {}};
    b.spenden.reserve(spenden.size());
    d.einzelaufstellung.reserve(spenden.size());
    // One pass builds the total, the links and the itemised rows, so the three cover the same
    // donations. Donations of 5000 and 2500 cents give a total of 7500, two links and two rows.
    for (const Geldspende& s : spenden) {
        b.summe += s.betrag;
        b.spenden.push_back(s.id);
        // The columns are date, kind, waiver of expenses and amount. The third is "ja" for the art
        // "aufwandsverzicht" and "nein" for money.
        d.einzelaufstellung.push_back({datum_deutsch(s.datum), QStringLiteral("Geldzuwendung"),
                                       s.art == QLatin1String("aufwandsverzicht")
                                           ? QStringLiteral("ja")
                                           : QStringLiteral("nein"),
                                       eur_text(s.betrag)});
    }
    // Has to follow the loop, since it records the finished total.
    b.audit_details =
        audit_details({{"typ", "sammel"}, {"anzahl", spenden.size()}, {"summe_cent", b.summe}});
    return ausstellen(conn, d, b, ziel_datei, ausgestellt_am, ausstellung, stapel);
}

// Shared by the single collective receipt and the yearly run, so both report the same text.
const QString KEINE_GELDZUWENDUNGEN =
    QStringLiteral("Keine unbestaetigten Geldzuwendungen im Zeitraum gefunden.");

// Throws for an unknown id, so callers can use the row without checking.
Zeile spende_lesen(Verbindung& conn, std::int64_t spende_id) {
    auto s = conn.eine(QStringLiteral("SELECT * FROM spenden WHERE id = ?"), {spende_id});
    if (!s) throw SpendenFehler(QStringLiteral("Spende %1 nicht gefunden.").arg(spende_id));
    return *s;
}

// A linked donation already stands on a valid receipt. Cancelling that receipt sets the link to
// NULL, after which the donation passes here again.
void noch_nicht_bestaetigt(const Zeile& s, std::int64_t spende_id) {
    if (!s.ist_null(QStringLiteral("bestaetigung_id")))
        throw SpendenFehler(QStringLiteral("Spende %1 ist bereits bestaetigt (Bestaetigung %2). "
                                           "Korrektur: Storno + Neuausstellung.")
                                .arg(spende_id)
                                .arg(s.zahl(QStringLiteral("bestaetigung_id"))));
}

// One row of a fee receipt: what remains paid on a claim, dated by the claim's last payment within
// the year.
struct Beitragsgruppe {
    QString datum;
    Cent summe = 0;
};

// Per claim, the payments of the year that stay paid. A return that names its payment cancels
// exactly that one, in that payment's year, whenever it was booked; a negative payment naming none
// (a refund, or a return of an older version) counts against the claim's payments of the year
// when it was booked in that year or later.
std::vector<Beitragsgruppe> gezahlte_beitraege(Verbindung& conn, std::int64_t mitglied_id,
                                               int jahr) {
    // Padding to four digits matters because SQL compares the dates as text: the year 987 becomes
    // "0987-01-01".
    const QString von = QStringLiteral("%1-01-01").arg(jahr, 4, 10, QLatin1Char('0'));
    const QString bis = QStringLiteral("%1-12-31").arg(jahr, 4, 10, QLatin1Char('0'));
    std::vector<Beitragsgruppe> gruppen;
    // Rows that name a returned payment, and the payments they name, drop out first. A claim paid
    // with 6000 cents in March 2024 and refunded by an unassigned -2000 in February 2025 gives
    // 4000 for 2024, still dated March because MAX ignores later dates. For 2025 the refund alone
    // sums to -2000 and HAVING drops it. Payments without a claim are grouped by their negated id,
    // so each stands alone and cannot meet a claim's number.
    conn.fuer_jede(
        QStringLiteral(
            "SELECT MAX(CASE WHEN z.datum <= ?3 THEN z.datum END), SUM(z.betrag_cent) "
            "FROM zahlungen z WHERE z.mitglied_id = ?1 AND z.rueckgabe_von IS NULL "
            "AND NOT EXISTS (SELECT 1 FROM zahlungen r WHERE r.rueckgabe_von = z.id) "
            "AND ((z.datum BETWEEN ?2 AND ?3) OR (z.betrag_cent < 0 AND z.datum > ?3 AND "
            "z.sollstellung_id IN (SELECT y.sollstellung_id FROM zahlungen y WHERE "
            "y.mitglied_id = ?1 AND y.datum BETWEEN ?2 AND ?3 AND y.betrag_cent > 0))) "
            "GROUP BY COALESCE(z.sollstellung_id, -z.id) HAVING SUM(z.betrag_cent) > 0 "
            "ORDER BY 1, MIN(z.id)"),
        {mitglied_id, von, bis}, [&](const Zeilenleser& z) {
            // The date is never NULL here: a positive sum needs a positive payment, and those are
            // selected from within the year only.
            gruppen.push_back({z.text(0), z.zahl(1)});
        });
    return gruppen;
}

// Fee receipts are found again through their audit entry, which names member and year.
std::optional<std::int64_t> gueltige_beitragsbestaetigung(Verbindung& conn,
                                                          std::int64_t mitglied_id, int jahr) {
    // Cancelled receipts are skipped, so a new one can be issued after a cancellation. If several
    // match, the oldest is returned.
    const QVariant id = conn.wert(
        QStringLiteral("SELECT b.id FROM zuwendungsbestaetigungen b JOIN audit_log a ON "
                       "a.datensatz_id = b.id AND a.aktion = 'zuwendungsbestaetigung_erstellt' "
                       "WHERE b.typ = 'mitgliedsbeitrag' AND b.storniert = 0 AND "
                       "json_extract(a.details, '$.mitglied_id') = ? AND "
                       "json_extract(a.details, '$.jahr') = ? ORDER BY b.id LIMIT 1"),
        {mitglied_id, jahr});
    if (id.isNull()) return std::nullopt;
    return id.toLongLong();
}

}  // namespace

// Issues the receipt for one money donation or waiver of expenses. All refusals come before
// ausstellen, so they leave no file or record behind.
Bestaetigung einzelbestaetigung_erzeugen(Verbindung& conn, std::int64_t spende_id,
                                         const QString& ziel_datei,
                                         const std::optional<QString>& ausgestellt_am) {
    const Zeile s = spende_lesen(conn, spende_id);
    noch_nicht_bestaetigt(s, spende_id);
    if (s.text(QStringLiteral("art")) == QLatin1String("sach"))
        throw SpendenFehler(
            QStringLiteral("Sachzuwendungen haben ein eigenes amtliches Muster - "
                           "bitte sachbestaetigung_erzeugen verwenden."));
    const QString datum = s.text(QStringLiteral("datum"));
    pdf::BestaetigungDaten d;
    d.typ = QStringLiteral("einzel");
    d.tag_der_zuwendung = datum_deutsch(datum);
    d.verzicht = s.text(QStringLiteral("art")) == QLatin1String("aufwandsverzicht");
    d.beitrags_erklaerung = beitrags_erklaerung(conn);
    const Cent betrag = s.zahl(QStringLiteral("betrag_cent"));
    // A single donation has no period, so its date is stored as both start and end.
    Bestaetigung e = ausstellen(conn, d,
                                {QStringLiteral("einzel"),
                                 s.text(QStringLiteral("spender_name")),
                                 s.text(QStringLiteral("spender_adresse")),
                                 datum,
                                 datum,
                                 betrag,
                                 {spende_id},
                                 audit_details({{"typ", "einzel"}, {"spende_id", spende_id}})},
                                ziel_datei, ausgestellt_am);
    // Goes back to the caller with the result and is not part of the PDF, which has been written
    // by now.
    e.hinweis_300 = hinweis_vereinfachter_nachweis(betrag);
    return e;
}

// Counterpart of the single receipt for donations in kind. The two check `art` in opposite
// directions, and each message names the function to use instead.
Bestaetigung sachbestaetigung_erzeugen(Verbindung& conn, std::int64_t spende_id,
                                       const QString& ziel_datei,
                                       const std::optional<QString>& ausgestellt_am) {
    const Zeile s = spende_lesen(conn, spende_id);
    const QString art = s.text(QStringLiteral("art"));
    if (art != QLatin1String("sach"))
        throw SpendenFehler(QStringLiteral("Spende %1 ist keine Sachzuwendung (art='%2') - fuer "
                                           "Geldzuwendungen einzelbestaetigung_erzeugen "
                                           "verwenden.")
                                .arg(spende_id)
                                .arg(art));
    noch_nicht_bestaetigt(s, spende_id);
    // Blanks alone do not count as a description.
    if (s.text(QStringLiteral("sach_beschreibung")).trimmed().isEmpty())
        throw SpendenFehler(
            QStringLiteral("Sachzuwendung ohne genaue Bezeichnung - bitte "
                           "sach_beschreibung nachtragen (Alter, Zustand, "
                           "Kaufpreis usw.)."));
    const QString datum = s.text(QStringLiteral("datum"));
    pdf::BestaetigungDaten d;
    d.typ = QStringLiteral("sach");
    d.tag_der_zuwendung = datum_deutsch(datum);
    d.sach_beschreibung = s.text(QStringLiteral("sach_beschreibung"));
    // A donation without a recorded origin is passed on as "keine_angabe".
    d.sach_herkunft =
        s.opt_text(QStringLiteral("sach_herkunft")).value_or(QStringLiteral("keine_angabe"));
    d.sach_wertermittlung = s.text(QStringLiteral("sach_wertermittlung")).trimmed();
    // Unlike the description, a missing basis of valuation does not stop the receipt; this
    // bracketed text fills the field instead.
    if (d.sach_wertermittlung.isEmpty())
        d.sach_wertermittlung = QStringLiteral("[Grundlage der Wertermittlung eintragen]");
    d.sach_unterlagen = s.zahl(QStringLiteral("sach_unterlagen")) != 0;
    return ausstellen(conn, d,
                      {QStringLiteral("sach"),
                       s.text(QStringLiteral("spender_name")),
                       s.text(QStringLiteral("spender_adresse")),
                       datum,
                       datum,
                       s.zahl(QStringLiteral("betrag_cent")),
                       {spende_id},
                       audit_details({{"typ", "sach"}, {"spende_id", spende_id}})},
                      ziel_datei, ausgestellt_am);
}

// Validates the selection, collects the matching unreceipted donations and issues one receipt for
// them. The input checks come before the first query.
Bestaetigung sammelbestaetigung_erzeugen(Verbindung& conn, const QString& ziel_datei,
                                         const SammelAuswahl& a) {
    const bool extern_ = a.spender_name && !a.spender_name->isEmpty();
    // Equal values mean both or neither were given. An empty name counts as not given, so a member
    // id with an empty name is accepted.
    if (bool(a.mitglied_id) == extern_)
        throw UngueltigerWert(
            QStringLiteral("Genau eines angeben: mitglied_id ODER spender_name."));
    std::optional<QString> von = a.zeitraum_von, bis = a.zeitraum_bis;
    // Unpadded, so that a year without four digits meets the period's format check below.
    if (a.jahr) {
        von = QStringLiteral("%1-01-01").arg(*a.jahr);
        bis = QStringLiteral("%1-12-31").arg(*a.jahr);
    }
    if (!von || !bis || von->isEmpty() || bis->isEmpty())
        throw UngueltigerWert(
            QStringLiteral("Zeitraum angeben (jahr= oder zeitraum_von/zeitraum_bis)."));
    for (const QString& w : {*von, *bis}) {
        if (!iso_form(w))
            throw UngueltigerWert(
                QStringLiteral("Zeitraum muss ISO-Format JJJJ-MM-TT haben: '%1'").arg(w));
        iso_datum_pruefen(w, QStringLiteral("Zeitraum"));
    }
    // Text comparison is enough, as both dates have passed the ISO check and so sort by time.
    if (*von > *bis)
        throw UngueltigerWert(
            QStringLiteral("Zeitraum: Beginn %1 liegt nach dem Ende %2.").arg(*von, *bis));

    // Donations in kind are left out because they are receipted separately. Each condition added
    // below must push its value in the same order, since the placeholders are filled by position.
    QString sql = QStringLiteral(
        "SELECT id, spender_name, spender_adresse, datum, betrag_cent, art FROM spenden "
        "WHERE bestaetigung_id IS NULL AND art IN ('geld', 'aufwandsverzicht') "
        "AND datum BETWEEN ? AND ? ");
    std::vector<Wert> p{*von, *bis};
    if (a.mitglied_id) {
        sql += QStringLiteral("AND mitglied_id = ? ");
        p.push_back(*a.mitglied_id);
    } else {
        // Without the NULL check, a member's donations under the same name would land on the
        // external donor's receipt.
        sql += QStringLiteral("AND mitglied_id IS NULL AND spender_name = ? ");
        p.push_back(*a.spender_name);
        if (a.spender_adresse) {
            sql += QStringLiteral("AND spender_adresse = ? ");
            p.push_back(*a.spender_adresse);
        }
    }
    std::vector<Geldspende> spenden;
    conn.fuer_jede(sql + QStringLiteral("ORDER BY datum, id"), p, [&](const Zeilenleser& z) {
        // Column 5 comes before column 4 because Geldspende has `art` ahead of `betrag`.
        spenden.push_back({z.zahl(0), z.text(1), z.text(2), z.text(3), z.text(5), z.zahl(4)});
    });
    if (spenden.empty()) throw SpendenFehler(KEINE_GELDZUWENDUNGEN);
    // Runs on the rows found, so a second address matters only if it has donations in this
    // selection. Addresses are compared as exact text; two spellings of one address count as two.
    if (extern_ && !a.spender_adresse) {
        QStringList anschriften;
        for (const Geldspende& s : spenden) anschriften << s.adresse;
        anschriften.removeDuplicates();
        if (anschriften.size() > 1)
            throw SpendenFehler(QStringLiteral("Unter dem Namen '%1' sind Zuwendungen mit "
                                               "verschiedenen Anschriften erfasst (%2) - bitte "
                                               "die Anschrift angeben, damit nicht zwei Personen "
                                               "eine Bestaetigung teilen.")
                                    .arg(*a.spender_name, anschriften.join(QStringLiteral("; "))));
    }
    // The two null pointers mean a receipt on its own: the club's data is read for it and its
    // draft is synced at once.
    return sammel_ausstellen(conn, ziel_datei, spenden, *von, *bis, a.ausgestellt_am,
                             beitrags_erklaerung(conn), nullptr, nullptr);
}

// Issues the receipt for one member's fees of a year. It links no payments, so the search for an
// earlier valid receipt does the work that the link does for donations.
Bestaetigung beitragsbestaetigung_erzeugen(Verbindung& conn, std::int64_t mitglied_id, int jahr,
                                           const QString& ziel_datei,
                                           const std::optional<QString>& ausgestellt_am) {
    const BeitragsPruefung pruefung = mitgliedsbeitraege_pruefen(conn);
    if (!pruefung.erlaubt)
        throw SpendenFehler(
            QStringLiteral("Mitgliedsbeitrags-Bestaetigung VERWEIGERT: %1").arg(pruefung.grund));
    const auto m = mitglied_anschrift(conn, mitglied_id);
    if (!m) throw SpendenFehler(QStringLiteral("Mitglied %1 nicht gefunden.").arg(mitglied_id));
    const QString& adresse = m->adresse;
    if (adresse.isEmpty())
        throw SpendenFehler(
            QStringLiteral("Mitglied ohne Anschrift - ohne Anschrift ist keine "
                           "Bestaetigung nach amtlichem Muster moeglich."));
    // The receipt states that no other confirmation covers these fees.
    if (const auto frueher = gueltige_beitragsbestaetigung(conn, mitglied_id, jahr))
        throw SpendenFehler(QStringLiteral("Fuer Mitglied %1 gibt es fuer %2 schon die gueltige "
                                           "Beitragsbestaetigung Nr. %3 - eine zweite wuerde die "
                                           "Beitraege doppelt bestaetigen. Erst stornieren.")
                                .arg(mitglied_id)
                                .arg(jahr)
                                .arg(*frueher));
    const std::vector<Beitragsgruppe> gruppen = gezahlte_beitraege(conn, mitglied_id, jahr);
    Cent summe = 0;
    for (const auto& g : gruppen) summe += g.summe;
    // Each group has a positive sum, so this is reached only when there are no groups, and the
    // message can state 0.
    if (summe <= 0)
        throw SpendenFehler(QStringLiteral("Keine gezahlten Mitgliedsbeitraege %1 fuer Mitglied "
                                           "%2 gefunden (Summe %3 Cent).")
                                .arg(jahr)
                                .arg(mitglied_id)
                                .arg(0));
    pdf::BestaetigungDaten d;
    d.typ = QStringLiteral("mitgliedsbeitrag");
    d.zeitraum_von = QStringLiteral("01.01.%1").arg(jahr, 4, 10, QLatin1Char('0'));
    d.zeitraum_bis = QStringLiteral("31.12.%1").arg(jahr, 4, 10, QLatin1Char('0'));
    d.zusatzerklaerung = SAMMEL_ZUSATZERKLAERUNG;
    d.verzicht_satz = SAMMEL_VERZICHT_SATZ;
    for (const auto& g : gruppen)
        d.einzelaufstellung.push_back({datum_deutsch(g.datum), QStringLiteral("Mitgliedsbeitrag"),
                                       QStringLiteral("nein"), eur_text(g.summe)});
    const QString von = QStringLiteral("%1-01-01").arg(jahr, 4, 10, QLatin1Char('0'));
    const QString bis = QStringLiteral("%1-12-31").arg(jahr, 4, 10, QLatin1Char('0'));
    // The keys "mitglied_id" and "jahr" must stay as they are: the duplicate check and the list of
    // receipts look them up by these names.
    Bestaetigung e = ausstellen(conn, d,
                                {QStringLiteral("mitgliedsbeitrag"),
                                 m->name,
                                 adresse,
                                 von,
                                 bis,
                                 summe,
                                 {},
                                 audit_details({{"typ", "mitgliedsbeitrag"},
                                                {"mitglied_id", mitglied_id},
                                                {"jahr", jahr},
                                                {"summe_cent", summe}})},
                                ziel_datei, ausgestellt_am);
    // Replaces the 0 set by ausstellen with the number of claims covered.
    e.anzahl = int(gruppen.size());
    e.jahr = jahr;
    return e;
}

// Marks the receipt as cancelled and frees its donations in one transaction, so they are never
// free while the receipt still counts as valid. The PDF is not touched.
void bestaetigung_stornieren(Verbindung& conn, std::int64_t bestaetigung_id) {
    Transaktion t(conn);
    conn.ausfuehren(
        QStringLiteral("UPDATE zuwendungsbestaetigungen SET storniert = 1 WHERE id = ?"),
        {bestaetigung_id});
    // Must be asked before the next UPDATE, which changes the count. Throwing here leaves the
    // transaction uncommitted.
    if (conn.geaenderte_zeilen() == 0)
        throw SpendenFehler(QStringLiteral("Bestaetigung %1 nicht gefunden.").arg(bestaetigung_id));
    // After this the donations can be receipted again. For a fee receipt no row matches.
    conn.ausfuehren(
        QStringLiteral("UPDATE spenden SET bestaetigung_id = NULL WHERE bestaetigung_id = ?"),
        {bestaetigung_id});
    audit(conn, QStringLiteral("zuwendungsbestaetigung_storniert"),
          {.tabelle = QStringLiteral("zuwendungsbestaetigungen"), .datensatz_id = bestaetigung_id});
    t.commit();
}

JahresLauf jahres_sammelbestaetigungen(Verbindung& conn, int jahr, const QString& ordner,
                                       const std::optional<QString>& ausgestellt_am,
                                       const Fortschritt& fortschritt) {
    // Missing prerequisites would affect every donor, so the run is refused as a whole before
    // anything is written.
    const QStringList gruende = bestaetigung_pruefen(conn, ausgestellt_am);
    if (!gruende.isEmpty())
        throw SpendenFehler(QStringLiteral("Zuwendungsbestaetigung VERWEIGERT - bitte im Reiter "
                                           "Einstellungen (Gruppe 'Gemeinnuetzigkeit / "
                                           "Zuwendungsbestaetigung') ergaenzen:\n- ") +
                            gruende.join(QStringLiteral("\n- ")));
    const QString von = QStringLiteral("%1-01-01").arg(jahr, 4, 10, QLatin1Char('0'));
    const QString bis = QStringLiteral("%1-12-31").arg(jahr, 4, 10, QLatin1Char('0'));
    struct Spender {
        std::optional<std::int64_t> mitglied;
        QString name, adresse;
    };
    std::vector<Spender> spender;
    // Members are grouped by id alone, so different spellings of name or address still give one
    // receipt. External donors are grouped by name and address. The name picked by MIN serves the
    // file name and the error line; the receipt takes its name from the donations.
    conn.fuer_jede(
        QStringLiteral("SELECT mitglied_id, MIN(spender_name), spender_adresse FROM spenden "
                       "WHERE bestaetigung_id IS NULL AND art IN ('geld', 'aufwandsverzicht') "
                       "AND datum BETWEEN ? AND ? GROUP BY mitglied_id, CASE WHEN mitglied_id "
                       "IS NULL THEN spender_name END, CASE WHEN mitglied_id IS NULL THEN "
                       "spender_adresse END ORDER BY 2, 3"),
        {von, bis}, [&](const Zeilenleser& z) {
            spender.push_back(
                {z.ist_null(0) ? std::nullopt : std::optional(z.zahl(0)), z.text(1), z.text(2)});
        });
    // Every donor's donations in one read; the donors do not share donations, so none of them
    // changes for another's receipt.
    const auto schluessel = [](const std::optional<std::int64_t>& mitglied, const QString& name,
                               const QString& adresse) {
        // Gives the donor query and the donation query the same key. The prefixes keep member 17
        // ("m17") apart from an external donor of that name ("em17" and so on), and the null
        // character separates "ab" + "c" from "a" + "bc". A member's name and address are ignored.
        return mitglied ? QStringLiteral("m%1").arg(*mitglied)
                        : QStringLiteral("e") + name + QChar(0) + adresse;
    };
    QHash<QString, std::vector<Geldspende>> spenden;
    conn.fuer_jede(
        QStringLiteral("SELECT id, spender_name, spender_adresse, datum, betrag_cent, art, "
                       "mitglied_id FROM spenden WHERE bestaetigung_id IS NULL AND art IN "
                       "('geld', 'aufwandsverzicht') AND datum BETWEEN ? AND ? "
                       "ORDER BY datum, id"),
        {von, bis}, [&](const Zeilenleser& z) {
            Geldspende s{z.zahl(0), z.text(1), z.text(2), z.text(3), z.text(5), z.zahl(4)};
            // The key is built from `s` before push_back moves it into the list.
            spenden[schluessel(z.ist_null(6) ? std::nullopt : std::optional(z.zahl(6)), s.name,
                               s.adresse)]
                .push_back(std::move(s));
        });
    std::optional<Ausstellung> ausstellung;
    QString ausstellung_fehler;
    // A failure here does not end the run. The text is kept and reported for each donor in the
    // loop.
    try {
        ausstellung = ausstellung_lesen(conn, ausgestellt_am);
    } catch (const Fehler& e) {
        ausstellung_fehler = e.nachricht();
    }
    const std::optional<QString> erklaerung = beitrags_erklaerung(conn);

    // The receipts land in batches: each batch's drafts are synced at once, then its records
    // committed, then the drafts take their names, so a committed receipt's file is complete on the
    // disk as when issued alone.
    constexpr size_t STAPEL = 100;
    JahresLauf lauf;
    // The open batch's transaction, empty between batches. It is declared outside the try block,
    // so it is still there when the handler runs.
    std::optional<Transaktion> stapel;
    std::vector<QString> entwuerfe;  // drafts of the open batch
    // The order matters. Syncing first means no record is committed for a file that may be
    // incomplete. The list is cleared only after the commit, so a failed commit leaves the drafts
    // to the handler, while a later error cannot delete files that now belong to committed
    // receipts.
    const auto stapel_abschliessen = [&] {
        if (!stapel) return;
        if (!entwuerfe.empty()) entwuerfe_sichern(QDir(ordner).absolutePath(), entwuerfe);
        stapel->commit();
        stapel.reset();
        entwuerfe.clear();
        ausstehende_dateien_uebernehmen(conn);
    };
    const long long gesamt = static_cast<long long>(spender.size());
    long long n = 0;
    try {
        for (const Spender& s : spender) {
            // Each run of other characters becomes one underscore: "Äpfel, rot" turns into
            // "_pfel_rot". Different donors may end up with the same name here; the receipt number
            // added later keeps their files apart.
            static const QRegularExpression unerlaubt(QStringLiteral("[^A-Za-z0-9_.-]+"));
            QString name = s.name;
            name.replace(unerlaubt, QStringLiteral("_"));
            const QString ziel = QDir(ordner).filePath(
                QStringLiteral("sammelbestaetigung_%1_%2.pdf").arg(jahr).arg(name));
            if (!stapel) stapel.emplace(conn);
            try {
                // Thrown inside the inner try, so it becomes an ordinary entry in the error list.
                if (!ausstellung) throw SpendenFehler(ausstellung_fehler);
                const auto eigene = spenden.constFind(schluessel(s.mitglied, s.name, s.adresse));
                if (eigene == spenden.constEnd() || eigene->empty())
                    throw SpendenFehler(KEINE_GELDZUWENDUNGEN);
                lauf.erstellt.push_back(sammel_ausstellen(conn, ziel, *eigene, von, bis,
                                                          ausgestellt_am, erklaerung, &*ausstellung,
                                                          &entwuerfe));
            } catch (const Fehler& e) {
                // A Fehler costs this donor's receipt and the loop goes on. Other exceptions reach
                // the outer handler and end the run; batches committed before that stay.
                lauf.fehler << QStringLiteral("%1: %2").arg(s.name, e.nachricht());
            }
            // Counts drafts, not donors. With 250 receipts issued, batches close after 100 and
            // 200, and the last 50 are closed after the loop.
            if (entwuerfe.size() >= STAPEL) stapel_abschliessen();
            // Refused donors count as progress too. The call may come while the batch is still
            // open, so a donor reported here need not be committed yet.
            if (fortschritt && !fortschritt(++n, gesamt)) {
                lauf.abgebrochen = true;
                break;
            }
        }
        // Also reached after a cancelled run, so the receipts made up to then are kept.
        stapel_abschliessen();
    } catch (...) {
        // The batch's records are gone with its transaction, and so go its drafts.
        for (const QString& pfad : entwuerfe) QFile::remove(pfad);
        throw;
    }
    return lauf;
}

// Reads all receipts first, then recomputes the fees for the valid fee receipts among them. The
// LEFT JOIN keeps receipts that have no creation entry in the audit log.
std::vector<BestaetigungZeile> bestaetigungen_auflisten(Verbindung& conn) {
    std::vector<BestaetigungZeile> liste;
    // Position in the list, then member and year, for each fee receipt to recheck.
    std::vector<std::pair<std::size_t, std::pair<std::int64_t, int>>> beitraege;
    conn.fuer_jede(
        QStringLiteral("SELECT b.id, b.typ, b.empfaenger_name, COALESCE(b.zeitraum_von, ''), "
                       "COALESCE(b.zeitraum_bis, ''), b.ausgestellt_am, COALESCE(b.pdf_pfad, ''), "
                       "b.summe_cent, b.storniert, json_extract(a.details, '$.mitglied_id'), "
                       "json_extract(a.details, '$.jahr') FROM zuwendungsbestaetigungen b "
                       "LEFT JOIN audit_log a ON a.datensatz_id = b.id AND "
                       "a.aktion = 'zuwendungsbestaetigung_erstellt' ORDER BY b.id DESC"),
        {}, [&](const Zeilenleser& z) {
            BestaetigungZeile b{z.zahl(0), z.text(1), z.text(2), z.text(3),      z.text(4),
                                z.text(5), z.text(6), z.zahl(7), z.zahl(8) != 0, false};
            // The size before push_back is the index this row is about to get. Cancelled receipts
            // need no check, and without a member id in the details there is nothing to recompute.
            if (b.typ == QLatin1String("mitgliedsbeitrag") && !b.storniert && !z.ist_null(9))
                beitraege.push_back({liste.size(), {z.zahl(9), int(z.zahl(10))}});
            liste.push_back(b);
        });
    for (const auto& [index, mitglied_jahr] : beitraege) {
        Cent jetzt = 0;
        for (const auto& g : gezahlte_beitraege(conn, mitglied_jahr.first, mitglied_jahr.second))
            jetzt += g.summe;
        // A receipt over 12000 cents whose fees have shrunk to 6000 is flagged. Payments added
        // later raise the sum and do not flag it.
        liste[index].zu_stornieren = jetzt < liste[index].summe_cent;
    }
    return liste;
}

}  // namespace kolmbar::spenden

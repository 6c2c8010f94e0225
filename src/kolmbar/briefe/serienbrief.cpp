#include "kolmbar/briefe/serienbrief.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/briefe/eml.h"
#include "kolmbar/briefe/pdf_brief.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

namespace kolmbar::serienbrief {

const QStringList PLATZHALTER = {
    QStringLiteral("anrede"),
    QStringLiteral("briefanrede"),
    QStringLiteral("vorname"),
    QStringLiteral("nachname"),
    QStringLiteral("mitgliedsnummer"),
    QStringLiteral("strasse"),
    QStringLiteral("plz"),
    QStringLiteral("ort"),
    QStringLiteral("email"),
    QStringLiteral("abteilung"),
    QStringLiteral("verein_name"),
    QStringLiteral("verein_strasse"),
    QStringLiteral("verein_plz"),
    QStringLiteral("verein_ort"),
    QStringLiteral("verein_email"),
    QStringLiteral("verein_iban"),
    QStringLiteral("verein_bic"),
    QStringLiteral("glaeubiger_id"),
    QStringLiteral("datum"),
};

const QStringList MITGLIEDS_STATUS = {QStringLiteral("aktiv"), QStringLiteral("passiv"),
                                      QStringLiteral("ruhend"), QStringLiteral("ausgetreten")};

const QStringList FORMATE = {QStringLiteral("pdf"), QStringLiteral("sammel_pdf"),
                             QStringLiteral("txt"), QStringLiteral("eml")};

const QString VORLAGE_EINLADUNG_MV = QStringLiteral(
    "{briefanrede},\n"
    "\n"
    "hiermit laden wir Sie herzlich zur ordentlichen Mitgliederversammlung des {verein_name} "
    "ein.\n"
    "\n"
    "Ort und Zeit entnehmen Sie bitte dem Aushang bzw. der Tagesordnung.\n"
    "\n"
    "Mit freundlichen Gruessen\n"
    "Der Vorstand");

const QString VORLAGE_ZAHLUNGSERINNERUNG = QStringLiteral(
    "{briefanrede},\n"
    "\n"
    "nach unseren Unterlagen ist Ihr Mitgliedsbeitrag noch offen. Bitte ueberweisen Sie den "
    "Betrag auf das Vereinskonto IBAN {verein_iban}.\n"
    "\n"
    "Sollte sich diese Erinnerung mit Ihrer Zahlung ueberschnitten haben, betrachten Sie sie bitte "
    "als gegenstandslos.\n"
    "\n"
    "Mit freundlichen Gruessen\n"
    "Der Vorstand");

namespace {

// ['a', 'b']: sorted by character code, without duplicates.
QString liste(const std::set<QString>& namen) {
    QStringList teile;
    for (const QString& n : namen) teile << "'" + n + "'";
    return "[" + teile.join(QStringLiteral(", ")) + "]";
}

struct Stueck {
    bool platzhalter = false;
    QString text;
};

// Literal text and {name} placeholders; "{{" and "}}" are literal braces.
std::vector<Stueck> zerlegen(const QString& vorlage) {
    const auto fehlerhaft = [](const QString& grund, qsizetype pos) {
        return SerienbriefFehler(
            QStringLiteral("Die Vorlage ist fehlerhaft: %1 (Zeichen %2). Eine Klammer als Text "
                           "wird doppelt geschrieben: {{ bzw. }}.")
                .arg(grund)
                .arg(pos + 1));
    };
    std::vector<Stueck> stuecke;
    QString text;
    for (qsizetype i = 0; i < vorlage.size(); ++i) {
        const QChar c = vorlage.at(i);
        const QChar naechstes = i + 1 < vorlage.size() ? vorlage.at(i + 1) : QChar();
        if (c == '}') {
            if (naechstes != '}') throw fehlerhaft(QStringLiteral("einzelne }"), i);
            text += '}';
            ++i;
        } else if (c == '{') {
            if (naechstes == '{') {
                text += '{';
                ++i;
                continue;
            }
            const qsizetype ende = vorlage.indexOf('}', i + 1);
            const qsizetype offen = vorlage.indexOf('{', i + 1);
            if (ende < 0 || (offen >= 0 && offen < ende))
                throw fehlerhaft(QStringLiteral("einzelne {"), i);
            const QString name = vorlage.mid(i + 1, ende - i - 1);
            if (name.isEmpty()) throw fehlerhaft(QStringLiteral("leere Klammern {}"), i);
            if (name.contains(':') || name.contains('!'))
                throw fehlerhaft(
                    QStringLiteral("Formatangaben wie {%1} werden nicht unterstuetzt").arg(name),
                    i);
            if (!text.isEmpty()) stuecke.push_back({false, text});
            text.clear();
            stuecke.push_back({true, name});
            i = ende;
        } else {
            text += c;
        }
    }
    if (!text.isEmpty()) stuecke.push_back({false, text});
    return stuecke;
}

void pruefen(const std::vector<Stueck>& stuecke, const Werte& werte) {
    std::set<QString> unbekannt;
    for (const Stueck& s : stuecke)
        if (s.platzhalter && !werte.count(s.text)) unbekannt.insert(s.text);
    if (unbekannt.empty()) return;
    std::set<QString> verfuegbar;
    for (const auto& [name, wert] : werte) verfuegbar.insert(name);
    throw SerienbriefFehler(
        QStringLiteral("Unbekannte Platzhalter in der Vorlage: %1. Verfuegbar: %2")
            .arg(liste(unbekannt), liste(verfuegbar)));
}

QString fuellen(const std::vector<Stueck>& stuecke, const Werte& werte) {
    QString aus;
    for (const Stueck& s : stuecke) aus += s.platzhalter ? werte.at(s.text) : s.text;
    return aus;
}

QString feld(const std::optional<Zeile>& z, const char* name) {
    return z ? z->text(QString::fromLatin1(name)) : QString();
}

Werte werte_bilden(const std::optional<Zeile>& verein, const mitglieder::Mitglied& m,
                   const Werte& extra) {
    const QString anrede = m.anrede.value_or(QString());
    const QString art = anrede.trimmed().toLower();
    QString briefanrede;
    if (art == QLatin1String("herr"))
        briefanrede = QStringLiteral("Sehr geehrter Herr ") + m.nachname;
    else if (art == QLatin1String("frau"))
        briefanrede = QStringLiteral("Sehr geehrte Frau ") + m.nachname;
    else
        briefanrede = QStringLiteral("Liebe/r ") + m.vorname + ' ' + m.nachname;
    Werte w = {
        {QStringLiteral("anrede"), anrede},
        {QStringLiteral("briefanrede"), briefanrede},
        {QStringLiteral("vorname"), m.vorname},
        {QStringLiteral("nachname"), m.nachname},
        {QStringLiteral("mitgliedsnummer"), m.mitgliedsnummer.value_or(QString())},
        {QStringLiteral("strasse"), m.strasse.value_or(QString())},
        {QStringLiteral("plz"), m.plz.value_or(QString())},
        {QStringLiteral("ort"), m.ort.value_or(QString())},
        {QStringLiteral("email"), m.email.value_or(QString())},
        {QStringLiteral("abteilung"), m.abteilung.value_or(QString())},
        {QStringLiteral("verein_name"), feld(verein, "name")},
        {QStringLiteral("verein_strasse"), feld(verein, "strasse")},
        {QStringLiteral("verein_plz"), feld(verein, "plz")},
        {QStringLiteral("verein_ort"), feld(verein, "ort")},
        {QStringLiteral("verein_email"), feld(verein, "email")},
        {QStringLiteral("verein_iban"), feld(verein, "iban")},
        {QStringLiteral("verein_bic"), feld(verein, "bic")},
        {QStringLiteral("glaeubiger_id"), feld(verein, "glaeubiger_id")},
        {QStringLiteral("datum"), de_datum(heute_iso())},
    };
    for (const auto& [name, wert] : extra) w[name] = wert;
    return w;
}

// The names a template may use in this run; values do not matter for the check.
Werte namen(const Werte& extra) {
    Werte w;
    for (const QString& p : PLATZHALTER) w[p];
    for (const auto& [name, wert] : extra) w[name] = wert;
    return w;
}

QString einzeilig(QString s) {
    static const QRegularExpression umbruch(
        QStringLiteral("[\\x00-\\x1f\\x7f\\x{2028}\\x{2029}]+"));
    return s.replace(umbruch, QStringLiteral(" "));
}

QString nummer_text(const mitglieder::Mitglied& m) {
    const QString n = m.mitgliedsnummer.value_or(QString()).trimmed();
    return n.isEmpty() ? QStringLiteral("(ohne Nummer, Id %1)").arg(m.id) : einzeilig(n);
}

// A membership number may come from an imported file: as part of a path it must not name a
// folder, and two members must never share a file, also where the file system ignores case.
QString dateiname_teil(const mitglieder::Mitglied& m, std::set<QString>& vergeben) {
    const QString nummer = m.mitgliedsnummer.value_or(QString()).trimmed();
    static const QRegularExpression fremd(QStringLiteral("[^A-Za-z0-9_-]"));
    QString teil = nummer;
    teil.replace(fremd, QStringLiteral("_"));
    if (teil.isEmpty())
        teil = QStringLiteral("id%1").arg(m.id);
    else if (teil != nummer || vergeben.count(teil.toLower()))
        teil += QStringLiteral("_id%1").arg(m.id);
    vergeben.insert(teil.toLower());
    return teil;
}

// Files of one run: written under temporary names and moved into place only when the whole run
// stands. A file of the same name from an earlier run is kept aside until then, so a failed run
// leaves the folder as it was.
class Dateien {
  public:
    explicit Dateien(const QDir& ordner) : ordner_(ordner) {}
    ~Dateien() {
        if (!fertig_) verwerfen();
    }

    // Temporary path for the final file `name`.
    QString vormerken(const QString& name) {
        paare_.push_back({ordner_.filePath(QStringLiteral(".~") + name + QStringLiteral(".tmp")),
                          ordner_.filePath(name)});
        return paare_.back().tmp;
    }
    void einsetzen() {
        for (Paar& p : paare_) {
            const QFileInfo alt(p.ziel);
            if (alt.exists() || alt.isSymLink()) {
                if (!alt.isFile() || alt.isSymLink())
                    throw DateiFehler(
                        QStringLiteral("Datei kann nicht geschrieben werden: '%1' (keine "
                                       "gewoehnliche Datei)")
                            .arg(p.ziel));
                const QString beiseite = p.tmp + QStringLiteral(".alt");
                QFile::remove(beiseite);
                umbenennen(p.ziel, beiseite);
                p.beiseite = beiseite;
            }
            umbenennen(p.tmp, p.ziel);
            p.eingesetzt = true;
        }
    }
    // The run stands: drop the earlier files kept aside.
    void fertig() {
        fertig_ = true;
        for (const Paar& p : paare_)
            if (!p.beiseite.isEmpty()) QFile::remove(p.beiseite);
    }

  private:
    struct Paar {
        QString tmp;
        QString ziel;
        QString beiseite;
        bool eingesetzt = false;
    };

    static void umbenennen(const QString& von, const QString& nach) {
        std::error_code ec;
        std::filesystem::rename(std::filesystem::path(von.toStdU16String()),
                                std::filesystem::path(nach.toStdU16String()), ec);
        if (ec)
            throw DateiFehler(QStringLiteral("Datei kann nicht geschrieben werden: '%1' (%2)")
                                  .arg(nach, QString::fromLocal8Bit(ec.message())));
    }

    void verwerfen() {
        for (const Paar& p : paare_) {
            QFile::remove(p.eingesetzt ? p.ziel : p.tmp);
            if (!p.beiseite.isEmpty()) {
                std::error_code ec;
                std::filesystem::rename(std::filesystem::path(p.beiseite.toStdU16String()),
                                        std::filesystem::path(p.ziel.toStdU16String()), ec);
            }
        }
    }

    QDir ordner_;
    std::vector<Paar> paare_;
    bool fertig_ = false;
};

void txt_schreiben(const QString& pfad, const QString& inhalt) {
    QFile datei(pfad);
    const QByteArray bytes = inhalt.toUtf8();
    // Text mode: the platform's line ends.
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
        datei.write(bytes) != bytes.size() || !datei.flush())
        throw DateiFehler(QStringLiteral("Datei kann nicht geschrieben werden: '%1' (%2)")
                              .arg(pfad, datei.errorString()));
}

void bytes_schreiben(const QString& pfad, const QByteArray& bytes) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        datei.write(bytes) != bytes.size() || !datei.flush())
        throw DateiFehler(QStringLiteral("Datei kann nicht geschrieben werden: '%1' (%2)")
                              .arg(pfad, datei.errorString()));
}

}  // namespace

QString slug(const QString& betreff) {
    QString s = betreff;
    s.replace(QStringLiteral("ä"), QStringLiteral("ae"))
        .replace(QStringLiteral("ö"), QStringLiteral("oe"))
        .replace(QStringLiteral("ü"), QStringLiteral("ue"))
        .replace(QStringLiteral("Ä"), QStringLiteral("Ae"))
        .replace(QStringLiteral("Ö"), QStringLiteral("Oe"))
        .replace(QStringLiteral("Ü"), QStringLiteral("Ue"))
        .replace(QStringLiteral("ß"), QStringLiteral("ss"))
        .replace(' ', '_');
    static const QRegularExpression fremd(QStringLiteral("[^A-Za-z0-9_.-]"));
    s.remove(fremd);
    s = s.left(40);
    return s.isEmpty() ? QStringLiteral("brief") : s;
}

Werte platzhalter_werte(Verbindung& conn, const mitglieder::Mitglied& m, const Werte& extra) {
    return werte_bilden(stammdaten_lesen(conn), m, extra);
}

void vorlage_pruefen(const QString& vorlage, const Werte& werte) {
    pruefen(zerlegen(vorlage), werte);
}

QString text_fuellen(const QString& vorlage, const Werte& werte) {
    const auto stuecke = zerlegen(vorlage);
    pruefen(stuecke, werte);
    return fuellen(stuecke, werte);
}

std::vector<std::int64_t> empfaenger_filtern(Verbindung& conn, const Filter& f) {
    std::set<QString> unbekannt;
    for (const QString& s : f.status)
        if (!MITGLIEDS_STATUS.contains(s)) unbekannt.insert(s);
    if (!unbekannt.empty())
        throw SerienbriefFehler(
            QStringLiteral("Unbekannte Status-Werte: %1 (erlaubt: ('aktiv', 'passiv', 'ruhend', "
                           "'ausgetreten'))")
                .arg(liste(unbekannt)));
    const auto stichtag = iso_datum_pruefen(f.stichtag, QStringLiteral("Stichtag"));

    // Only fixed fragments are joined; every value is bound.
    QString sql = QStringLiteral("SELECT m.id FROM mitglieder m WHERE 1 = 1");
    std::vector<Wert> parameter;
    if (!f.status.isEmpty()) {
        QStringList fragezeichen;
        for (const QString& s : f.status) {
            fragezeichen << QStringLiteral("?");
            parameter.push_back(s);
        }
        sql += QStringLiteral(" AND m.status IN (") + fragezeichen.join(',') + ')';
    }
    if (f.abteilung) {
        sql += QStringLiteral(" AND m.abteilung = ?");
        parameter.push_back(*f.abteilung);
    }
    if (f.beitragsklasse_id) {
        sql += QStringLiteral(" AND m.beitragsklasse_id = ?");
        parameter.push_back(*f.beitragsklasse_id);
    }
    if (f.nur_offene_beitraege) {
        sql += QStringLiteral(
            " AND EXISTS (SELECT 1 FROM sollstellungen s WHERE s.mitglied_id = m.id"
            " AND s.status IN ('offen', 'teilbezahlt') AND (? IS NULL OR s.faellig_am <= ?))");
        parameter.push_back(stichtag);
        parameter.push_back(stichtag);
    }
    sql += QStringLiteral(" ORDER BY m.nachname, m.vorname, m.id");
    std::vector<std::int64_t> ids;
    for (const Zeile& z : conn.alle(sql, parameter)) ids.push_back(z.zahl(QStringLiteral("id")));
    return ids;
}

std::optional<Vorschau> vorschau(Verbindung& conn, const std::vector<std::int64_t>& mitglied_ids,
                                 const QString& vorlage, const Werte& extra_felder) {
    const auto stuecke = zerlegen(vorlage);
    pruefen(stuecke, namen(extra_felder));
    const auto verein = stammdaten_lesen(conn);
    for (std::int64_t id : mitglied_ids) {
        const auto m = mitglieder::mitglied_lesen(conn, id);
        if (!m) continue;
        return Vorschau{m->vorname + ' ' + m->nachname,
                        fuellen(stuecke, werte_bilden(verein, *m, extra_felder))};
    }
    return std::nullopt;
}

Ergebnis serienbrief_erzeugen(Verbindung& conn, const std::vector<std::int64_t>& mitglied_ids,
                              const QString& betreff, const QString& vorlage,
                              const QString& ausgabe_ordner, const Optionen& opt) {
    if (mitglied_ids.empty())
        throw SerienbriefFehler(QStringLiteral("Keine Empfaenger ausgewaehlt."));
    std::set<QString> unbekannt;
    for (const QString& f : opt.formate)
        if (!FORMATE.contains(f)) unbekannt.insert(f);
    if (!unbekannt.empty())
        throw SerienbriefFehler(QStringLiteral("Unbekannte Formate: %1").arg(liste(unbekannt)));
    // A line break in the subject would start a new header line of the e-mail file (or fake one
    // in the text file); a tab is only space. Other control characters print as nothing.
    static const QRegularExpression umbruch(
        QStringLiteral("[\\n\\r\\x0b\\x0c\\x{85}\\x{2028}\\x{2029}]"));
    static const QRegularExpression steuerzeichen(QStringLiteral("[\\x00-\\x08\\x0e-\\x1f\\x7f]"));
    if (betreff.contains(umbruch))
        throw SerienbriefFehler(QStringLiteral("Der Betreff darf keinen Zeilenumbruch enthalten."));
    if (betreff.contains(steuerzeichen))
        throw SerienbriefFehler(QStringLiteral("Der Betreff darf keine Steuerzeichen enthalten."));
    const bool als_pdf = opt.formate.contains(QStringLiteral("pdf"));
    const bool als_sammel = opt.formate.contains(QStringLiteral("sammel_pdf"));
    const bool als_txt = opt.formate.contains(QStringLiteral("txt"));
    const bool als_eml = opt.formate.contains(QStringLiteral("eml"));

    // The whole template is checked before anything is written: every member has the same names.
    const auto stuecke = zerlegen(vorlage);
    pruefen(stuecke, namen(opt.extra_felder));

    const auto verein = stammdaten_lesen(conn);
    QString absender_adresse = ERSATZ_ABSENDER;
    if (als_eml) {
        // The placeholder's value: an extra field of that name overrides the master data.
        const auto extra = opt.extra_felder.find(QStringLiteral("verein_email"));
        const QString roh = extra != opt.extra_felder.end() ? extra->second : feld(verein, "email");
        if (!roh.trimmed().isEmpty()) {
            const auto geprueft = eml::adresse_pruefen(roh);
            if (!geprueft)
                throw SerienbriefFehler(
                    QStringLiteral("Die E-Mail-Adresse des Vereins ist ungueltig: '%1'")
                        .arg(einzeilig(roh)));
            absender_adresse = *geprueft;
        }
    }

    if (!QDir().mkpath(ausgabe_ordner))
        throw DateiFehler(
            QStringLiteral("Ordner kann nicht angelegt werden: '%1'").arg(ausgabe_ordner));
    const QDir ordner(ausgabe_ordner);
    const QString heute = heute_iso();
    const QString kurz = slug(betreff);

    QString absender = QStringLiteral("Verein");
    if (verein) {
        QStringList adresse;
        if (const QString s = feld(verein, "strasse").trimmed(); !s.isEmpty()) adresse << s;
        if (const QString o = QString(feld(verein, "plz") + ' ' + feld(verein, "ort")).trimmed();
            !o.isEmpty())
            adresse << o;
        absender =
            feld(verein, "name") + QStringLiteral(" - ") + adresse.join(QStringLiteral(", "));
    }

    // A member listed twice still gets one letter and one log row.
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> gesehen;
    for (std::int64_t id : mitglied_ids)
        if (gesehen.insert(id).second) ids.push_back(id);

    Ergebnis e;
    Dateien dateien(ordner);
    std::set<QString> vergeben;
    std::vector<pdf::Brief> sammlung;
    Transaktion t(conn);
    const auto gelesen = mitglieder::mitglieder_lesen(conn, ids);
    for (size_t i = 0; i < ids.size(); ++i) {
        const std::int64_t id = ids[i];
        const auto gefunden = gelesen.find(id);
        const mitglieder::Mitglied* m = gefunden == gelesen.end() ? nullptr : &gefunden->second;
        if (!m) {
            e.uebersprungen << QStringLiteral("Mitglied %1: nicht gefunden.").arg(id);
        } else {
            const Werte werte = werte_bilden(verein, *m, opt.extra_felder);
            QString text = fuellen(stuecke, werte);
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            const QString datum = werte.at(QStringLiteral("datum"));

            QStringList empfaenger;
            for (const QString& z :
                 {QString(m->vorname + ' ' + m->nachname).trimmed(),
                  m->strasse.value_or(QString()).trimmed(),
                  QString(m->plz.value_or(QString()) + ' ' + m->ort.value_or(QString())).trimmed()})
                if (!z.isEmpty()) empfaenger << z;

            const QString basis =
                QStringLiteral("serienbrief_%1_%2").arg(dateiname_teil(*m, vergeben), kurz);
            QStringList eigene;
            std::optional<QString> eml_pfad;
            if (als_pdf) {
                // Written like the other files of the run: its temporary name and the move into
                // place already make it whole.
                bytes_schreiben(
                    dateien.vormerken(basis + ".pdf"),
                    pdf::brief_pdf_daten(absender, empfaenger, betreff,
                                         text.split(QStringLiteral("\n\n")), FUSSZEILE, datum));
                eigene << ordner.filePath(basis + ".pdf");
            }
            if (als_txt) {
                txt_schreiben(dateien.vormerken(basis + ".txt"),
                              QStringLiteral("An: ") + empfaenger.join(QStringLiteral(", ")) +
                                  QStringLiteral("\nBetreff: ") + betreff +
                                  QStringLiteral("\nDatum: ") + datum + QStringLiteral("\n\n") +
                                  text + '\n');
                eigene << ordner.filePath(basis + ".txt");
            }
            if (als_eml) {
                const QString roh = m->email.value_or(QString());
                const QString name = m->vorname + ' ' + m->nachname;
                const auto adresse = eml::adresse_pruefen(roh);
                if (roh.isEmpty()) {
                    e.uebersprungen
                        << QStringLiteral("Mitglied %1: keine E-Mail-Adresse - .eml uebersprungen.")
                               .arg(nummer_text(*m));
                } else if (!adresse) {
                    e.uebersprungen
                        << QStringLiteral(
                               "Mitglied %1 (%2): E-Mail-Adresse '%3' ist ungueltig - "
                               ".eml uebersprungen.")
                               .arg(nummer_text(*m), einzeilig(name).trimmed(), einzeilig(roh));
                } else if (!eml::name_zulaessig(name)) {
                    e.uebersprungen << QStringLiteral(
                                           "Mitglied %1 (%2): Zeilenumbruch im Namen - .eml "
                                           "uebersprungen.")
                                           .arg(nummer_text(*m), einzeilig(name).trimmed());
                } else {
                    bytes_schreiben(dateien.vormerken(basis + ".eml"),
                                    eml::eml_bauen({.von_name = einzeilig(feld(verein, "name")),
                                                    .von_adresse = absender_adresse,
                                                    .an_name = name,
                                                    .an_adresse = *adresse,
                                                    .betreff = betreff,
                                                    .text = text}));
                    eml_pfad = ordner.filePath(basis + ".eml");
                    eigene << *eml_pfad;
                }
            }
            if (als_sammel)
                sammlung.push_back({empfaenger, text.split(QStringLiteral("\n\n")), datum});

            if (!eigene.isEmpty() || als_sammel) {
                ++e.anzahl;
                e.dateien << eigene;
                // The row names the file of its channel.
                if (opt.protokollieren)
                    conn.ausfuehren(
                        QStringLiteral("INSERT INTO kommunikation (mitglied_id, datum, kanal, "
                                       "betreff, datei_pfad) VALUES (?, ?, ?, ?, ?)"),
                        {id, heute, eml_pfad ? QStringLiteral("email") : QStringLiteral("brief"),
                         betreff,
                         eml_pfad           ? Wert(*eml_pfad)
                         : eigene.isEmpty() ? Wert()
                                            : Wert(eigene.first())});
            }
        }
        if (opt.fortschritt && !opt.fortschritt((long long)(i + 1), (long long)ids.size())) {
            Ergebnis abbruch;
            abbruch.abgebrochen = true;
            return abbruch;
        }
    }
    if (als_sammel && !sammlung.empty()) {
        const QString name = QStringLiteral("serienbrief_sammel_") + kurz + QStringLiteral(".pdf");
        pdf::sammelbrief_pdf(absender, betreff, sammlung, dateien.vormerken(name), FUSSZEILE);
        e.dateien << ordner.filePath(name);
    }

    audit(conn, QStringLiteral("serienbrief_erzeugt"),
          {.tabelle = QStringLiteral("kommunikation"),
           .details = QString::fromStdString(
               nlohmann::ordered_json{{"betreff", betreff.toStdString()},
                                      {"anzahl", e.anzahl},
                                      {"formate", opt.formate.join(',').toStdString()}}
                   .dump())});
    dateien.einsetzen();
    t.commit();
    dateien.fertig();
    return e;
}

}  // namespace kolmbar::serienbrief

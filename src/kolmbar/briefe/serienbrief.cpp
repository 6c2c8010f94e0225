/*
 * Turns one template into a letter per member and writes the letters as PDF, text or e-mail files
 * or as one collected PDF, with an optional log row per letter. A template is split into pieces,
 * its placeholder names are checked, and only then are the pieces filled with the values of a
 * member and the club. serienbrief_erzeugen refuses bad requests before it touches the disk, then
 * drives a Lauf inside a transaction: files are written as drafts, and their renames are noted
 * through the same connection. After the commit the drafts are kept and take their final names.
 * The preview and the recipient filter use the same connection but write nothing.
 */
#include "kolmbar/briefe/serienbrief.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/briefe/eml.h"
#include "kolmbar/briefe/pdf_brief.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <functional>
#include <set>

namespace kolmbar::serienbrief {

// namen builds the template check from this list, while the values come from werte_bilden. Both
// must hold the same names: one that stands only here would pass the check and then fail in
// fuellen.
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

// The error text in empfaenger_filtern spells these values out a second time, so a change here has
// to be made there too.
const QStringList MITGLIEDS_STATUS = {QStringLiteral("aktiv"), QStringLiteral("passiv"),
                                      QStringLiteral("ruhend"), QStringLiteral("ausgetreten")};

// Any of these may also be the replacement for a missing e-mail, except eml itself;
// auftrag_pruefen holds to that.
const QStringList FORMATE = {QStringLiteral("pdf"), QStringLiteral("sammel_pdf"),
                             QStringLiteral("txt"), QStringLiteral("eml")};

// The blank lines matter: Lauf::brief splits the filled text at them, and each part becomes a PDF
// paragraph of its own.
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

// For a placeholder `text` is the bare name without braces; otherwise it is literal text in which
// doubled braces are already single ones.
struct Stueck {
    bool platzhalter = false;
    QString text;
};

// Literal text and {name} placeholders; "{{" and "}}" are literal braces.
std::vector<Stueck> zerlegen(const QString& vorlage) {
    // `pos` counts from 0, the message from 1.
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
        // At the end of the template this is a null character, so a lone brace in the last place
        // matches no partner and is reported.
        const QChar naechstes = i + 1 < vorlage.size() ? vorlage.at(i + 1) : QChar();
        // Only a closing brace outside a placeholder gets here, because the branch below jumps
        // over the one that ends a name.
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
            // Another opening brace before the next closing one means that this one was never
            // closed: in "{a {b}" the next '{' is at index 3 and the '}' at 5, so character 1 is
            // reported.
            const qsizetype ende = vorlage.indexOf('}', i + 1);
            const qsizetype offen = vorlage.indexOf('{', i + 1);
            if (ende < 0 || (offen >= 0 && offen < ende))
                throw fehlerhaft(QStringLiteral("einzelne {"), i);
            const QString name = vorlage.mid(i + 1, ende - i - 1);
            if (name.isEmpty()) throw fehlerhaft(QStringLiteral("leere Klammern {}"), i);
            // Refused here with a reason of its own; otherwise {name:10} would be reported as an
            // unknown placeholder, which hides the real cause.
            if (name.contains(':') || name.contains('!'))
                throw fehlerhaft(
                    QStringLiteral("Formatangaben wie {%1} werden nicht unterstuetzt").arg(name),
                    i);
            // The literal text collected so far goes first, to keep the order: "An {ort}!" becomes
            // "An ", the placeholder ort, and "!".
            if (!text.isEmpty()) stuecke.push_back({false, text});
            text.clear();
            stuecke.push_back({true, name});
            // Stops on the closing brace; the loop's own step then moves past it.
            i = ende;
        } else {
            text += c;
        }
    }
    if (!text.isEmpty()) stuecke.push_back({false, text});
    return stuecke;
}

// Gathers all unknown names before it throws, so one message shows everything to correct. Only the
// names in `werte` count, which is why namen can pass empty values.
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

// Needs pieces that passed pruefen against the same names, since at() throws for a missing one.
// Inserted values are not parsed again, so a brace in a member's data stays plain text.
QString fuellen(const std::vector<Stueck>& stuecke, const Werte& werte) {
    QString aus;
    for (const Stueck& s : stuecke) aus += s.platzhalter ? werte.at(s.text) : s.text;
    return aus;
}

// An absent row yields empty text, so a club without master data still gives every verein_
// placeholder a value.
QString feld(const std::optional<Zeile>& z, const char* name) {
    return z ? z->text(QString::fromLatin1(name)) : QString();
}

// Builds the values for one member. Optional fields that are absent become empty text rather than
// missing names, so each member offers the same names and one check of the template covers the
// whole run.
Werte werte_bilden(const std::optional<Zeile>& verein, const mitglieder::Mitglied& m,
                   const Werte& extra) {
    const QString anrede = m.anrede.value_or(QString());
    // Only the comparison uses the trimmed lower-case form: " Frau" still selects the formal
    // salutation, while {anrede} prints the stored spelling. Anything else, an empty value
    // included, leads to "Liebe/r" with both names.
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
    // Extra fields come last and so override the standard ones. briefanrede is already composed
    // from `m` by then, so an extra nachname does not change the salutation.
    for (const auto& [name, wert] : extra) w[name] = wert;
    return w;
}

// The names a template may use in this run; values do not matter for the check.
Werte namen(const Werte& extra) {
    Werte w;
    // The subscript alone creates the entry, with an empty value.
    for (const QString& p : PLATZHALTER) w[p];
    for (const auto& [name, wert] : extra) w[name] = wert;
    return w;
}

// A whole run of control characters and line separators becomes one blank, so "a\r\nb" gives "a
// b". It keeps foreign text on one line in messages and in the sender name of the e-mail.
QString einzeilig(QString s) {
    static const QRegularExpression umbruch(
        QStringLiteral("[\\x00-\\x1f\\x7f\\x{2028}\\x{2029}]+"));
    return s.replace(umbruch, QStringLiteral(" "));
}

// The member as shown in messages; without a number the id stands in, so the row can still be
// found.
QString nummer_text(const mitglieder::Mitglied& m) {
    const QString n = m.mitgliedsnummer.value_or(QString()).trimmed();
    return n.isEmpty() ? QStringLiteral("(ohne Nummer, Id %1)").arg(m.id) : einzeilig(n);
}

// A membership number may come from an imported file: as part of a path it must not name a
// folder, and the part tells members apart also where the file system ignores case.
QString dateiname_teil(const mitglieder::Mitglied& m, std::set<QString>& vergeben) {
    // Member 7 with the number "12/3" gets "12_3_id7", one with "0012" keeps "0012", and one
    // without a number gets "id7".
    const QString nummer = m.mitgliedsnummer.value_or(QString()).trimmed();
    static const QRegularExpression fremd(QStringLiteral("[^A-Za-z0-9_-]"));
    QString teil = nummer;
    // Different numbers can become equal here, "1/2" and "1.2" both turning into "1_2"; that is
    // why a changed part gets the id appended below.
    teil.replace(fremd, QStringLiteral("_"));
    if (teil.isEmpty())
        teil = QStringLiteral("id%1").arg(m.id);
    else if (teil != nummer)
        teil += QStringLiteral("_id%1").arg(m.id);
    // Also "id7" for a member without number after one numbered "id7".
    if (vergeben.count(teil.toLower())) teil += QStringLiteral("_id%1").arg(m.id);
    // Stored in lower case like the lookup above, so "A1" and "a1" count as the same part.
    vergeben.insert(teil.toLower());
    return teil;
}

// The names of a run's files: unique within the run and against what is already there (a file of
// that name, a letter a log row names, a file still waiting for its rename), so that no run
// writes over a letter the log names as sent, nor over anything else.
class Namen {
  public:
    // Reads the taken names once, when the run is set up; names given out later are added by
    // vergeben.
    Namen(Verbindung& conn, const QDir& ordner) : ordner_(ordner) {
        for (const Zeile& z : conn.alle(
                 QStringLiteral("SELECT datei_pfad FROM kommunikation WHERE datei_pfad IS NOT NULL "
                                "UNION SELECT ziel FROM ausstehende_dateien")))
            belegt_.insert(schluessel(z[0].toString()));
    }

    // `stamm`, or the first of "stamm-2", "stamm-3", ... that is free with every ending.
    QString vergeben(const QString& stamm, const QStringList& endungen) {
        // All endings share one stem, so the files of a letter stay recognisable as a set: if only
        // "x.pdf" is taken and .pdf and .eml are wanted, both become "x-2".
        QString name = stamm;
        for (int n = 2; !frei(name, endungen); ++n) name = stamm + '-' + QString::number(n);
        // Claimed at once, because the file first exists only under its draft name and a look at
        // the disk would still report the final name as free.
        for (const QString& e : endungen) belegt_.insert(schluessel(ordner_.filePath(name + e)));
        return name;
    }

  private:
    // Case-blind: on Windows and macOS two such names are one file.
    static QString schluessel(const QString& pfad) {
        // Logged paths may be relative or contain "..", so both sides are made absolute and
        // cleaned before they are compared.
        return QDir::cleanPath(QFileInfo(pfad).absoluteFilePath()).toLower();
    }
    bool frei(const QString& name, const QStringList& endungen) const {
        for (const QString& e : endungen) {
            const QString pfad = ordner_.filePath(name + e);
            const QFileInfo info(pfad);
            // exists() follows a symbolic link and is false for one whose target is gone; the
            // separate link test keeps such a name from being used.
            if (belegt_.count(schluessel(pfad)) || info.exists() || info.isSymLink()) return false;
        }
        return true;
    }

    QDir ordner_;
    std::set<QString> belegt_;
};

// The flush belongs to the test: write may only fill the buffer, and a full disk then shows up
// when the buffer is emptied.
void txt_schreiben(const QString& pfad, const QString& inhalt) {
    QFile datei(pfad);
    const QByteArray bytes = inhalt.toUtf8();
    // Text mode: the platform's line ends.
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text) ||
        datei.write(bytes) != bytes.size() || !datei.flush())
        throw DateiFehler(QStringLiteral("Datei kann nicht geschrieben werden: '%1' (%2)")
                              .arg(pfad, datei.errorString()));
}

// Without text mode, unlike txt_schreiben: translated line ends would shift the byte offsets
// inside a PDF, and the e-mail is to keep its line feeds.
void bytes_schreiben(const QString& pfad, const QByteArray& bytes) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        datei.write(bytes) != bytes.size() || !datei.flush())
        throw DateiFehler(QStringLiteral("Datei kann nicht geschrieben werden: '%1' (%2)")
                              .arg(pfad, datei.errorString()));
}

// The requested formats as flags; Lauf::brief changes a copy of them for a member who gets a
// letter instead of an e-mail.
struct Formate {
    bool pdf = false;
    bool sammel = false;
    bool txt = false;
    bool eml = false;
};

// The refusals that come before anything is read or written.
Formate auftrag_pruefen(const std::vector<std::int64_t>& mitglied_ids, const QString& betreff,
                        const QStringList& formate, const QString& sonst_format) {
    // The empty list is refused first, so the rest of the run can count on at least one id.
    if (mitglied_ids.empty())
        throw SerienbriefFehler(QStringLiteral("Keine Empfaenger ausgewaehlt."));
    // The replacement only has a meaning for members whose e-mail file cannot be made, so it needs
    // eml among the formats and cannot be eml.
    if (!sonst_format.isEmpty() &&
        (!formate.contains(QStringLiteral("eml")) || !FORMATE.contains(sonst_format) ||
         sonst_format == QLatin1String("eml")))
        throw SerienbriefFehler(QStringLiteral("Ein Brief statt E-Mail ('%1') geht nur zusammen "
                                               "mit dem Format eml und als pdf, sammel_pdf oder "
                                               "txt.")
                                    .arg(sonst_format));
    std::set<QString> unbekannt;
    for (const QString& f : formate)
        if (!FORMATE.contains(f)) unbekannt.insert(f);
    if (!unbekannt.empty())
        throw SerienbriefFehler(QStringLiteral("Unbekannte Formate: %1").arg(liste(unbekannt)));
    // A line break in the subject would start a new header line of the e-mail file (or fake one
    // in the text file); a tab is only space. Other control characters print as nothing.
    static const QRegularExpression umbruch(
        QStringLiteral("[\\n\\r\\x0b\\x0c\\x{85}\\x{2028}\\x{2029}]"));
    // 0x0a to 0x0d are missing here because the pattern above catches them with a message of their
    // own; 0x09, the tab, is in neither and passes.
    static const QRegularExpression steuerzeichen(QStringLiteral("[\\x00-\\x08\\x0e-\\x1f\\x7f]"));
    if (betreff.contains(umbruch))
        throw SerienbriefFehler(QStringLiteral("Der Betreff darf keinen Zeilenumbruch enthalten."));
    if (betreff.contains(steuerzeichen))
        throw SerienbriefFehler(QStringLiteral("Der Betreff darf keine Steuerzeichen enthalten."));
    return {.pdf = formate.contains(QStringLiteral("pdf")),
            .sammel = formate.contains(QStringLiteral("sammel_pdf")),
            .txt = formate.contains(QStringLiteral("txt")),
            .eml = formate.contains(QStringLiteral("eml"))};
}

// The From address of the e-mail files: the club's, checked, else the undeliverable fallback.
QString absender_adresse(const std::optional<Zeile>& verein, const Werte& extra, bool als_eml) {
    // The placeholder's value: an extra field of that name overrides the master data.
    const auto eigen = extra.find(QStringLiteral("verein_email"));
    // An extra field wins even when it is empty, and the next line then chooses the fallback
    // address.
    const QString roh = eigen != extra.end() ? eigen->second : feld(verein, "email");
    // Without e-mail files the address is not checked, so a malformed club address does not stop a
    // run that only prints letters.
    if (!als_eml || roh.trimmed().isEmpty()) return ERSATZ_ABSENDER;
    const auto geprueft = eml::adresse_pruefen(roh);
    // This ends the whole run, because each e-mail would carry the address; a member's bad address
    // only affects that member.
    if (!geprueft)
        throw SerienbriefFehler(QStringLiteral("Die E-Mail-Adresse des Vereins ist ungueltig: '%1'")
                                    .arg(einzeilig(roh)));
    return *geprueft;
}

// Has the form "name - street, postcode town"; an empty street or an empty postcode and town drops
// out together with its comma.
QString absender_zeile(const std::optional<Zeile>& verein) {
    if (!verein) return QStringLiteral("Verein");
    QStringList adresse;
    if (const QString s = feld(verein, "strasse").trimmed(); !s.isEmpty()) adresse << s;
    if (const QString o = QString(feld(verein, "plz") + ' ' + feld(verein, "ort")).trimmed();
        !o.isEmpty())
        adresse << o;
    return feld(verein, "name") + QStringLiteral(" - ") + adresse.join(QStringLiteral(", "));
}

// A member listed twice still gets one letter and one log row.
std::vector<std::int64_t> ohne_doppelte(const std::vector<std::int64_t>& mitglied_ids) {
    // The first occurrence keeps its place: 5, 3, 5 becomes 5, 3. The order decides the page order
    // of the collected PDF.
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> gesehen;
    for (std::int64_t id : mitglied_ids)
        if (gesehen.insert(id).second) ids.push_back(id);
    return ids;
}

// One run inside its guard: every file is written as a draft and noted, and takes its name with
// the run's log rows once they are committed (speicher/dateiablage.h).
class Lauf {
  public:
    // Members are initialised in the order of their declaration, not of this list: verein_ must
    // stay declared before absender_, and conn_ and ordner_ before what reads them.
    Lauf(Verbindung& conn, const QString& ausgabe_ordner, const QString& betreff,
         const Optionen& opt, Formate formate, std::optional<Zeile> verein,
         const QString& von_adresse)
        : conn_(conn),
          ordner_(ausgabe_ordner),
          betreff_(betreff),
          opt_(opt),
          formate_(formate),
          kurz_(slug(betreff)),
          heute_(heute_iso()),
          verein_(std::move(verein)),
          von_adresse_(von_adresse),
          absender_(absender_zeile(verein_)),
          namen_(conn, ordner_) {}

    // Writes the member's files and its log row; `e` gets count, paths and skip messages.
    void brief(const mitglieder::Mitglied& m, const std::vector<Stueck>& stuecke, Ergebnis& e) {
        // Works in a fixed order: fill the text, decide the formats, reserve one name for all of
        // them, write the drafts, then log. The name depends on the final formats, and the log row
        // on the paths.
        const Werte werte = werte_bilden(verein_, m, opt_.extra_felder);
        QString text = fuellen(stuecke, werte);
        // Done after filling, since a field value can bring such line ends too; the split below
        // looks for two bare line feeds and would miss a blank line written as "\r\n\r\n".
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const QString datum = werte.at(QStringLiteral("datum"));
        const QStringList bloecke = text.split(QStringLiteral("\n\n"));

        // The address block: name, street, then postcode and town. Empty lines are left out, so a
        // member without a street leaves no gap.
        QStringList empfaenger;
        for (const QString& z :
             {QString(m.vorname + ' ' + m.nachname).trimmed(),
              m.strasse.value_or(QString()).trimmed(),
              QString(m.plz.value_or(QString()) + ' ' + m.ort.value_or(QString())).trimmed()})
            if (!z.isEmpty()) empfaenger << z;

        // A copy, so that a letter in place of an e-mail affects this member and not the following
        // ones.
        Formate f = formate_;
        std::optional<QString> adresse;
        if (f.eml) {
            QString grund;
            adresse = eml_adresse(m, grund);
            // No e-mail file for this member: the letter instead, or a skip.
            if (!adresse && !opt_.sonst_format.isEmpty()) {
                // Or-ing leaves a format that was requested anyway as it is: with pdf and eml and
                // pdf as the replacement, the member gets one PDF, and the message still goes to
                // als_brief.
                f.pdf |= opt_.sonst_format == QLatin1String("pdf");
                f.sammel |= opt_.sonst_format == QLatin1String("sammel_pdf");
                f.txt |= opt_.sonst_format == QLatin1String("txt");
                e.als_brief
                    << grund + QStringLiteral(" - Brief (%1) statt E-Mail.").arg(opt_.sonst_format);
            } else if (!adresse) {
                e.uebersprungen << grund + QStringLiteral(" - .eml uebersprungen.");
            }
        }
        // Decided only now, after a missing address may have added a format.
        QStringList endungen;
        if (f.pdf) endungen << QStringLiteral(".pdf");
        if (f.txt) endungen << QStringLiteral(".txt");
        if (adresse) endungen << QStringLiteral(".eml");
        // A member who appears only in the collected PDF has no file, so no name is worked out or
        // reserved.
        const QString basis =
            endungen.isEmpty()
                ? QString()
                : namen_.vergeben(
                      QStringLiteral("serienbrief_%1_%2").arg(dateiname_teil(m, teile_), kurz_),
                      endungen);

        // Filled in the order pdf, txt, eml; the log row below relies on it when it takes the
        // first path for a letter.
        QStringList eigene;
        std::optional<QString> eml_pfad;
        if (f.pdf)
            eigene << ablegen(basis + ".pdf", [&](const QString& entwurf) {
                bytes_schreiben(entwurf, pdf::brief_pdf_daten(absender_, empfaenger, betreff_,
                                                              bloecke, FUSSZEILE, datum));
            });
        if (f.txt)
            eigene << ablegen(basis + ".txt", [&](const QString& entwurf) {
                // The text file gets the recipient on one line, and a blank line separates this
                // head from the letter.
                txt_schreiben(entwurf, QStringLiteral("An: ") +
                                           empfaenger.join(QStringLiteral(", ")) +
                                           QStringLiteral("\nBetreff: ") + betreff_ +
                                           QStringLiteral("\nDatum: ") + datum +
                                           QStringLiteral("\n\n") + text + '\n');
            });
        if (adresse) {
            eml_pfad = ablegen(basis + ".eml", [&](const QString& entwurf) {
                // eml_bauen throws on a name with control characters. The club's name is therefore
                // flattened to one line, while the member's name has already passed eml_adresse
                // and the subject auftrag_pruefen.
                bytes_schreiben(entwurf,
                                eml::eml_bauen({.von_name = einzeilig(feld(verein_, "name")),
                                                .von_adresse = von_adresse_,
                                                .an_name = m.vorname + ' ' + m.nachname,
                                                .an_adresse = *adresse,
                                                .betreff = betreff_,
                                                .text = text}));
            });
            eigene << *eml_pfad;
        }
        // Only the content is kept here; sammel_pdf sets all letters at once after the last
        // member.
        if (f.sammel) sammlung_.push_back({empfaenger, bloecke, datum});

        // Nothing was made for this member, for instance when eml is the only format and the
        // address is missing: no count and no log row.
        if (eigene.isEmpty() && !f.sammel) return;
        // A member counts once, however many files were written. With pdf and eml the row says
        // "email" and names the .eml file; with pdf and txt it says "brief" and names the PDF;
        // with the collected PDF alone the path stays null, as that file is not written yet.
        ++e.anzahl;
        e.dateien << eigene;
        // The row names the file of its channel.
        if (opt_.protokollieren)
            conn_.ausfuehren(
                QStringLiteral("INSERT INTO kommunikation (mitglied_id, datum, kanal, betreff, "
                               "datei_pfad) VALUES (?, ?, ?, ?, ?)"),
                {m.id, heute_, eml_pfad ? QStringLiteral("email") : QStringLiteral("brief"),
                 betreff_,
                 eml_pfad           ? Wert(*eml_pfad)
                 : eigene.isEmpty() ? Wert()
                                    : Wert(eigene.first())});
    }

    // The collected PDF of the kept letters, if any; its path joins the file list.
    void sammel_pdf(Ergebnis& e) {
        // To be called after the last member, because letters added later would not be in the
        // file. With no letter collected there is no file either.
        if (sammlung_.empty()) return;
        const QString name = namen_.vergeben(QStringLiteral("serienbrief_sammel_") + kurz_,
                                             {QStringLiteral(".pdf")}) +
                             QStringLiteral(".pdf");
        // The path returned by sammelbrief_pdf is the draft's and is dropped; the list gets the
        // final path from ablegen.
        e.dateien << ablegen(name, [&](const QString& entwurf) {
            pdf::sammelbrief_pdf(absender_, betreff_, sammlung_, entwurf, FUSSZEILE);
        });
    }

    // The drafts on the disk before the commit that makes them the run's files.
    void sichern() const {
        if (!entwuerfe_liste_.empty())
            entwuerfe_sichern(QFileInfo(ordner_.path()).absoluteFilePath(), entwuerfe_liste_);
    }
    // Belongs after the commit: until then the drafts have to disappear with a failed run.
    void behalten() { entwuerfe_.behalten(); }

  private:
    // Writes the file `name` as a draft and notes its rename; returns the final path.
    QString ablegen(const QString& name, const std::function<void(const QString&)>& schreiben) {
        // The rename is noted only after the draft was written, so an exception from `schreiben`
        // leaves no note for a file that was not finished. The note goes through the run's
        // connection and so belongs to its transaction.
        const QString ziel = ordner_.filePath(name);
        const QString entwurf = entwuerfe_.fuer(ziel);
        schreiben(entwurf);
        entwuerfe_liste_.push_back(entwurf);
        datei_vormerken(conn_, entwurf, ziel);
        return ziel;
    }

    // The member's checked address, or absent with the reason ("Mitglied 7: keine
    // E-Mail-Adresse").
    static std::optional<QString> eml_adresse(const mitglieder::Mitglied& m, QString& grund) {
        const QString roh = m.email.value_or(QString());
        const QString name = m.vorname + ' ' + m.nachname;
        if (roh.isEmpty()) {
            grund = QStringLiteral("Mitglied %1: keine E-Mail-Adresse").arg(nummer_text(m));
            return std::nullopt;
        }
        const auto adresse = eml::adresse_pruefen(roh);
        if (!adresse) {
            grund = QStringLiteral("Mitglied %1 (%2): E-Mail-Adresse '%3' ist ungueltig")
                        .arg(nummer_text(m), einzeilig(name).trimmed(), einzeilig(roh));
            return std::nullopt;
        }
        // The name goes into the To header, so a name unfit for a header rules out the e-mail file
        // just as a bad address does.
        if (!eml::name_zulaessig(name)) {
            grund = QStringLiteral("Mitglied %1 (%2): Zeilenumbruch im Namen")
                        .arg(nummer_text(m), einzeilig(name).trimmed());
            return std::nullopt;
        }
        return adresse;
    }

    Verbindung& conn_;
    QDir ordner_;
    QString betreff_;
    // A reference, so the caller's options must outlive the run.
    const Optionen& opt_;
    Formate formate_;
    QString kurz_;
    QString heute_;
    std::optional<Zeile> verein_;
    QString von_adresse_;
    QString absender_;
    // The run is made before its guard, so the drafts are removed after a rollback.
    Entwuerfe entwuerfe_;
    // The drafts written so far, which sichern passes on in one call.
    std::vector<QString> entwuerfe_liste_;
    Namen namen_;
    // The file name parts given out in this run, in lower case; dateiname_teil reads and extends
    // the set from member to member.
    std::set<QString> teile_;
    std::vector<pdf::Brief> sammlung_;
};

}  // namespace

// Shortens the subject to a part of a file name: "Grüße: für alle!" becomes "Gruesse_fuer_alle".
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
    // Comes after the replacements, since it would otherwise drop the umlauts and blanks instead
    // of rewriting them.
    static const QRegularExpression fremd(QStringLiteral("[^A-Za-z0-9_.-]"));
    s.remove(fremd);
    s = s.left(40);
    return s.isEmpty() ? QStringLiteral("brief") : s;
}

// Reads the master data on each call; the run and the preview read them once and call werte_bilden
// directly.
Werte platzhalter_werte(Verbindung& conn, const mitglieder::Mitglied& m, const Werte& extra) {
    return werte_bilden(stammdaten_lesen(conn), m, extra);
}

// Throws SerienbriefFehler for broken braces first and for unknown names second; the filled text
// is not needed here.
void vorlage_pruefen(const QString& vorlage, const Werte& werte) {
    pruefen(zerlegen(vorlage), werte);
}

QString text_fuellen(const QString& vorlage, const Werte& werte) {
    const auto stuecke = zerlegen(vorlage);
    pruefen(stuecke, werte);
    return fuellen(stuecke, werte);
}

// Each criterion that is set adds one AND condition, and one left empty adds none, so an empty
// filter returns the ids of all members.
std::vector<std::int64_t> empfaenger_filtern(Verbindung& conn, const Filter& f) {
    std::set<QString> unbekannt;
    for (const QString& s : f.status)
        if (!MITGLIEDS_STATUS.contains(s)) unbekannt.insert(s);
    if (!unbekannt.empty())
        throw SerienbriefFehler(
            QStringLiteral("Unbekannte Status-Werte: %1 (erlaubt: ('aktiv', 'passiv', 'ruhend', "
                           "'ausgetreten'))")
                .arg(liste(unbekannt)));
    // Checked even when only open fees are not asked for, so a malformed date is reported in
    // either case.
    const auto stichtag = iso_datum_pruefen(f.stichtag, QStringLiteral("Stichtag"));

    // Only fixed fragments are joined; every value is bound.
    QString sql = QStringLiteral("SELECT m.id FROM mitglieder m WHERE 1 = 1");
    std::vector<Wert> parameter;
    // One question mark per value: two states give "IN (?,?)". The parameters must be pushed in
    // the order in which their marks appear in the statement.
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
    // EXISTS lists a member once, however many open claims there are. The date is bound twice
    // because it stands behind two marks; a NULL makes the first test true, so claims count
    // whatever their due date.
    if (f.nur_offene_beitraege) {
        sql += QStringLiteral(
            " AND EXISTS (SELECT 1 FROM sollstellungen s WHERE s.mitglied_id = m.id"
            " AND s.status IN ('offen', 'teilbezahlt') AND (? IS NULL OR s.faellig_am <= ?))");
        parameter.push_back(stichtag);
        parameter.push_back(stichtag);
    }
    // The id comes last to give members of the same name a fixed order.
    sql += QStringLiteral(" ORDER BY m.nachname, m.vorname, m.id");
    std::vector<std::int64_t> ids;
    for (const Zeile& z : conn.alle(sql, parameter)) ids.push_back(z.zahl(QStringLiteral("id")));
    return ids;
}

std::optional<Vorschau> vorschau(Verbindung& conn, const std::vector<std::int64_t>& mitglied_ids,
                                 const QString& vorlage, const Werte& extra_felder) {
    // The template is checked before any member is looked up, so its errors appear even if none of
    // the ids exists.
    const auto stuecke = zerlegen(vorlage);
    pruefen(stuecke, namen(extra_felder));
    const auto verein = stammdaten_lesen(conn);
    // Takes the first id that still has a member and skips the others; the result is absent when
    // there is none.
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
    // Everything up to the template check only validates, so a refused request leaves neither a
    // folder nor a file behind.
    const Formate formate = auftrag_pruefen(mitglied_ids, betreff, opt.formate, opt.sonst_format);
    // The whole template is checked before anything is written: every member has the same names.
    const auto stuecke = zerlegen(vorlage);
    pruefen(stuecke, namen(opt.extra_felder));
    auto verein = stammdaten_lesen(conn);
    // Has to happen before `verein` is moved into the run below.
    const QString von_adresse = absender_adresse(verein, opt.extra_felder, formate.eml);
    if (!QDir().mkpath(ausgabe_ordner))
        throw DateiFehler(
            QStringLiteral("Ordner kann nicht angelegt werden: '%1'").arg(ausgabe_ordner));
    const std::vector<std::int64_t> ids = ohne_doppelte(mitglied_ids);

    // Declared before the transaction and therefore destroyed after it: when an exception leaves
    // the function, the transaction ends first and the drafts go afterwards.
    Lauf lauf(conn, ausgabe_ordner, betreff, opt, formate, std::move(verein), von_adresse);
    Ergebnis e;
    Transaktion t(conn);
    const auto gelesen = mitglieder::mitglieder_lesen(conn, ids);
    // Walks the ids and not the map that was read, which keeps the caller's order and lets a
    // missing member be reported by id without stopping the run.
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto gefunden = gelesen.find(ids[i]);
        if (gefunden == gelesen.end())
            e.uebersprungen << QStringLiteral("Mitglied %1: nicht gefunden.").arg(ids[i]);
        else
            lauf.brief(gefunden->second, stuecke, e);
        // Missing members count as progress too, so three ids report 1, 2 and 3 of 3. A false from
        // the callback leaves without a commit, even after the last member, and a fresh result is
        // returned so that no paths or counts of discarded files get out.
        if (opt.fortschritt && !opt.fortschritt((long long)(i + 1), (long long)ids.size())) {
            Ergebnis abbruch;
            abbruch.abgebrochen = true;
            return abbruch;
        }
    }
    // Still inside the transaction, so that the collected file is noted together with the log
    // rows.
    lauf.sammel_pdf(e);

    // Written before the commit, so the audit entry stands or falls with the rows it describes.
    // The replacement format and the number of letters sent instead are added only when a
    // replacement was chosen.
    audit(conn, QStringLiteral("serienbrief_erzeugt"),
          {.tabelle = QStringLiteral("kommunikation"),
           .details = opt.sonst_format.isEmpty()
                          ? audit_details({{"betreff", json_text(betreff)},
                                           {"anzahl", e.anzahl},
                                           {"formate", json_text(opt.formate.join(','))}})
                          : audit_details({{"betreff", json_text(betreff)},
                                           {"anzahl", e.anzahl},
                                           {"formate", json_text(opt.formate.join(','))},
                                           {"sonst_format", json_text(opt.sonst_format)},
                                           {"als_brief", e.als_brief.size()}})});
    // The order of these four steps matters. The drafts are secured first, because the commit
    // makes their noted renames binding; if the commit throws, the drafts are still removed. Once
    // it has succeeded they must survive, as the notes now refer to them, and the last step gives
    // them their final names.
    lauf.sichern();
    t.commit();
    lauf.behalten();
    ausstehende_dateien_uebernehmen(conn);
    return e;
}

}  // namespace kolmbar::serienbrief

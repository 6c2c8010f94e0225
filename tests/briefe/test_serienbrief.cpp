/*
 * Exercises mail merge from template text to finished letters: placeholder filling, recipient
 * filtering and the writing of PDF, text and e-mail files. The generation tests insert members
 * with person(), pass their ids to serienbrief_erzeugen, and compare the returned result with what
 * is on disk and in the kommunikation and audit_log tables. Rejected, failed and cancelled runs
 * are checked the same way, for files and rows that must not exist. Message files are read back by
 * Python's email parser, so python3 has to be on the path. Master data is absent until verein() is
 * called, and several tests depend on that order.
 */
#include "hilfen/brief_lesen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/briefe/eml.h"
#include "kolmbar/briefe/serienbrief.h"
#include "kolmbar/speicher/dateiablage.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::serienbrief;

namespace {

// Defaults for a test member, so a case names just what it is about. The cases use designated
// initialisers, which C++ accepts only in declaration order, so moving a field breaks them. The
// optional fields keep NULL apart from an empty string.
struct Person {
    QString vorname = QStringLiteral("Erika");
    QString nachname = QStringLiteral("Muster");
    std::optional<QString> nummer;
    std::optional<QString> email;
    std::optional<QString> anrede;
    QString status = QStringLiteral("aktiv");
};

// Creates the member with the four fields mitglied_anlegen is given here, then adds e-mail,
// salutation and a fixed address by UPDATE. Expected texts such as "Hauptstr. 1, 12345 Murnfeld"
// rely on that address.
std::int64_t person(Verbindung& conn, const Person& p) {
    const auto id = test::mitglied_anlegen(conn, {.vorname = p.vorname,
                                                  .nachname = p.nachname,
                                                  .status = p.status,
                                                  .mitgliedsnummer = p.nummer});
    conn.ausfuehren(QStringLiteral("UPDATE mitglieder SET email = ?, anrede = ?, strasse = ?, "
                                   "plz = ?, ort = ? WHERE id = ?"),
                    {p.email, p.anrede, QStringLiteral("Hauptstr. 1"), QStringLiteral("12345"),
                     QStringLiteral("Murnfeld"), id});
    // Committed here so that a later run that rolls back cannot take the member with it.
    conn.commit();
    return id;
}

// Creates the master data row and overwrites name and e-mail; the UPDATE has no WHERE because it
// addresses the table as a whole. Passing nullopt stores NULL, which makes message files use the
// fallback sender.
void verein(Verbindung& conn, const std::optional<QString>& email) {
    test::stammdaten_anlegen(conn);
    conn.ausfuehren(QStringLiteral("UPDATE verein_stammdaten SET name = ?, email = ?"),
                    {QStringLiteral("Turnverein Murnfeld Süd e.V."), email});
    conn.commit();
}

// The id must belong to an existing member, since the lookup's result is dereferenced at once.
mitglieder::Mitglied mitglied(Verbindung& conn, std::int64_t id) {
    return *mitglieder::mitglied_lesen(conn, id);
}

// Hidden files are listed too, so a leftover draft with a leading dot would be noticed. Subfolders
// are not listed, and a folder that does not exist gives an empty list.
QStringList dateien_im(const QString& ordner) {
    return QDir(ordner).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Despite its name the parameter is a complete query, normally a count(*), whose single value is
// returned as a number.
int zeilen(Verbindung& conn, const char* tabelle_sql) {
    return conn.wert(QString::fromLatin1(tabelle_sql)).toInt();
}

// A message file as Python's email package reads it.
QJsonObject eml_mit_python(const QString& pfad) {
    // The default policy turns headers into objects with parsed addresses and dates, and
    // get_content undoes transfer encoding and charset. Defects are gathered from the message and
    // from its headers, because the parser records malformed input there instead of raising an
    // error.
    static const char* skript = R"(import json, sys
from email import policy
from email.parser import BytesParser
with open(sys.argv[1], 'rb') as f:
    m = BytesParser(policy=policy.default).parse(f)
defekte = [repr(d) for d in m.defects]
for k, v in m.items():
    defekte += [k + ': ' + repr(d) for d in getattr(v, 'defects', ())]
an = m['To'].addresses
print(json.dumps({
    'defekte': defekte,
    'koepfe': list(m.keys()),
    'von': m['From'].addresses[0].addr_spec,
    'von_name': m['From'].addresses[0].display_name,
    'an': [a.addr_spec for a in an],
    'an_namen': [a.display_name for a in an],
    'betreff': str(m['Subject']),
    'datum_ok': m['Date'].datetime is not None and m['Date'].datetime.utcoffset() is not None,
    'kodierung': m['Content-Transfer-Encoding'],
    'text': m.get_content(),
}))
)";
    QProcess p;
    // The path travels as an argument and arrives in sys.argv[1], so quotes or blanks in it cannot
    // disturb the script text.
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(skript), pfad});
    // A python3 that cannot be started, runs longer than 20 seconds or exits with an error is
    // recorded as a failure. The caller then goes on with an empty object.
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 email: " << p.readAllStandardError().toStdString();
        return {};
    }
    // json.dumps escapes non-ASCII characters by default, so umlauts arrive intact whatever the
    // console encoding is.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// A missing key yields an empty list. After an unread file a check for "no defects" would
// therefore still hold, and the failure recorded by eml_mit_python is what reveals it.
QStringList texte(const QJsonValue& v) {
    QStringList aus;
    for (const QJsonValue& x : v.toArray()) aus << x.toString();
    return aus;
}

}  // namespace

// --- Placeholders and templates

TEST(Serienbrief, BriefanredeNachAnrede) {
    auto conn = test::frische_db();
    // Case and surrounding blanks do not matter: "  HERR " selects the form for "Herr". Another
    // value or NULL falls back to the neutral form, which uses first and last name instead of the
    // last name alone.
    const struct {
        std::optional<QString> anrede;
        const char* erwartet;
    } faelle[] = {
        {QStringLiteral("  HERR "), "Sehr geehrter Herr Muster"},
        {QStringLiteral("frau"), "Sehr geehrte Frau Muster"},
        {QStringLiteral("Divers"), "Liebe/r Erika Muster"},
        {std::nullopt, "Liebe/r Erika Muster"},
    };
    for (const auto& f : faelle) {
        const auto id = person(*conn, {.anrede = f.anrede});
        const Werte w = platzhalter_werte(*conn, mitglied(*conn, id));
        EXPECT_EQ(w.at("briefanrede"), QString::fromUtf8(f.erwartet));
        // The plain placeholder keeps the stored text, blanks and capitals included; only the
        // derived greeting normalises it. NULL becomes an empty string.
        EXPECT_EQ(w.at("anrede"), f.anrede.value_or(QString()));
    }
}

TEST(Serienbrief, PlatzhalterUndStammdaten) {
    auto conn = test::frische_db();
    const auto id = person(*conn, {.nummer = QStringLiteral("M-7")});
    Werte ohne = platzhalter_werte(*conn, mitglied(*conn, id));
    // The full set of names is present even before there is master data. A template with
    // {verein_name} then fills with nothing instead of being refused for an unknown placeholder.
    EXPECT_EQ(ohne.size(), size_t(PLATZHALTER.size()));
    EXPECT_EQ(ohne.at("verein_name"), "");
    EXPECT_EQ(ohne.at("datum"), de_datum(heute_iso()));
    verein(*conn, QStringLiteral("info@tv-murnfeld.de"));
    // Extra fields can add a name, as betrag does, and can replace a built-in one, as datum does.
    const Werte w = platzhalter_werte(*conn, mitglied(*conn, id),
                                      {{"betrag", "120,00 EUR"}, {"datum", "24.12.2026"}});
    EXPECT_EQ(w.at("verein_name"), "Turnverein Murnfeld Süd e.V.");
    EXPECT_EQ(w.at("verein_email"), "info@tv-murnfeld.de");
    EXPECT_EQ(w.at("mitgliedsnummer"), "M-7");
    EXPECT_EQ(w.at("betrag"), "120,00 EUR");
    EXPECT_EQ(w.at("datum"), "24.12.2026");
}

TEST(Serienbrief, TextFuellenUndKlammern) {
    const Werte w = {{"vorname", "Erika"}, {"nachname", "{nachname}"}, {"leer", ""}};
    // Doubled braces stand for one literal brace. "{{{vorname}}}" reads as "{{", "{vorname}" and
    // "}}", which gives "{Erika}". Markup characters pass through unescaped, as the result is
    // plain text.
    const struct {
        const char* vorlage;
        const char* erwartet;
    } faelle[] = {
        {"Hallo {vorname}!", "Hallo Erika!"},
        {"{{Hinweis}}", "{Hinweis}"},
        {"{{{vorname}}}", "{Erika}"},
        // A value is inserted as it is, never read as a template again.
        {"{nachname}", "{nachname}"},
        {"a{leer}b\n\n<b>&</b>", "ab\n\n<b>&</b>"},
        {"", ""},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(text_fuellen(QString::fromUtf8(f.vorlage), w), QString::fromUtf8(f.erwartet))
            << f.vorlage;
}

TEST(Serienbrief, FehlerhafteVorlagenWerdenAbgelehnt) {
    const Werte w = {{"vorname", "Erika"}};
    // vorname is a known name here, so "{vorname:>10}" and "{vorname!r}" are refused for their
    // form and not as unknown placeholders. Format suffixes, nested braces and lone braces are all
    // errors.
    for (const char* vorlage : {"{", "}", "Hallo {vorname", "{}", "{vorname:>10}", "{vorname!r}",
                                "{vor{vorname}}", "a } b"}) {
        try {
            text_fuellen(QString::fromUtf8(vorlage), w);
            // Reached when no exception was thrown. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << "angenommen: " << vorlage;
        } catch (const SerienbriefFehler& e) {
            EXPECT_TRUE(e.nachricht().startsWith("Die Vorlage ist fehlerhaft")) << vorlage;
        }
    }
}

TEST(Serienbrief, UnbekannterPlatzhalterNenntAlleVerfuegbaren) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    const auto id = person(*conn, {});
    try {
        // vornmae stands twice in the template but is reported once. betrag is known solely
        // through the extra field, so it is missing from the unknown names and appears in the
        // sorted list of available ones.
        serienbrief_erzeugen(*conn, {id}, "Test", "{vornmae} {vornmae} {zzz} {betrag}",
                             ordner.pfad("aus"), {.extra_felder = {{"betrag", "1"}}});
        FAIL();
    } catch (const SerienbriefFehler& e) {
        EXPECT_EQ(e.nachricht(),
                  "Unbekannte Platzhalter in der Vorlage: ['vornmae', 'zzz']. Verfuegbar: "
                  "['abteilung', 'anrede', 'betrag', 'briefanrede', 'datum', 'email', "
                  "'glaeubiger_id', 'mitgliedsnummer', 'nachname', 'ort', 'plz', 'strasse', "
                  "'verein_bic', 'verein_email', 'verein_iban', 'verein_name', 'verein_ort', "
                  "'verein_plz', 'verein_strasse', 'vorname']");
    }
    // Templates are checked before the output folder is created, so a typing error leaves neither
    // a folder nor a log row.
    EXPECT_FALSE(QDir(ordner.pfad("aus")).exists());
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM kommunikation"), 0);
}

TEST(Serienbrief, Slug) {
    // Blanks become underscores, umlauts are spelled out and other punctuation is dropped.
    // Removing the "&" from "Übung & Spaß" leaves two blanks, hence two underscores. The long
    // title is cut after 40 characters. Dots survive while slashes go, so "../../etc" turns into
    // "....etc" and can no longer climb out of a folder. If nothing remains, the name is "brief".
    const struct {
        const char* betreff;
        const char* slug;
    } faelle[] = {
        {"Einladung zur Mitgliederversammlung", "Einladung_zur_Mitgliederversammlung"},
        {"Zahlungserinnerung: Beitrag 2026!", "Zahlungserinnerung_Beitrag_2026"},
        {"Übung & Spaß", "Uebung__Spass"},
        {"Einladung zur ordentlichen Mitgliederversammlung 2026",
         "Einladung_zur_ordentlichen_Mitgliederver"},
        {"!?/\\", "brief"},
        {"", "brief"},
        {"../../etc", "....etc"},
    };
    for (const auto& f : faelle) EXPECT_EQ(slug(QString::fromUtf8(f.betreff)), f.slug);
}

// --- Recipient filter

TEST(Serienbrief, EmpfaengerFilter) {
    auto conn = test::frische_db();
    const auto klasse = test::klasse_anlegen(*conn);
    // Zoe is created before Anna although both are called Adler. An expected order of Anna, Zoe
    // therefore shows sorting by last and first name, not by id.
    const auto zoe = person(*conn, {.vorname = "Zoe", .nachname = "Adler"});
    const auto anna = person(*conn, {.vorname = "Anna", .nachname = "Adler", .status = "passiv"});
    const auto otto = person(*conn, {.vorname = "Otto", .nachname = "Berg"});
    const auto ruth = person(*conn, {.vorname = "Ruth", .nachname = "Cebe", .status = "ruhend"});
    // Otto alone gets a department and a fee class, so either filter must single him out.
    conn->ausfuehren(
        "UPDATE mitglieder SET abteilung = 'Turnen', beitragsklasse_id = ? WHERE id = ?",
        {klasse, otto});
    // Zoe: due by the day, partly paid; Anna: due later; Otto: paid; Ruth: due early but resting.
    test::sollstellung_anlegen(*conn, zoe, {.faellig = "2026-03-31"});
    // A partly paid claim still counts as open, which keeps Zoe in the results below.
    conn->ausfuehren("UPDATE sollstellungen SET status = 'teilbezahlt' WHERE mitglied_id = ?",
                     {zoe});
    test::sollstellung_anlegen(*conn, anna, {.faellig = "2026-04-01"});
    test::sollstellung_anlegen(*conn, otto, {.faellig = "2026-01-15"});
    conn->ausfuehren("UPDATE sollstellungen SET status = 'bezahlt' WHERE mitglied_id = ?", {otto});
    test::sollstellung_anlegen(*conn, ruth, {.faellig = "2026-01-15"});
    conn->commit();

    using V = std::vector<std::int64_t>;
    // Without options just active members are returned, so Anna (passiv) and Ruth (ruhend) are
    // missing.
    EXPECT_EQ(empfaenger_filtern(*conn), (V{zoe, otto}));
    // An empty status list means no restriction by status, not an empty result.
    EXPECT_EQ(empfaenger_filtern(*conn, {.status = {}}), (V{anna, zoe, otto, ruth}));
    // The day itself is included: Zoe's claim falls due on 2026-03-31 and counts, Anna's is due
    // one day later and does not. Otto has paid, and Ruth is excluded by her status.
    EXPECT_EQ(empfaenger_filtern(*conn, {.status = {"aktiv", "passiv"},
                                         .nur_offene_beitraege = true,
                                         .stichtag = "2026-03-31"}),
              V{zoe});
    // With no day given, an open claim counts whenever it is due, so Anna joins Zoe.
    EXPECT_EQ(
        empfaenger_filtern(*conn, {.status = {"aktiv", "passiv"}, .nur_offene_beitraege = true}),
        (V{anna, zoe}));
    // The day alone filters nothing.
    EXPECT_EQ(empfaenger_filtern(*conn, {.stichtag = "2020-01-01"}), (V{zoe, otto}));
    EXPECT_EQ(empfaenger_filtern(*conn, {.abteilung = "Turnen"}), V{otto});
    EXPECT_EQ(empfaenger_filtern(*conn, {.status = {}, .beitragsklasse_id = klasse}), V{otto});
    try {
        // "Aktiv" is refused because status values are case-sensitive. The message names "weg"
        // once and sorts the values, with the capital letter first.
        empfaenger_filtern(*conn, {.status = {"aktiv", "weg", "Aktiv", "weg"}});
        FAIL();
    } catch (const SerienbriefFehler& e) {
        EXPECT_EQ(e.nachricht(),
                  "Unbekannte Status-Werte: ['Aktiv', 'weg'] (erlaubt: ('aktiv', "
                  "'passiv', 'ruhend', 'ausgetreten'))");
    }
}

// --- Generation

TEST(Serienbrief, PdfUndEmlOhneAdresseUndAuditEintrag) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    verein(*conn, std::nullopt);
    // Both members have numbers, which end up in the file names. The second has no address and
    // therefore cannot get a message file.
    const auto a = person(*conn, {.nummer = "1", .email = "erika@example.org", .anrede = "Frau"});
    const auto b = person(*conn, {.vorname = "Max", .nummer = "2"});
    const QString aus = ordner.pfad("neu/aus");
    // 999 is an id without a member: it is reported as skipped and does not stop the run.
    const auto e = serienbrief_erzeugen(
        *conn, {a, b, 999}, "Einladung & <Info>", "{briefanrede},\n\nText {datum}\n\nGruss", aus,
        {.formate = {"eml", "pdf"}, .extra_felder = {{"datum", "24.12.2026"}}});
    // Counts members who received something, not files. Member 2 counts because the PDF was
    // written although the message file was skipped.
    EXPECT_EQ(e.anzahl, 2);
    const QString s = "Einladung__Info";
    // For a member the PDF comes before the message file, although the formats were requested the
    // other way round. The audit entry further down keeps the requested order.
    EXPECT_EQ(e.dateien, (QStringList{aus + "/serienbrief_1_" + s + ".pdf",
                                      aus + "/serienbrief_1_" + s + ".eml",
                                      aus + "/serienbrief_2_" + s + ".pdf"}));
    EXPECT_EQ(e.uebersprungen,
              (QStringList{"Mitglied 2: keine E-Mail-Adresse - .eml uebersprungen.",
                           "Mitglied 999: nicht gefunden."}));
    EXPECT_EQ(dateien_im(aus).size(), 3);

    // The row's channel and file agree: an e-mail row names the message file.
    const auto log = conn->alle(
        "SELECT mitglied_id, datum, kanal, betreff, datei_pfad "
        "FROM kommunikation ORDER BY id");
    // One row per member, not per file: member 1 has two files but a single row.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text("kanal"), "email");
    EXPECT_EQ(log[0].text("datei_pfad"), e.dateien[1]);
    EXPECT_EQ(log[1].text("kanal"), "brief");
    EXPECT_EQ(log[1].text("datei_pfad"), e.dateien[2]);
    // The log holds the real day of the run. The overridden datum placeholder changes the letter's
    // text, not the record.
    EXPECT_EQ(log[1].text("datum"), heute_iso());
    EXPECT_EQ(log[1].text("betreff"), "Einladung & <Info>");
    // The run as a whole gets one audit entry, so its record id is NULL.
    EXPECT_EQ(conn->wert("SELECT details FROM audit_log WHERE aktion = 'serienbrief_erzeugt' "
                         "AND tabelle = 'kommunikation' AND datensatz_id IS NULL")
                  .toString(),
              R"({"betreff": "Einladung & <Info>", "anzahl": 2, "formate": "eml,pdf"})");

    const auto pdf = test::pdf_lesen(e.dateien[0]);
    // The subject contains "&" and "<", which must reach the title as characters and not as
    // entities or markup.
    EXPECT_EQ(pdf.titel, "Einladung & <Info>");
    for (const char* teil : {"Turnverein Murnfeld Süd e.V. -", "Erika Muster", "12345 Murnfeld",
                             "Sehr geehrte Frau Muster,", "Text 24.12.2026", "24.12.2026",
                             "Erzeugt mit Kolmbar (Murnfeld) - kein automatischer Versand."})
        EXPECT_TRUE(pdf.alles().contains(QString::fromUtf8(teil))) << teil;

    const auto m = eml_mit_python(e.dateien[1]);
    // The master data has no e-mail address here, so the fixed fallback is the sender.
    EXPECT_EQ(m["von"].toString(), ERSATZ_ABSENDER);
    // The message body ends with a line feed that the template does not have.
    EXPECT_EQ(m["text"].toString(), "Sehr geehrte Frau Muster,\n\nText 24.12.2026\n\nGruss\n");
}

// The usual run: an e-mail to whoever has a usable address, the letter to everybody else, in one
// run; nobody is skipped and nobody gets both.
TEST(Serienbrief, EmailSonstBrief) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    verein(*conn, std::nullopt);
    const auto a = person(*conn, {.nummer = "1", .email = "erika@example.org"});
    const auto b = person(*conn, {.vorname = "Max", .nummer = "2"});
    // An address without "@" is present but unusable; it must lead to a letter just as a missing
    // one does.
    const auto c = person(*conn, {.vorname = "Udo", .nummer = "3", .email = "kein-at"});
    const QString aus = ordner.pfad("aus");
    // Both rounds share one folder and one database. The loop value is also the subject, so the
    // two rounds produce different file names.
    for (const char* sonst : {"pdf", "sammel_pdf"}) {
        SCOPED_TRACE(sonst);
        const auto e = serienbrief_erzeugen(*conn, {a, b, c}, sonst, "Hallo {vorname}", aus,
                                            {.formate = {"eml"}, .sonst_format = sonst});
        // All three members are served, so the fallback cases are listed in als_brief and not
        // among the skipped ones.
        EXPECT_EQ(e.anzahl, 3);
        EXPECT_TRUE(e.uebersprungen.isEmpty());
        EXPECT_EQ(e.als_brief,
                  (QStringList{QStringLiteral("Mitglied 2: keine E-Mail-Adresse - Brief (%1) statt "
                                              "E-Mail.")
                                   .arg(sonst),
                               QStringLiteral("Mitglied 3 (Udo Muster): E-Mail-Adresse 'kein-at' "
                                              "ist ungueltig - Brief (%1) statt E-Mail.")
                                   .arg(sonst)}));
        const QString s = QString::fromLatin1(sonst);
        // With "pdf" the two letters are separate files; with "sammel_pdf" they share one, which
        // comes last in the list.
        const QStringList erwartet = s == "pdf"
                                         ? QStringList{aus + "/serienbrief_1_" + s + ".eml",
                                                       aus + "/serienbrief_2_" + s + ".pdf",
                                                       aus + "/serienbrief_3_" + s + ".pdf"}
                                         : QStringList{aus + "/serienbrief_1_" + s + ".eml",
                                                       aus + "/serienbrief_sammel_" + s + ".pdf"};
        EXPECT_EQ(e.dateien, erwartet);
        // The combined file must contain the letters of the fallback members alone. Erika already
        // has her message and would otherwise be written to twice.
        if (s == "sammel_pdf") {
            const QString text = test::pdf_lesen(e.dateien[1]).alles();
            EXPECT_TRUE(text.contains("Hallo Max") && text.contains("Hallo Udo"));
            EXPECT_FALSE(text.contains("Hallo Erika"));
        }
    }
    // Three rows from each round, in the order of the ids: one e-mail followed by two letters.
    EXPECT_EQ(conn->wert("SELECT group_concat(kanal, ',') FROM (SELECT kanal FROM kommunikation "
                         "ORDER BY id)")
                  .toString(),
              "email,brief,brief,email,brief,brief");

    // Without e-mail the fallback means nothing: refused before anything is written.
    EXPECT_THROW(serienbrief_erzeugen(*conn, {a}, "x", "y", ordner.pfad("leer"),
                                      {.formate = {"pdf"}, .sonst_format = "txt"}),
                 SerienbriefFehler);
    // An e-mail cannot replace an e-mail that has no usable address, so this fallback is refused
    // too.
    EXPECT_THROW(serienbrief_erzeugen(*conn, {a}, "x", "y", ordner.pfad("leer"),
                                      {.formate = {"eml"}, .sonst_format = "eml"}),
                 SerienbriefFehler);
    EXPECT_FALSE(QDir(ordner.pfad("leer")).exists());
}

TEST(Serienbrief, NurSammelPdfUndTxt) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    const auto a = person(*conn, {.vorname = "Anna", .nummer = "1"});
    const auto b = person(*conn, {.vorname = "Bert", .nummer = "2"});
    const auto c = person(*conn, {.vorname = "Carl", .nummer = "3"});
    // An empty subject is allowed, and the file name then uses the word "brief".
    auto e = serienbrief_erzeugen(*conn, {a, b, c}, "", "Hallo {vorname}", ordner.pfad(),
                                  {.formate = {"sammel_pdf"}});
    EXPECT_EQ(e.anzahl, 3);
    EXPECT_EQ(e.dateien, QStringList{ordner.pfad("serienbrief_sammel_brief.pdf")});
    // The combined file belongs to several members, so no row names it. The three rows still
    // record that the letters were made.
    EXPECT_EQ(zeilen(*conn,
                     "SELECT count(*) FROM kommunikation WHERE datei_pfad IS NULL "
                     "AND kanal = 'brief'"),
              3);
    const auto pdf = test::pdf_lesen(e.dateien[0]);
    // One page per member in the order of the ids. The check is fatal because pages are accessed
    // by index below.
    ASSERT_EQ(pdf.seiten.size(), 3u);
    EXPECT_TRUE(pdf.seiten[1].contains("Hallo Bert"));
    // Without master data the sender is the word "Verein".
    EXPECT_TRUE(pdf.seiten[2].startsWith("Verein"));

    e = serienbrief_erzeugen(*conn, {a}, "Info", "Hallo {vorname}\nZeile", ordner.pfad(),
                             {.formate = {"txt"}});
    // The text format starts with address, subject and date lines. A blank line separates them
    // from the body, which is closed with a line feed.
    EXPECT_EQ(test::datei_lesen(e.dateien[0]),
              "An: Anna Muster, Hauptstr. 1, 12345 Murnfeld\nBetreff: Info\nDatum: " +
                  de_datum(heute_iso()).toUtf8() + "\n\nHallo Anna\nZeile\n");
}

TEST(Serienbrief, NullBriefeOhneAdressen) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    const auto a = person(*conn, {.nummer = "1"});
    // E-mail is the sole format and the member has no address, so there is nothing to write. That
    // is a valid run with zero letters, not an error.
    const auto e =
        serienbrief_erzeugen(*conn, {a}, "X", "Text", ordner.pfad(), {.formate = {"eml"}});
    EXPECT_EQ(e.anzahl, 0);
    EXPECT_TRUE(e.dateien.isEmpty());
    EXPECT_TRUE(dateien_im(ordner.pfad()).isEmpty());
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM kommunikation"), 0);
    // Even a run without letters is recorded in the audit log, while kommunikation stays empty.
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM audit_log WHERE aktion = 'serienbrief_erzeugt'"),
              1);
}

TEST(Serienbrief, AblehnungenVorDemSchreiben) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    // The member has a usable address, so the "eml" cases can fail only because of the subject and
    // not by being skipped.
    const auto a = person(*conn, {.email = "erika@example.org"});
    // A line break in the subject could start a header of its own, as the "Bcc:" case tries.
    // Carriage return and the Unicode line separator U+2028 are treated as line breaks too, while
    // \x01 has its own message. Unknown formats are named once each: "docx" is given twice and
    // reported once.
    const struct {
        std::vector<std::int64_t> ids;
        QString betreff;
        QStringList formate;
        const char* meldung;
    } faelle[] = {
        {{}, "X", {"pdf"}, "Keine Empfaenger ausgewaehlt."},
        {{a}, "X", {"pdf", "docx", "html", "docx"}, "Unbekannte Formate: ['docx', 'html']"},
        {{a},
         "X\nBcc: fremd@example.org",
         {"eml"},
         "Der Betreff darf keinen Zeilenumbruch enthalten."},
        {{a}, "X\rY", {"txt"}, "Der Betreff darf keinen Zeilenumbruch enthalten."},
        {{a}, "X\u2028Y", {"eml"}, "Der Betreff darf keinen Zeilenumbruch enthalten."},
        {{a}, "X\x01Y", {"eml"}, "Der Betreff darf keine Steuerzeichen enthalten."},
    };
    for (const auto& f : faelle) {
        try {
            serienbrief_erzeugen(*conn, f.ids, f.betreff, "Text", ordner.pfad("aus"),
                                 {.formate = f.formate});
            ADD_FAILURE() << f.meldung;
        } catch (const SerienbriefFehler& e) {
            EXPECT_EQ(e.nachricht(), f.meldung);
        }
    }
    // Two addresses in the master data are not one valid sender. The sender is the same for the
    // whole run, so the run is refused instead of skipping members.
    verein(*conn, QStringLiteral("info@a.de, chef@b.de"));
    EXPECT_THROW(
        serienbrief_erzeugen(*conn, {a}, "X", "T", ordner.pfad("aus"), {.formate = {"eml"}}),
        SerienbriefFehler);
    // The same folder was passed to each refused call above, so one check at the end covers them
    // all.
    EXPECT_FALSE(QDir(ordner.pfad("aus")).exists());
}

TEST(Serienbrief, DateinamenBleibenImOrdnerUndKollidierenNicht) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    std::vector<std::int64_t> ids;
    // The numbers include a path that climbs upwards, characters unfit for file names, two that
    // differ only in case, and an empty one. After cleaning, several of them may come out alike.
    for (const char* nummer : {"../../ausbruch", "A/1", "A_1", "a_1", "A?1", "", "7"})
        ids.push_back(person(*conn, {.nummer = QString::fromUtf8(nummer)}));
    // A second member numbered "7" makes eight, with two numbers that are identical from the
    // start.
    ids.push_back(person(*conn, {.nummer = "7"}));
    const QString aus = ordner.pfad("aus");
    const auto e = serienbrief_erzeugen(*conn, ids, "Info", "T", aus, {.formate = {"txt"}});
    EXPECT_EQ(e.anzahl, 8);
    EXPECT_EQ(e.dateien.size(), 8);
    // The set drops repeated paths, so a size of 8 proves that no two members share a file.
    EXPECT_EQ(QSet<QString>(e.dateien.begin(), e.dateien.end()).size(), 8);
    for (const QString& d : e.dateien)
        EXPECT_EQ(QFileInfo(d).absolutePath(), aus) << d.toStdString();
    EXPECT_EQ(dateien_im(aus).size(), 8);
    // dateien_im ignores subfolders, so the output folder itself does not count and an escaped
    // file would show up here.
    EXPECT_EQ(dateien_im(ordner.pfad()), QStringList());
    // Case-folded names differ as well (Windows, macOS).
    QSet<QString> klein;
    // On a file system that ignores case, "A_1" and "a_1" would be one file, and the later letter
    // would replace the earlier one.
    for (const QString& d : e.dateien) klein.insert(d.toLower());
    EXPECT_EQ(klein.size(), 8);
}

TEST(Serienbrief, FehlgeschlagenerLaufHinterlaesstNichts) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    // Member 1 comes first, so the run already has work to undo when member 2 fails.
    const auto a = person(*conn, {.nummer = "1"});
    const auto b = person(*conn, {.nummer = "2"});
    const QString aus = ordner.pfad();
    // An earlier letter of member 1 stays as it was.
    test::datei_schreiben(ordner.pfad("serienbrief_1_Info.txt"), "alt");
    // A folder where member 2's draft goes: writing it fails in the middle of the run.
    const QString sperre = entwurf_pfad(ordner.pfad("serienbrief_2_Info.txt"));
    test::datei_schreiben(sperre + "/x", "x");
    EXPECT_THROW(serienbrief_erzeugen(*conn, {a, b}, "Info", "T", aus, {.formate = {"txt"}}),
                 DateiFehler);
    // The listing covers files and not folders, so the blocking folder is left out. A remaining
    // draft of member 1 would appear next to the old letter.
    EXPECT_EQ(dateien_im(aus), QStringList{"serienbrief_1_Info.txt"});
    EXPECT_EQ(test::datei_lesen(ordner.pfad("serienbrief_1_Info.txt")), "alt");
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM kommunikation"), 0);
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM audit_log WHERE aktion = 'serienbrief_erzeugt'"),
              0);
    // The notes about files waiting for their final name must disappear with the failed run, or a
    // later start would find work that no longer exists.
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM ausstehende_dateien"), 0);
}

// A letter on disk without its log row could be sent twice: the letters take their names only
// after the run's rows are committed, and a crash in between leaves notes for the next start.
TEST(Serienbrief, BriefeErscheinenErstNachDemCommit) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    const auto a = person(*conn, {.nummer = "1", .email = "erika@example.org"});
    const auto b = person(*conn, {.vorname = "Max", .nummer = "2"});
    // Created after the members, because person() commits as well and those commits would
    // otherwise be observed first.
    test::CommitBeobachter beobachter(*conn, ordner.pfad());
    const auto e = serienbrief_erzeugen(*conn, {a, b}, "Info", "T", ordner.pfad(),
                                        {.formate = {"pdf", "txt", "eml", "sammel_pdf"}});
    // Without an observed commit, front() on the next line would have no element, so this check is
    // fatal.
    ASSERT_FALSE(beobachter.beim_commit().empty());
    EXPECT_EQ(beobachter.beim_commit().front(), QStringList());
    // Three files for member 1, PDF and text for member 2, who has no address, and one combined
    // PDF make six.
    EXPECT_EQ(e.dateien.size(), 6);
    EXPECT_EQ(dateien_im(ordner.pfad()).size(), 6);
    for (const QString& d : e.dateien) EXPECT_TRUE(QFileInfo(d).isFile()) << d.toStdString();
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM kommunikation"), 2);
    // Once the files carry their final names, the notes kept for a restart are gone.
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM ausstehende_dateien"), 0);
}

// Two members must never share a file (the second would replace the first's letter), and a letter
// a log row names is never written over: its name goes to the next free "-2", "-3".
TEST(Serienbrief, NamenSindEindeutigUndProtokollierteBriefeBleiben) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    const auto ohne = person(*conn, {.vorname = "Ohne"});
    // A member without a number is filed under "id" plus the database id. This member's number is
    // exactly that text, so both ask for the same file name.
    const auto mit = person(*conn, {.vorname = "Mit", .nummer = QStringLiteral("id%1").arg(ohne)});
    const QString aus = ordner.pfad();
    // The numbered member is passed first and therefore gets the plain name, as checked further
    // down; the other has to move aside.
    const auto e = serienbrief_erzeugen(*conn, {mit, ohne}, "Beitrag 2026", "{vorname}", aus,
                                        {.formate = {"txt"}});
    ASSERT_EQ(e.dateien.size(), 2);
    EXPECT_NE(e.dateien[0], e.dateien[1]);
    EXPECT_TRUE(test::datei_lesen(e.dateien[0]).endsWith("\n\nMit\n"));
    EXPECT_TRUE(test::datei_lesen(e.dateien[1]).endsWith("\n\nOhne\n"));

    // A subject that cleans to the same name, a run without log rows and a file of a stranger:
    // nothing already there is replaced.
    const QString stamm = aus + QStringLiteral("/serienbrief_id%1_Beitrag_2026").arg(ohne);
    EXPECT_EQ(e.dateien[0], stamm + ".txt");
    // Occupies "-3" with a file no log row mentions. The second run takes the free "-2"; the third
    // finds "-2" and "-3" in use and goes to "-4".
    test::datei_schreiben(stamm + "-3.txt", "fremd");
    // The colon is dropped from the file name, so "Beitrag: 2026" and "Beitrag 2026" compete for
    // the same one.
    const auto zweiter = serienbrief_erzeugen(*conn, {mit}, "Beitrag: 2026", "{vorname} 2", aus,
                                              {.formate = {"txt"}});
    // With logging switched off the run writes its file but adds no row. The log therefore holds
    // three entries: two from the first run and one from the second.
    const auto dritter = serienbrief_erzeugen(*conn, {mit}, "Beitrag 2026", "{vorname} 3", aus,
                                              {.formate = {"txt"}, .protokollieren = false});
    EXPECT_EQ(zweiter.dateien, QStringList{stamm + "-2.txt"});
    EXPECT_EQ(dritter.dateien, QStringList{stamm + "-4.txt"});
    EXPECT_EQ(test::datei_lesen(stamm + "-3.txt"), "fremd");
    const auto log = conn->alle("SELECT betreff, datei_pfad FROM kommunikation ORDER BY id");
    ASSERT_EQ(log.size(), 3u);
    // Follows each row to its file and looks for that row's own subject. A letter overwritten by a
    // later run with another subject would be caught here.
    for (const Zeile& z : log) {
        const QByteArray text = test::datei_lesen(z.text("datei_pfad"));
        EXPECT_TRUE(text.contains(QByteArray("Betreff: " + z.text("betreff").toUtf8() + "\n")))
            << text.toStdString();
    }
    EXPECT_TRUE(test::datei_lesen(dritter.dateien[0]).endsWith("Mit 3\n"));
    // Two files from the first run, one each from the second and third, and the file placed by
    // hand.
    EXPECT_EQ(dateien_im(aus).size(), 5);
}

TEST(Serienbrief, AbbruchHinterlaesstNichts) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(person(*conn, {.nummer = QString::number(i)}));
    std::vector<long long> gemeldet;
    // The callback receives the number done and the total, and returning false cancels the run.
    // Here it agrees after the first member and stops after the second.
    const auto e = serienbrief_erzeugen(*conn, ids, "Info", "T", ordner.pfad(),
                                        {.formate = {"pdf", "txt", "sammel_pdf"},
                                         .fortschritt = [&](long long erledigt, long long gesamt) {
                                             EXPECT_EQ(gesamt, 3);
                                             gemeldet.push_back(erledigt);
                                             return erledigt < 2;
                                         }});
    // Cancelling is reported in the result and not by an exception.
    EXPECT_TRUE(e.abgebrochen);
    // No call with 3 follows, so the run stopped at once and did not go on to the last member.
    EXPECT_EQ(gemeldet, (std::vector<long long>{1, 2}));
    // Even the letters finished before the cancellation are removed, and neither log nor audit
    // rows remain.
    EXPECT_EQ(dateien_im(ordner.pfad()), QStringList());
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM kommunikation"), 0);
    EXPECT_EQ(zeilen(*conn, "SELECT count(*) FROM audit_log WHERE aktion = 'serienbrief_erzeugt'"),
              0);
}

// --- E-mail files

TEST(Serienbrief, UnzulaessigeAdressenUndNamenUeberspringen) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    verein(*conn, QStringLiteral("info@tv-murnfeld.de"));
    // One address per member is accepted, without a display name or line break. Line breaks appear
    // as a single blank in the messages, so each stays on one line. An empty address counts as
    // missing, whereas blanks alone count as invalid. Umlauts are refused before the "@" but
    // accepted in the domain. The last case also has blanks around the address and a comma in the
    // name.
    const struct {
        Person p;
        const char* meldung;  // empty: the message file is written
    } faelle[] = {
        {{.nummer = "1", .email = "erika@example.org\nBcc: fremd@example.org"},
         "Mitglied 1 (Erika Muster): E-Mail-Adresse 'erika@example.org Bcc: fremd@example.org' "
         "ist ungueltig - .eml uebersprungen."},
        {{.nummer = "2", .email = "a@example.org, b@example.org"},
         "Mitglied 2 (Erika Muster): E-Mail-Adresse 'a@example.org, b@example.org' ist ungueltig "
         "- .eml uebersprungen."},
        {{.nummer = "3", .email = "   "},
         "Mitglied 3 (Erika Muster): E-Mail-Adresse '   ' ist ungueltig - .eml uebersprungen."},
        {{.nummer = "4", .email = "jürgen@example.org"},
         "Mitglied 4 (Erika Muster): E-Mail-Adresse 'jürgen@example.org' ist ungueltig - .eml "
         "uebersprungen."},
        {{.nummer = "5", .email = "Erika <erika@example.org>"},
         "Mitglied 5 (Erika Muster): E-Mail-Adresse 'Erika <erika@example.org>' ist ungueltig - "
         ".eml uebersprungen."},
        {{.vorname = "Erika\r\nBcc: fremd@example.org", .nummer = "6", .email = "e@example.org"},
         "Mitglied 6 (Erika Bcc: fremd@example.org Muster): Zeilenumbruch im Namen - .eml "
         "uebersprungen."},
        {{.nummer = "7", .email = ""}, "Mitglied 7: keine E-Mail-Adresse - .eml uebersprungen."},
        {{.nachname = "Muster, Erika", .nummer = "8", .email = " erika@müller.de "}, ""},
    };
    std::vector<std::int64_t> ids;
    QStringList erwartet;
    for (const auto& f : faelle) {
        ids.push_back(person(*conn, f.p));
        // An empty message marks the case that must succeed, so nothing is expected among the
        // skipped ones.
        if (*f.meldung) erwartet << QString::fromUtf8(f.meldung);
    }
    const auto e =
        serienbrief_erzeugen(*conn, ids, "Info", "T", ordner.pfad(), {.formate = {"eml"}});
    EXPECT_EQ(e.uebersprungen, erwartet);
    ASSERT_EQ(e.dateien.size(), 1);
    EXPECT_EQ(e.anzahl, 1);
    const auto m = eml_mit_python(e.dateien[0]);
    EXPECT_EQ(texte(m["defekte"]), QStringList());
    // The surrounding blanks are gone and the domain is in its ASCII form (Punycode), so the
    // header needs no characters beyond ASCII.
    EXPECT_EQ(texte(m["an"]), QStringList{"erika@xn--mller-kva.de"});
    // An unquoted comma would split the recipient into two addresses. One name containing the
    // comma shows that it was quoted.
    EXPECT_EQ(texte(m["an_namen"]), QStringList{"Erika Muster, Erika"});
}

TEST(Serienbrief, EmlKodierungenMitPythonGelesen) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    verein(*conn, QStringLiteral("info@tv-murnfeld.de"));
    // 30 letters plus 20 times " Wort" make 130 characters on one line, too long for 7bit. The
    // umlaut text below has 120 characters but 240 bytes in UTF-8.
    const QString lang_ascii = QString(30, 'a') + QString(" Wort").repeated(20);
    const QString lang_umlaut = QString("äöüß").repeated(30);
    // The subjects and names are ones that suffer easily in headers: text that already looks like
    // an encoded word, blanks at the edges or doubled, quotes, backslashes and brackets, and
    // lengths that need folding. The parser must return them unchanged. The last column follows
    // from the longest line and from whether the body has non-ASCII characters.
    const struct {
        QString betreff;
        Person p;
        QString vorlage;
        const char* kodierung;
    } faelle[] = {
        {"Einladung", {.email = "erika@example.org"}, "Hallo {vorname}", "7bit"},
        {"Übung & Spaß im März",
         {.vorname = "Jürgen", .nachname = "Groß", .email = "j.gross@example.org"},
         "Grüße, {vorname}",
         "8bit"},
        {"=?utf-8?q?Gewinn?=", {.email = "erika@example.org"}, lang_ascii, "quoted-printable"},
        {"  zwei Blanke vorn und hinten  ",
         {.email = "erika@example.org"},
         "Hallo\n" + lang_umlaut + "\nEnde",
         "base64"},
        {"Sehr langer Betreff mit Umlauten: " +
             QString("Mitgliederversammlung Übersicht ").repeated(4),
         {.vorname = "Zoë Änne-Marie", .nachname = "Ölschläger-Großmann", .email = "z@example.org"},
         "{briefanrede}\n\n" + lang_ascii.left(78),
         "8bit"},
        {"=?iso-8859-1?b?SGFsbG8=?= und mehr", {.email = "erika@example.org"}, "x", "7bit"},
        {"Ein langer Betreff ohne Umlaute," + QString(" aber mit  vielen Worten").repeated(5),
         {.vorname = "Erika \"Eri\" \\", .nachname = "O'Neil (e.V.)", .email = "eri@example.org"},
         "x",
         "7bit"},
        {"Name wie ein kodiertes Wort",
         {.vorname = "=?utf-8?q?Bob?=", .email = "b@example.org"},
         "x",
         "7bit"},
        // A word longer than a header line (a link) is folded as well.
        {"Unterlagen: https://www.tv-murnfeld.de/mitgliederversammlung-2026/"
         "einladung-und-tagesordnung.pdf",
         {.email = "erika@example.org"},
         "x",
         "7bit"},
        // A tab is space, not a line break.
        {"Plan\tund Termine", {.email = "erika@example.org"}, "x", "7bit"},
        {"Übung\tim März", {.email = "erika@example.org"}, "x", "7bit"},
    };
    int nr = 0;
    for (const auto& f : faelle) {
        // The table is constant, so the case is copied before it gets its own number. Different
        // numbers keep the file names apart.
        Person p = f.p;
        p.nummer = QString::number(++nr);
        const auto id = person(*conn, p);
        const auto e = serienbrief_erzeugen(*conn, {id}, f.betreff, f.vorlage, ordner.pfad(),
                                            {.formate = {"eml"}});
        ASSERT_EQ(e.dateien.size(), 1);
        const QByteArray roh = test::datei_lesen(e.dateien[0]);
        const auto m = eml_mit_python(e.dateien[0]);
        SCOPED_TRACE(f.betreff.toStdString());
        EXPECT_EQ(texte(m["defekte"]), QStringList());
        // Checks the order of the headers as well. A header smuggled in or written twice would
        // lengthen this list.
        EXPECT_EQ(texte(m["koepfe"]),
                  (QStringList{"From", "To", "Subject", "Date", "X-Kolmbar", "Content-Type",
                               "Content-Transfer-Encoding", "MIME-Version"}));
        EXPECT_EQ(m["betreff"].toString(), f.betreff);
        EXPECT_EQ(texte(m["an"]), QStringList{*p.email});
        EXPECT_EQ(texte(m["an_namen"]), QStringList{p.vorname + " " + p.nachname})
            << roh.toStdString();
        EXPECT_EQ(m["von"].toString(), "info@tv-murnfeld.de");
        EXPECT_EQ(m["von_name"].toString(), "Turnverein Murnfeld Süd e.V.");
        EXPECT_TRUE(m["datum_ok"].toBool());
        EXPECT_EQ(m["kodierung"].toString(), f.kodierung);
        const Werte w = platzhalter_werte(*conn, mitglied(*conn, id));
        // The expected text is built with the same filling function as the letter, so this
        // comparison tests encoding and decoding and not the placeholders.
        EXPECT_EQ(m["text"].toString(), text_fuellen(f.vorlage, w) + '\n');

        // Raw form: line feeds only, headers folded, the address itself never an encoded word.
        EXPECT_FALSE(roh.contains('\r'));
        // The first blank line ends the headers. The cut removes the line feed after the last one,
        // which is why MIME-Version is checked with endsWith.
        const QByteArray kopf = roh.left(roh.indexOf("\n\n"));
        for (const QByteArray& zeile : kopf.split('\n')) {
            EXPECT_LE(zeile.size(), 78) << zeile.toStdString();
            // char may be signed, in which case bytes from 0x80 up would be negative and pass the
            // comparison without the cast.
            for (char c : zeile) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
        }
        EXPECT_TRUE(kopf.contains(QByteArray("<" + p.email->toUtf8() + ">"))) << kopf.toStdString();
        EXPECT_TRUE(kopf.contains("\nX-Kolmbar: Serienbrief-Entwurf - nicht versendet\n"));
        EXPECT_TRUE(kopf.contains("\nContent-Type: text/plain; charset=\"utf-8\"\n"));
        EXPECT_TRUE(kopf.endsWith("\nMIME-Version: 1.0"));
    }
}

// The sender is the placeholder verein_email, so an extra field of that name overrides the
// master data as it does in the text; an empty one leaves the fixed fallback.
TEST(Serienbrief, AbsenderIstDerPlatzhalterNachExtrafeldern) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    verein(*conn, QStringLiteral("info@tv-murnfeld.de"));
    const auto a = person(*conn, {.email = "erika@example.org"});
    // No extra field leaves the master data in force, a filled one replaces it, and an empty one
    // leads to the fallback instead of to the master data.
    const struct {
        Werte extra;
        const char* von;
    } faelle[] = {
        {{}, "info@tv-murnfeld.de"},
        {{{"verein_email", "kasse@tv-murnfeld.de"}}, "kasse@tv-murnfeld.de"},
        {{{"verein_email", ""}}, "verein@example.invalid"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.von);
        // The three runs use the same member, subject and folder, so later files receive a
        // different name. The path is therefore taken from the result.
        const auto e = serienbrief_erzeugen(*conn, {a}, "Info", "Von {verein_email}", ordner.pfad(),
                                            {.formate = {"eml"}, .extra_felder = f.extra});
        ASSERT_EQ(e.dateien.size(), 1);
        const auto m = eml_mit_python(e.dateien[0]);
        EXPECT_EQ(m["von"].toString(), f.von);
    }
    try {
        // An overriding address is validated like the stored one, and an invalid one refuses the
        // whole run.
        serienbrief_erzeugen(*conn, {a}, "Info", "T", ordner.pfad(),
                             {.formate = {"eml"}, .extra_felder = {{"verein_email", "kein Name"}}});
        ADD_FAILURE() << "ungueltiger Absender angenommen";
    } catch (const SerienbriefFehler& e) {
        EXPECT_EQ(e.nachricht(), "Die E-Mail-Adresse des Vereins ist ungueltig: 'kein Name'");
    }
}

TEST(Serienbrief, Transferkodierung) {
    // The limit is 78 bytes per line without the line feed. "ä" takes two bytes: 39 of them make
    // 78 and stay 8bit, 40 make 80 and need base64. In the last case the long line rules out 7bit
    // and 8bit, but the ten lines sampled for the choice between quoted-printable and base64 are
    // pure ASCII, so quoted-printable wins.
    const struct {
        QByteArray koerper;
        const char* erwartet;
    } faelle[] = {
        {"kurz\n", "7bit"},
        {QByteArray(78, 'x') + '\n', "7bit"},
        {QByteArray(79, 'x') + '\n', "quoted-printable"},
        {"\xc3\xa4\n", "8bit"},
        {QByteArray("\xc3\xa4").repeated(39) + '\n', "8bit"},
        {QByteArray("\xc3\xa4").repeated(40) + '\n', "base64"},
        // Only the first ten lines are the sample.
        {QByteArray("kurz\n").repeated(10) + QByteArray("\xc3\xa4").repeated(50) + '\n',
         "quoted-printable"},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(eml::transferkodierung(f.koerper), f.erwartet) << f.koerper.toStdString();
}

/*
 * Checks the export of a club's public data to a folder, which yields one JSON file and copies of
 * the chosen documents under cleaned names. The export tests open a database and a temporary
 * folder, call website_export and look at the names and contents on disk, often at the audit log
 * too. Where dates matter, a fixed moment is passed in, so results don't depend on the day of the
 * run. Other tests put obstacles in the target and expect the previous export to stay as it was,
 * with no audit entry. Name cleaning and the stored document list are tested without an export.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/website/veranstaltungen.h"
#include "kolmbar/website/websiteexport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::website;

namespace {

// Today for the exports: an event on 05.07.2026 is past, while one on 06.07.2026 still counts as
// current, even at 08:00, before this time of day.
const QDateTime ZEITPUNKT(QDate(2026, 7, 6), QTime(10, 15, 30));

// Validates the file against the contract's schema with Python's jsonschema, a reader outside
// the program. Empty when valid, else the validator's complaint.
QString schemafehler(const QString& pfad) {
    // With -c, argv[1] and argv[2] are the first arguments after the script. validate raises on a
    // violation, so Python ends with a non-zero exit code and its traceback on stderr becomes the
    // return value.
    static const char* skript =
        "import json, sys, jsonschema\n"
        "schema = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "daten = json.load(open(sys.argv[2], encoding='utf-8'))\n"
        "jsonschema.validate(daten, schema, cls=jsonschema.Draft202012Validator)\n";
    const QString schema =
        test::testdatei(QStringLiteral("../../resources/website-daten-v1.schema.json"));
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"), QString::fromLatin1(skript), schema, pfad});
    // False both when python3 can't be started and when it runs longer than 20 seconds; there is
    // no exit code to read in either case.
    if (!p.waitForFinished(20000)) return QStringLiteral("python3 laeuft nicht");
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

// Hidden files and folders are listed too, so a leftover draft breaks the exact comparisons in the
// tests. Sorting by name makes the order predictable.
QStringList inhalt(const QString& ordner) {
    return QDir(ordner).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Name);
}

// Stays 0 after a failed export: the record must not outlive the files it describes.
std::int64_t exporte(Verbindung& conn) {
    return conn.wert("SELECT count(*) FROM audit_log WHERE aktion = 'website_export'").toLongLong();
}

}  // namespace

TEST(Websiteexport, DateinamenBereinigen) {
    // Runs of other characters shrink to one underscore, and underscores next to a dot or at the
    // ends go: "Beitragsordnung 2026 (neu).PDF" gives "neu_.pdf" at its end, then "neu.pdf".
    // Umlauts are spelled out, é is dropped, and a name with nothing left becomes "datei". Slashes
    // count as other characters too, so no result holds a path.
    const std::pair<const char*, const char*> faelle[] = {
        {"Satzung.pdf", "satzung.pdf"},
        {"Beitragsordnung 2026 (neu).PDF", "beitragsordnung_2026_neu.pdf"},
        {"Über uns", "ueber_uns"},
        {"Café Übersicht.PDF", "caf_uebersicht.pdf"},
        {"..hidden", "hidden"},
        {"§§§", "datei"},
        {"", "datei"},
        {"  Straße ÄÖÜ.txt ", "strasse_aeoeue.txt"},
        {"a  __ b", "a_b"},
        {"bild _.png", "bild.png"},
        {"-_.Antrag-2026_.", "antrag-2026"},
        {"../../etc/passwd", "etc_passwd"},
        {"a/b\\c.pdf", "a_b_c.pdf"},
    };
    for (const auto& [name, erwartet] : faelle)
        EXPECT_EQ(dateiname_bereinigen(QString::fromUtf8(name)), erwartet) << name;
}

TEST(Websiteexport, DateiGleichtDerVorlageUndDemSchema) {
    auto conn = test::frische_db();
    test::TempOrdner tmp;
    stammdaten_speichern(*conn, {{"name", "Turnverein Mürnfeld e.V."}});
    // Of these three events the first lies a day before ZEITPUNKT and is left out, hence the count
    // of 2 in the audit details. Dates are accepted in German and ISO form.
    termin_anlegen(*conn, "05.07.2026", "19:00", "Gestern");
    termin_anlegen(*conn, "2026-08-01", "14:00", "Sommerfest", "Festwiese", "Anmeldung bis 20.07.");
    termin_anlegen(*conn, "06.07.2026", "18:30", "Heute \"Training\"");
    news_anlegen(*conn, "6. Juli 2026", "Verein", "Neuer Vorstand",
                 "Zeile 1\nZeile 2 mit <b>Zeichen</b> & Co.");
    news_anlegen(*conn, "1. Januar 2020", "", "Rückblick");

    const QString quellen = tmp.pfad("quellen");
    // Three sources clean to satzung.pdf, one differing only in case. The one-letter contents show
    // which copy got which name: the first in the list keeps it, the next get _2 and _3. Without
    // an extension the number goes at the very end, as in ueber_uns_2.
    test::datei_schreiben(quellen + "/a/Satzung.pdf", "A");
    test::datei_schreiben(quellen + "/b/satzung.pdf", "B");
    test::datei_schreiben(quellen + "/c/SATZUNG.pdf", "C");
    test::datei_schreiben(quellen + "/Beitragsordnung 2026 (neu).PDF", "BO");
    test::datei_schreiben(quellen + "/a/Über uns", "U1");
    test::datei_schreiben(quellen + "/b/Über uns", "U2");
    // Narrow rights on the source, so that the copy can be seen to take them over.
    QFile::setPermissions(quellen + "/b/satzung.pdf", QFile::ReadOwner | QFile::WriteOwner);
    const QDateTime alt(QDate(2020, 3, 4), QTime(5, 6, 7));
    {
        // setFileTime needs an open file. ReadWrite keeps the content, where WriteOnly alone would
        // truncate it, and the block closes the file before the export reads it.
        QFile f(quellen + "/a/Satzung.pdf");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(alt, QFileDevice::FileModificationTime);
    }

    // Designated initialisers must follow the order in which the fields are declared. Those left
    // out keep their defaults, so past events are not exported here.
    ExportOptionen opt{
        .dokumente = {{.pfad = quellen + "/a/Satzung.pdf",
                       .titel = " Satzung ",
                       .kategorie = " Verein "},
                      // The date is the document's own text, not checked as a date.
                      {.pfad = quellen + "/b/satzung.pdf", .stand = "Entwurf"},
                      {.pfad = quellen + "/c/SATZUNG.pdf", .titel = "  ", .stand = "01.02.2026"},
                      {.pfad = quellen + "/Beitragsordnung 2026 (neu).PDF", .stand = "Januar 2026"},
                      {.pfad = quellen + "/a/Über uns", .kategorie = "Info", .stand = "  "},
                      {.pfad = quellen + "/b/Über uns"}},
        .zeitpunkt = ZEITPUNKT};
    const QString ziel = tmp.pfad("web/neu");
    // A file of an earlier export under a name this export gives out is replaced.
    test::datei_schreiben(ziel + "/dokumente/satzung.pdf", "alt");
    const QString pfad = website_export(*conn, ziel, opt);

    EXPECT_EQ(pfad, QDir(ziel).filePath("vereins-website-daten.json"));
    // Compared byte for byte, which works only with a fixed time and without any path of the
    // temporary folder in the file, as that folder changes from run to run.
    EXPECT_EQ(test::datei_lesen(pfad),
              test::datei_lesen(test::testdatei("website/vereins-website-daten.json")));
    EXPECT_EQ(schemafehler(pfad), "");

    // The complete list also shows that the older satzung.pdf was replaced, not avoided by moving
    // on to a higher number.
    EXPECT_EQ(inhalt(ziel + "/dokumente"),
              QStringList({"beitragsordnung_2026_neu.pdf", "satzung.pdf", "satzung_2.pdf",
                           "satzung_3.pdf", "ueber_uns", "ueber_uns_2"}));
    const std::pair<const char*, const char*> kopien[] = {
        {"satzung.pdf", "A"}, {"satzung_2.pdf", "B"}, {"satzung_3.pdf", "C"},
        {"ueber_uns", "U1"},  {"ueber_uns_2", "U2"},  {"beitragsordnung_2026_neu.pdf", "BO"}};
    for (const auto& [name, daten] : kopien)
        EXPECT_EQ(test::datei_lesen(ziel + "/dokumente/" + name), daten) << name;
    EXPECT_EQ(QFileInfo(ziel + "/dokumente/satzung.pdf").lastModified(), alt);
    EXPECT_EQ(QFile::permissions(ziel + "/dokumente/satzung_2.pdf"),
              QFile::permissions(quellen + "/b/satzung.pdf"));
    // Equality alone would also hold if the source had kept wider rights; this shows that the
    // restriction really applied.
    EXPECT_FALSE(QFile::permissions(ziel + "/dokumente/satzung_2.pdf") & QFile::ReadOther);

    const auto z = *conn->eine(
        "SELECT tabelle, datensatz_id, details FROM audit_log WHERE aktion = 'website_export'");
    // An export concerns no single record, so table and id stay null and the details carry
    // everything.
    EXPECT_TRUE(z.ist_null("tabelle"));
    EXPECT_TRUE(z.ist_null("datensatz_id"));
    EXPECT_EQ(
        z.text("details"),
        QString("{\"ziel\": \"%1\", \"termine\": 2, \"news\": 2, \"dokumente\": 6}").arg(pfad));
}

TEST(Websiteexport, OhneStammdatenUndDokumenteUndMitVergangenen) {
    auto conn = test::frische_db();
    test::TempOrdner tmp;
    termin_anlegen(*conn, "05.07.2026", "19:00", "Gestern", "", "geheim");
    termin_anlegen(*conn, "06.07.2026", "08:00", "Heute");

    const QString pfad = website_export(*conn, tmp.pfad("a"), {.zeitpunkt = ZEITPUNKT});
    const QString text = QString::fromUtf8(test::datei_lesen(pfad));
    // Without master data the club is still written, with an empty name, and the document list is
    // an empty array; neither key may be missing.
    EXPECT_TRUE(text.contains("\"verein\": {\n    \"name\": \"\"\n  }"));
    EXPECT_TRUE(text.endsWith("\"dokumente\": []\n}"));
    EXPECT_FALSE(text.contains("Gestern"));
    EXPECT_TRUE(text.contains("\"datum\": \"06.07.2026\""));
    EXPECT_TRUE(QFileInfo(tmp.pfad("a/dokumente")).isDir());
    EXPECT_EQ(schemafehler(pfad), "");

    const QString alle = QString::fromUtf8(test::datei_lesen(
        website_export(*conn, tmp.pfad("b"), {.auch_vergangene = true, .zeitpunkt = ZEITPUNKT})));
    // indexOf gives -1 for a missing text, which would pass as "before"; the next check rules that
    // out.
    EXPECT_LT(alle.indexOf("Gestern"), alle.indexOf("Heute"));
    EXPECT_GE(alle.indexOf("Gestern"), 0);
    // The last argument of the first event must stay out of the file. Only this export can show
    // it, since the one before omits the whole event.
    EXPECT_FALSE(alle.contains("geheim"));
}

TEST(Websiteexport, FehlschlagLaesstDenLetztenStandStehen) {
    auto conn = test::frische_db();
    test::TempOrdner tmp;
    const QString ziel = tmp.pfad("web");
    test::datei_schreiben(tmp.pfad("Satzung.pdf"), "neu");
    test::datei_schreiben(tmp.pfad("Formular.pdf"), "neu");
    test::datei_schreiben(ziel + "/dokumente/satzung.pdf", "alt");
    test::datei_schreiben(ziel + "/vereins-website-daten.json", "{\"alt\": true}");

    struct Fall {
        const char* name;
        std::vector<Dokument> dokumente;
        const char* meldung;  // empty: the file system's own text
        // When set, the case runs in its own folder web2, prepared by this function. The other
        // cases share ziel, which must therefore come through each of them unchanged.
        std::function<void()> vorbereiten;
    };
    const QString fehlt = tmp.pfad("fehlt.pdf");
    // In the first case a good document precedes the missing one, so a copy made too early would
    // show up. In the second the path exists but is a folder.
    const Fall faelle[] = {
        {"fehlendes Dokument",
         {{.pfad = tmp.pfad("Satzung.pdf")}, {.pfad = fehlt}},
         "Dokument nicht gefunden: ",
         {}},
        {"Ordner statt Datei", {{.pfad = tmp.pfad()}}, "Dokument nicht gefunden: ", {}},
        // The data file cannot be written: the new documents must not replace the old ones.
        {"Datendatei",
         {{.pfad = tmp.pfad("Satzung.pdf")}, {.pfad = tmp.pfad("Formular.pdf")}},
         "",
         [&] {
             // A folder under the data file's name blocks it, because a file can't be renamed over
             // a folder.
             QDir().mkpath(tmp.pfad("web2/vereins-website-daten.json"));
             test::datei_schreiben(tmp.pfad("web2/dokumente/satzung.pdf"), "alt");
         }},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const QString ordner = f.vorbereiten ? tmp.pfad("web2") : ziel;
        if (f.vorbereiten) f.vorbereiten();
        try {
            website_export(*conn, ordner, {.dokumente = f.dokumente});
            // Records the failure without leaving the test, so the state of the folder is still
            // checked below.
            ADD_FAILURE() << "kein Fehler";
        } catch (const Fehler& e) {
            // An empty prefix matches every text, so the last case checks only the type of the
            // error.
            EXPECT_TRUE(e.nachricht().startsWith(f.meldung)) << e.what();
            if (QString(f.name) == "fehlendes Dokument") {
                EXPECT_EQ(e.nachricht(), "Dokument nicht gefunden: " + fehlt);
            }
        }
        EXPECT_EQ(inhalt(ordner + "/dokumente"), QStringList({"satzung.pdf"}));
        EXPECT_EQ(test::datei_lesen(ordner + "/dokumente/satzung.pdf"), "alt");
        // The connection is shared by all cases, so an entry left by an earlier one would be
        // noticed here as well.
        EXPECT_EQ(exporte(*conn), 0);
    }
    EXPECT_EQ(test::datei_lesen(ziel + "/vereins-website-daten.json"), "{\"alt\": true}");
    EXPECT_EQ(inhalt(ziel), QStringList({"dokumente", "vereins-website-daten.json"}));
}

// A target that cannot take its file is found before the first name changes: the folder keeps
// the last export whole, not an old data file beside an already replaced document.
TEST(Websiteexport, AlleZieleWerdenVorDemErstenUmbenennenGeprueft) {
    auto conn = test::frische_db();
    test::TempOrdner tmp;
    const QString ziel = tmp.pfad("web");
    test::datei_schreiben(tmp.pfad("Satzung.pdf"), "neu");
    test::datei_schreiben(tmp.pfad("Formular.pdf"), "neu");
    test::datei_schreiben(ziel + "/dokumente/satzung.pdf", "alt");
    // Makes formular.pdf a folder with content, which no file can replace. It comes second in the
    // list, so satzung.pdf would already hold "neu" if each target were checked only at its own
    // rename.
    test::datei_schreiben(ziel + "/dokumente/formular.pdf/belegt", "x");
    test::datei_schreiben(ziel + "/vereins-website-daten.json", "{\"alt\": true}");
    EXPECT_THROW(website_export(*conn, ziel,
                                {.dokumente = {{.pfad = tmp.pfad("Satzung.pdf")},
                                               {.pfad = tmp.pfad("Formular.pdf")}}}),
                 DateiFehler);
    EXPECT_EQ(test::datei_lesen(ziel + "/dokumente/satzung.pdf"), "alt");
    EXPECT_EQ(test::datei_lesen(ziel + "/vereins-website-daten.json"), "{\"alt\": true}");
    EXPECT_EQ(inhalt(ziel + "/dokumente"), QStringList({"formular.pdf", "satzung.pdf"}));
    EXPECT_EQ(inhalt(ziel), QStringList({"dokumente", "vereins-website-daten.json"}));
    EXPECT_EQ(exporte(*conn), 0);
    // A note left here would let a later start carry out renames of an export that failed.
    EXPECT_EQ(conn->wert("SELECT count(*) FROM ausstehende_dateien").toInt(), 0);
}

// Documents and data file land like every output with a record: hidden drafts until the export's
// audit entry is committed, so that a crash leaves the old set or, after the next start, the new.
TEST(Websiteexport, DateienErscheinenErstNachDemCommit) {
    auto conn = test::frische_db();
    test::TempOrdner tmp;
    const QString ziel = tmp.pfad("web");
    test::datei_schreiben(tmp.pfad("Satzung.pdf"), "neu");
    test::datei_schreiben(ziel + "/vereins-website-daten.json", "{\"alt\": true}");
    // Must exist before the export starts, as it notes what the folder holds when a commit
    // happens.
    test::CommitBeobachter beobachter(*conn, ziel);
    const QString pfad =
        website_export(*conn, ziel, {.dokumente = {{.pfad = tmp.pfad("Satzung.pdf")}}});
    // Stops the test here if no commit was seen, since front() on an empty list is undefined.
    ASSERT_FALSE(beobachter.beim_commit().empty());
    // The document is not listed yet at the first commit, so it got its name afterwards.
    EXPECT_EQ(beobachter.beim_commit().front(), QStringList({"vereins-website-daten.json"}));
    EXPECT_NE(test::datei_lesen(pfad), "{\"alt\": true}");
    EXPECT_EQ(test::datei_lesen(ziel + "/dokumente/satzung.pdf"), "neu");
    EXPECT_EQ(inhalt(ziel + "/dokumente"), QStringList({"satzung.pdf"}));
    EXPECT_EQ(exporte(*conn), 1);
}

// The open database never receives the data file or a document, whatever its name.
TEST(Websiteexport, DieDatenbankIstKeinZiel) {
    test::TempOrdner tmp;
    test::datei_schreiben(tmp.pfad("Satzung.pdf"), "neu");
    for (const char* name : {"web/vereins-website-daten.json", "web/dokumente/satzung.pdf"}) {
        SCOPED_TRACE(name);
        const QString db = tmp.pfad(name);
        // SQLite creates the database file but not the folders above it.
        QDir().mkpath(QFileInfo(db).absolutePath());
        auto conn = verbinden(db);
        EXPECT_THROW(website_export(*conn, tmp.pfad("web"),
                                    {.dokumente = {{.pfad = tmp.pfad("Satzung.pdf")}}}),
                     DateiFehler);
        EXPECT_EQ(conn->wert("PRAGMA integrity_check").toString(), "ok");
        EXPECT_EQ(exporte(*conn), 0);
        // An open handle could go on reading the old file even if another had taken its name.
        // Opening it again checks what now lies under that name.
        conn.reset();
        conn = verbinden(db);
        EXPECT_EQ(conn->wert("PRAGMA integrity_check").toString(), "ok");
        // Closed before the folder is deleted, so that the second name starts without the first
        // database in the way.
        conn.reset();
        QDir(tmp.pfad("web")).removeRecursively();
    }
}

TEST(Websiteexport, DokumentImZielordnerBleibtErhalten) {
    auto conn = test::frische_db();
    test::TempOrdner tmp;
    const QString ziel = tmp.pfad("web");
    // Source and target at once: cleaned, its name gives the very path it already has.
    const QString drin = ziel + "/dokumente/satzung.pdf";
    test::datei_schreiben(drin, "Satzung im Ordner");
    test::datei_schreiben(tmp.pfad("Satzung.pdf"), "andere");

    // Alone: copied onto itself, the file keeps its content.
    website_export(*conn, ziel, {.dokumente = {{.pfad = drin}}, .zeitpunkt = ZEITPUNKT});
    EXPECT_EQ(test::datei_lesen(drin), "Satzung im Ordner");

    // After another document of the same cleaned name it still keeps its name, so the stored
    // list that points at it stays right; the other one moves aside.
    const QString pfad = website_export(
        *conn, ziel,
        {.dokumente = {{.pfad = tmp.pfad("Satzung.pdf")}, {.pfad = drin, .titel = "Im Ordner"}},
         .zeitpunkt = ZEITPUNKT});
    EXPECT_EQ(test::datei_lesen(drin), "Satzung im Ordner");
    EXPECT_EQ(test::datei_lesen(ziel + "/dokumente/satzung_2.pdf"), "andere");
    const QString text = QString::fromUtf8(test::datei_lesen(pfad));
    // The entries keep the order of the list, even though the first one got the higher number.
    EXPECT_LT(text.indexOf("dokumente/satzung_2.pdf"), text.indexOf("\"Im Ordner\""));
    EXPECT_EQ(schemafehler(pfad), "");
}

TEST(Websiteexport, DokumentlisteUeberlebtDenNeustart) {
    test::TempOrdner tmp;
    const QString db = tmp.pfad("verein.db");
    const std::vector<Dokument> liste = {
        {.pfad = "/daten/Satzung.pdf", .titel = "Satzung", .kategorie = "", .stand = "01.02.2026"},
        {.pfad = "/daten/Über uns", .titel = "Über \"uns\""}};
    {
        // A list never saved reads as empty, not as an error. The block closes this connection, so
        // the next one has to read the list from the file.
        auto conn = verbinden(db);
        EXPECT_TRUE(dokumentliste_lesen(*conn).empty());
        dokumentliste_speichern(*conn, liste);
    }
    auto conn = verbinden(db);
    EXPECT_EQ(dokumentliste_lesen(*conn), liste);
    // Saving replaces the whole list: an empty one clears the two entries.
    dokumentliste_speichern(*conn, {});
    EXPECT_TRUE(dokumentliste_lesen(*conn).empty());
}

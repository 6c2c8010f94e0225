/*
 * Checks the archive exported for auditors from both ends: what the program writes into it and
 * what the Python script packed with it finds there. A sample book is exported, the archive is
 * unpacked by Python, and the script runs as a process of its own; its exit code and output lines
 * are then compared with the program's results. In one test the database is changed before the
 * export, in another the exported files afterwards, so the script is tried on breaks carried over
 * and on breaks made later. Running the tests needs python3 on the path.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/csv.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/kasse/kassenpruefung.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::kasse;

namespace {

// A book with what the hash has to survive: umlauts, the CSV's separator and quotes, a line
// break, text a spreadsheet takes for a formula, reversals, both accounts, a category, a VAT rate.
std::unique_ptr<Verbindung> buch(const QString& pfad, int weitere = 0) {
    // Receipts 1 to 4 are always the same: 3000 into cash, 145 out of cash, 5000 into the bank,
    // and the reversal of 2. Tests rely on this, for instance on the reversal being the newest row
    // when weitere is 0.
    auto conn = test::geteilt_verbinden(pfad);
    buchen(*conn, "2026-01-05", u"Beitrag Jürgen Müßig; \"bar\""_qs, 3000, Richtung::einnahme,
           {.kategorie = QString("Beitraege")});
    buchen(*conn, "2026-01-07", "Porto\r\nBriefmarken", 145, Richtung::ausgabe,
           {.ust_satz_prozent = 7.0});
    buchen(*conn, "2026-01-09", "=SUMME(A1:A9)", 5000, Richtung::einnahme, {.konto = Konto::bank});
    stornieren(*conn, 2, "2026-01-10");
    // The extra rows take receipts 5 to 4 + weitere, with amounts from 100 cents upwards; weitere
    // = 80 gives a book of 84 bookings.
    for (int i = 0; i < weitere; ++i)
        buchen(*conn, "2026-02-01", QString("Getränkeverkauf Heimspiel %1").arg(i + 1), 100 + i,
               Richtung::einnahme, {.ust_satz_prozent = 19.0});
    return conn;
}

using test::manipulieren;

// Exit code and non-empty output lines of one run of the script. The code stays at -1 if the
// process did not finish, which matches neither the 0 for a book in order nor the 1 for findings.
struct Skriptlauf {
    int code = -1;
    QStringList zeilen;
    // Receipt numbers of the BRUCH findings, as kette_pruefen lists them.
    std::vector<std::int64_t> brueche() const {
        // Keeps the order of the output, so the list can be compared directly with the vector from
        // kette_pruefen.
        std::vector<std::int64_t> nummern;
        static const QRegularExpression muster("^BRUCH Beleg (\\d+) ");
        for (const QString& z : zeilen)
            if (auto m = muster.match(z); m.hasMatch())
                nummern.push_back(m.captured(1).toLongLong());
        return nummern;
    }
    QStringList befunde(const QString& art) const {
        // The caret ties the word to the start of the line, so a finding that merely mentions it
        // further on is not counted.
        return zeilen.filter(QRegularExpression("^" + art));
    }
};

// The archive unpacked by Python's zipfile into `ordner`; the folder that holds the files.
QString entpacken(const QString& zip, const QString& ordner) {
    QProcess p;
    p.start("python3", {"-m", "zipfile", "-e", zip, ordner});
    EXPECT_TRUE(p.waitForFinished(20000) && p.exitCode() == 0)
        << p.readAllStandardError().toStdString();
    // The archive must hold one folder named like itself: k.zip unpacked into aus gives aus/k.
    return QDir(ordner).filePath(QFileInfo(zip).completeBaseName());
}

Skriptlauf skript(const QString& ordner, const QStringList& zusatz = {}) {
    QProcess p;
    // Starts the script that came out of the archive, so the copy the auditors receive is the one
    // tested.
    p.start("python3", QStringList{QDir(ordner).filePath(PRUEFUNG_SKRIPT), ordner} + zusatz);
    Skriptlauf lauf;
    // Also false if python3 could not be started at all. The empty result is returned after the
    // failure is recorded, so the caller's checks fail as well instead of hanging.
    if (!p.waitForFinished(20000)) {
        ADD_FAILURE() << "python3 kassenpruefung.py laeuft nicht";
        return lauf;
    }
    lauf.code = p.exitCode();
    lauf.zeilen = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // A Python warning or traceback goes to standard error and fails the test even if the exit
    // code is right.
    EXPECT_EQ(p.readAllStandardError(), "");
    return lauf;
}

}  // namespace

// The program and the shipped script judge every book alike: the breaks the script names are
// those of kette_pruefen, and the head it computes is the one the export states.
TEST(Kassenpruefung, SkriptUndProgrammSindSichEinig) {
    test::TempOrdner ordner;
    // The breaks name the successor of the changed row. The inserted row 2.5 copies the
    // predecessor hash of booking 3, so it fits booking 2 and only 3 fails. A changed
    // hash_vorgaenger in booking 3 breaks its link to 2 and the link from 4 to 3.
    const struct {
        const char* fall;
        QString sql;
        std::vector<Wert> parameter;
        std::vector<std::int64_t> brueche;
    } faelle[] = {
        {"unveraendert", "", {}, {}},
        {"Betrag geaendert", "UPDATE kassenbuch SET betrag_cent = 1450 WHERE belegnr = 2", {}, {3}},
        {"Text geaendert",
         u"UPDATE kassenbuch SET buchungstext = 'Beitrag Jürgen' WHERE belegnr = 1"_qs,
         {},
         {2}},
        {"entfernt", "DELETE FROM kassenbuch WHERE belegnr = 2", {}, {3}},
        {"eingefuegt",
         "INSERT INTO kassenbuch (belegnr, datum, buchungstext, betrag_cent, richtung, "
         "konto, hash_vorgaenger) SELECT 2.5, '2026-01-08', 'Bar entnommen', 9000, "
         "'ausgabe', 'kasse', hash_vorgaenger FROM kassenbuch WHERE belegnr = 3",
         {},
         {3}},
        {"Vorgaenger-Hash geaendert",
         "UPDATE kassenbuch SET hash_vorgaenger = ? WHERE belegnr = 3",
         {QString(64, 'a')},
         {3, 4}},
        {"Storno umgehaengt", "UPDATE kassenbuch SET storno_von_id = 1 WHERE belegnr = 4", {}, {}},
    };
    int n = 0;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.fall);
        const QString pfad = ordner.pfad(QString("fall%1.db").arg(++n));
        auto conn = buch(pfad);
        if (!f.sql.isEmpty()) manipulieren(pfad, f.sql, f.parameter);
        // The newest booking carries no successor: a change to it shows only against a head noted
        // before, so its case has no break here.
        EXPECT_EQ(kette_pruefen(*conn), f.brueche);

        const QString zip = ordner.pfad(QString("pruefung%1/kassenpruefung.zip").arg(n));
        // The export does not refuse a broken book: it reports the breaks and still writes the
        // archive, so that the script can find them too.
        const KassenpruefungExport ex = kassenpruefung_exportieren(*conn, zip);
        EXPECT_EQ(ex.datei, zip);
        EXPECT_EQ(ex.brueche, f.brueche);
        EXPECT_EQ(ex.kopf.hash, letzter_hash(*conn));
        const Skriptlauf lauf = skript(entpacken(zip, ordner.pfad(QString("aus%1").arg(n))));
        EXPECT_EQ(lauf.brueche(), f.brueche) << lauf.zeilen.join("\n").toStdString();
        EXPECT_EQ(lauf.code, f.brueche.empty() ? 0 : 1);
        // One opening line, one line per break, and the result at the end. No column findings
        // appear, because the export works out the row hashes from the changed rows and they agree
        // with each other.
        EXPECT_EQ(std::size_t(lauf.zeilen.size()), 2 + f.brueche.size())
            << lauf.zeilen.join("\n").toStdString();
        // Holds for the changed newest booking as well: the head is taken from the book as it is
        // at the export, so it matches the changed row.
        if (f.brueche.empty()) {
            EXPECT_EQ(lauf.zeilen.last(),
                      QString("ERGEBNIS: Kette in Ordnung, Kettenkopf bestaetigt: %1 Buchungen bis "
                              "Beleg %2 vom %3, Hash %4")
                          .arg(ex.kopf.buchungen)
                          .arg(ex.kopf.belegnr, ex.kopf.datum, ex.kopf.hash));
        }
    }
}

// What the auditors receive: one archive with a folder of five files; the CSV as Python reads it
// holds the hashed texts exactly, the readable columns beside them; the head is on the PDF's last
// page.
TEST(Kassenpruefung, ArchivCsvUndKettenkopfImPdf) {
    test::TempOrdner ordner;
    const QString db = ordner.pfad("verein.db");
    auto conn = buch(db, 80);
    const QString zip = ordner.pfad("kassenpruefung_2026.zip");
    const KassenpruefungExport ex = kassenpruefung_exportieren(*conn, zip);
    const QString aus = entpacken(zip, ordner.pfad("aus"));
    // QDir::Name without IgnoreCase puts capitals before small letters, hence LIESMICH.txt first.
    EXPECT_EQ(QDir(aus).entryList(QDir::Files, QDir::Name),
              QStringList({"LIESMICH.txt", "buchungen.csv", "kassenbuch.pdf", "kassenpruefung.py",
                           "kettenkopf.txt"}));
    EXPECT_EQ(ex.kopf.buchungen, 84);
    EXPECT_EQ(ex.kopf.belegnr, "84");
    EXPECT_EQ(ex.kopf.datum, "2026-02-01");

    const std::vector<QStringList> zeilen = test::csv_mit_python(QDir(aus).filePath(PRUEFUNG_CSV));
    // The header plus 84 bookings, although booking 2 has a line break in its text: a quoted field
    // may span lines, and the count is of records.
    ASSERT_EQ(zeilen.size(), 85u);
    EXPECT_EQ(zeilen[0],
              hash_spalten() + QStringList({"zeilen_hash", "Datum", "Einnahme EUR", "Ausgabe EUR",
                                            "Kategorie", "Storno zu Beleg", "Saldo EUR"}));
    const std::vector<Zeile> roh = conn->alle("SELECT * FROM kassenbuch ORDER BY belegnr");
    // Columns 0 to 9 are the texts that go into the hash and column 10 is the hash itself; the
    // readable columns start at 11. Row i of the table is record i + 1 because of the header.
    for (std::size_t i = 0; i < roh.size(); ++i) {
        EXPECT_EQ(zeilen[i + 1].mid(0, 10), kasse::detail::hash_texte(roh[i])) << i;
        EXPECT_EQ(zeilen[i + 1][10], kasse::detail::zeilen_hash(roh[i])) << i;
    }
    EXPECT_EQ(zeilen[1][2], u"Beitrag Jürgen Müßig; \"bar\""_qs);
    EXPECT_EQ(zeilen[2][2], "Porto\r\nBriefmarken");
    EXPECT_EQ(zeilen[2][7], "7.0");
    // The text must not be altered to keep a spreadsheet from reading it as a formula, as the hash
    // could then no longer be worked out from the file.
    EXPECT_EQ(zeilen[3][2], "=SUMME(A1:A9)");
    // The reversal of the 1,45 expense appears as income. The readable column names the reversed
    // booking by receipt number, and the balance is 30,00 - 1,45 + 50,00 + 1,45 = 80,00.
    EXPECT_EQ(zeilen[4].mid(11), QStringList({"10.01.2026", "1,45", "", "", "2", "80,00"}));
    EXPECT_EQ(zeilen[1].mid(11),
              QStringList({"05.01.2026", "30,00", "", "Beitraege", "", "30,00"}));
    EXPECT_EQ(zeilen[84][10], ex.kopf.hash);

    EXPECT_EQ(QString::fromUtf8(test::datei_lesen(QDir(aus).filePath(PRUEFUNG_KOPF))),
              kettenkopf_text(ex.kopf));
    EXPECT_TRUE(kettenkopf_text(ex.kopf).contains("\r\nhash=" + ex.kopf.hash + "\r\n"));

    const QStringList seiten = test::pdftotext_seiten(QDir(aus).filePath(PRUEFUNG_PDF));
    // With a single page, the loop below that looks for the head on earlier pages would have
    // nothing to check.
    ASSERT_GE(seiten.size(), 2);
    EXPECT_TRUE(seiten.last().contains("SHA-256: " + ex.kopf.hash)) << seiten.last().toStdString();
    EXPECT_TRUE(seiten.last().contains("Beleg 84 vom 01.02.2026"));
    EXPECT_TRUE(seiten.last().contains("Hash-Kette: intakt"));
    for (int i = 0; i + 1 < seiten.size(); ++i) EXPECT_FALSE(seiten[i].contains(ex.kopf.hash));

    // Written once more over the old archive: replaced whole, no draft left.
    buchen(*conn, "2026-03-01", "Nachtrag", 100, Richtung::einnahme);
    EXPECT_EQ(kassenpruefung_exportieren(*conn, zip).kopf.belegnr, "85");
    // QDir::Hidden is needed for the second pattern to match, since the draft's name begins with a
    // dot.
    EXPECT_EQ(
        QDir(ordner.pfad()).entryList({"*.zip*", ".*kolmbar-entwurf*"}, QDir::Files | QDir::Hidden),
        QStringList({"kassenpruefung_2026.zip"}));
    // The book's own database file is refused as a target.
    EXPECT_THROW(kassenpruefung_exportieren(*conn, db), DateiFehler);
}

// Changes made to the exported files themselves: the script names each changed, removed or
// inserted booking by receipt number and line, and a head that no longer fits.
TEST(Kassenpruefung, SkriptFindetAenderungenAnDenDateien) {
    test::TempOrdner ordner;
    auto conn = buch(ordner.pfad("verein.db"), 3);
    const QString zip = ordner.pfad("k.zip");
    const KassenpruefungExport ex = kassenpruefung_exportieren(*conn, zip);
    const QString aus = entpacken(zip, ordner.pfad("aus"));
    const QString csv_pfad = QDir(aus).filePath(PRUEFUNG_CSV);
    const QString kopf_pfad = QDir(aus).filePath(PRUEFUNG_KOPF);
    const QByteArray csv_gut = test::datei_lesen(csv_pfad);
    const QByteArray kopf_gut = test::datei_lesen(kopf_pfad);
    // The cases are built by changing parsed cells and encoding them again, which keeps the
    // quoting valid, so the script meets a well-formed file with wrong content.
    const std::vector<QStringList> gut = csv::csv_parsen(csv::text_dekodieren(csv_gut).text);
    ASSERT_EQ(gut.size(), 8u);
    // Line numbers in the file: the header is line 1, booking 2's text spans two lines.
    const auto schreiben = [&](std::vector<QStringList> zeilen) {
        QString text;
        for (const QStringList& z : zeilen) text += csv::zeile_kodieren(z);
        test::datei_schreiben(csv_pfad, "\xEF\xBB\xBF" + text.toUtf8());
    };
    const auto geaendert = [&](int zeile, int spalte, const QString& wert) {
        auto z = gut;
        z[zeile][spalte] = wert;
        return z;
    };
    const auto ohne = [&](int zeile) {
        auto z = gut;
        z.erase(z.begin() + zeile);
        return z;
    };
    // A forged booking linked correctly to booking 1, placed after it.
    auto eingefuegt = gut;
    QStringList neu = gut[2];
    neu[0] = "2";
    neu[2] = "Bar entnommen";
    eingefuegt.insert(eingefuegt.begin() + 2, neu);

    // An empty befunde marks cases that show only against the head. Column 12 is a readable one
    // outside the hash, so changing it leaves the chain whole but is still reported. With booking
    // 7 removed, the file's head is the hash of 6, which booking 7 carried in column 9.
    const struct {
        const char* fall;
        std::vector<QStringList> csv;
        QByteArray kopf;
        QStringList befunde;
    } faelle[] = {
        {"Betrag",
         geaendert(2, 3, "1450"),
         kopf_gut,
         {"SPALTE Beleg 2 (Zeile 3): zeilen_hash passt nicht zu ihren Spalten - die Buchung wurde "
          "geaendert.",
          "SPALTE Beleg 2 (Zeile 3): Einnahme/Ausgabe EUR passen nicht zu betrag_cent und "
          "richtung.",
          "BRUCH Beleg 3 (Zeile 5): sein hash_vorgaenger passt nicht zur Buchung davor - Beleg 2 "
          "davor wurde geaendert, oder zwischen beiden fehlen Buchungen."}},
        {"lesbarer Betrag",
         geaendert(1, 12, "300,00"),
         kopf_gut,
         {"SPALTE Beleg 1 (Zeile 2): Einnahme/Ausgabe EUR passen nicht zu betrag_cent und "
          "richtung."}},
        {"entfernt",
         ohne(2),
         kopf_gut,
         {"BRUCH Beleg 3 (Zeile 3): sein hash_vorgaenger passt nicht zur Buchung davor - Beleg 1 "
          "davor wurde geaendert, oder zwischen beiden fehlen Buchungen (es fehlt Beleg 2)."}},
        {"eingefuegt",
         eingefuegt,
         kopf_gut,
         {"SPALTE Beleg 2 (Zeile 3): zeilen_hash passt nicht zu ihren Spalten - die Buchung wurde "
          "geaendert.",
          "BRUCH Beleg 2 (Zeile 4): sein hash_vorgaenger passt nicht zur Buchung davor - er "
          "folgte auf Beleg 1; eingefuegt wurde: Beleg 2 (Zeile 3)."}},
        {"letzte entfernt",
         ohne(7),
         kopf_gut,
         {QString("KOPF: kettenkopf.txt nennt 7 Buchungen bis Beleg 7 vom 2026-02-01 mit Hash %1; "
                  "die Datei ergibt 6 Buchungen bis Beleg 6 vom 2026-02-01 mit Hash %2 - am Ende "
                  "fehlen Buchungen, oder die letzte wurde geaendert.")
              .arg(ex.kopf.hash, gut[7][9])}},
        {"letzte geaendert", geaendert(7, 2, "Getraenke"), kopf_gut, {}},
        {"Kopf geaendert",
         gut,
         QByteArray(kopf_gut).replace(ex.kopf.hash.toLatin1(), QByteArray(64, 'f')),
         {}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.fall);
        schreiben(f.csv);
        // The head is written for every case, changed or not, so nothing is left over from the
        // case before.
        test::datei_schreiben(kopf_pfad, f.kopf);
        const Skriptlauf lauf = skript(aus);
        EXPECT_EQ(lauf.code, 1) << lauf.zeilen.join("\n").toStdString();
        if (!f.befunde.isEmpty()) {
            // Drops the opening line and the result, which leaves the findings; they must match in
            // number, wording and order.
            EXPECT_EQ(lauf.zeilen.mid(1, lauf.zeilen.size() - 2), f.befunde);
        } else {
            // The newest booking or the head: named through the head.
            EXPECT_EQ(lauf.befunde("KOPF").size(), 1) << lauf.zeilen.join("\n").toStdString();
            EXPECT_TRUE(lauf.befunde("KOPF").value(0).contains("Beleg 7"));
        }
        EXPECT_TRUE(lauf.zeilen.last().startsWith("ERGEBNIS: "));
    }

    // The untouched files, and a head noted at an earlier audit that is still in the chain.
    schreiben(gut);
    test::datei_schreiben(kopf_pfad, kopf_gut);
    // Column 10 of booking 3 is what the head was when the book ended there. The script finds it
    // in the chain and so confirms everything up to that receipt.
    const Skriptlauf lauf = skript(aus, {"--kopf", gut[3][10]});
    EXPECT_EQ(lauf.code, 0);
    EXPECT_TRUE(lauf.zeilen.contains(
        "FRUEHER: Der fruehere Kettenkopf steht in der Kette (Beleg 3, Zeile 5); bis dahin ist "
        "nichts veraendert."))
        << lauf.zeilen.join("\n").toStdString();
    // A head that does not occur in the chain also gets exactly one FRUEHER line.
    EXPECT_EQ(skript(aus, {"--kopf", QString(64, '0')}).befunde("FRUEHER").size(), 1);
    // The script reads the archive itself just as well.
    QProcess p;
    // The edits above were made to the unpacked copy, so the archive still holds the exported
    // files and must pass with exit code 0.
    p.start("python3", {QDir(aus).filePath(PRUEFUNG_SKRIPT), zip});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
}

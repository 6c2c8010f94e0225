/*
 * Tests the advance notices for SEPA direct debits: how their date is found, what the letters say
 * and which records a run leaves behind. The first two tests call plain functions. The others
 * share a fixture with a fresh database and a temporary folder, fill it with payers and run
 * vorabankuendigungen_erzeugen. They then compare the returned list, the files on disk, the
 * communication log, the stored date and items and the audit log, because these have to agree with
 * each other. A good part deals with failure: a run that is refused or cannot write must leave
 * neither letters nor records.
 */
#include "hilfen/brief_lesen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/sepa_auswahl.h"
#include "kolmbar/sepa/vorabankuendigung.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace kolmbar;
using namespace kolmbar::vorabankuendigung;

namespace {

// Text that does not parse gives an invalid QDate instead of an error, so dates in the tables must
// be written as yyyy-MM-dd.
QDate tag(const char* iso) {
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// GoogleTest builds a new fixture object for each TEST_F, so payers, letters and records of one
// test are not seen by the next.
class Vorab : public ::testing::Test {
  protected:
    std::unique_ptr<Verbindung> conn = test::frische_db();
    test::TempOrdner ordner;

    // The address stored here comes back in the sender line that is searched for in the PDF.
    void SetUp() override {
        test::stammdaten_anlegen(*conn);
        stammdaten_speichern(*conn,
                             {{"strasse", "Hauptstr. 1"}, {"plz", "12345"}, {"ort", "Murnfeld"}});
    }
    // The date today's call announces with the default settings.
    static QDate termin() {
        // Worked out from the clock on each call, so expected dates are derived from it and not
        // written as constants. The 14 days are the same period that the expected letter text
        // names.
        return ankuendigungstermin(QDate::currentDate(), 14, std::nullopt, {});
    }

    // Creates member, mandate and claim in one go. The mandate reference follows from the member
    // number ("0007" gives "M-0007"), and the amount is in cents, so the default is 60,00 EUR.
    test::Zahler zahler(const QString& nummer, const QString& vorname, const QString& nachname,
                        const QString& sequenz, Cent betrag = 6000) {
        auto z = test::zahler_anlegen(
            *conn, {.vorname = vorname, .nachname = nachname, .mitgliedsnummer = nummer},
            {.referenz = "M-" + nummer,
             .kontoinhaber = vorname + ' ' + nachname,
             .sequenz = sequenz},
            {.betrag = betrag});
        return z;
    }
    int anzahl(const char* sql) { return conn->wert(QString::fromUtf8(sql)).toInt(); }
    // Checks the four traces of a run: log rows, stored date, stored items and audit entry. A
    // single one left over makes the result false.
    bool nichts_vermerkt() {
        return anzahl("SELECT count(*) FROM kommunikation") == 0 &&
               !wert_lesen(*conn, sepa::ANGEKUENDIGT_SCHLUESSEL) &&
               !wert_lesen(*conn, sepa::ANGEKUENDIGTE_POSTEN_SCHLUESSEL) &&
               anzahl(
                   "SELECT count(*) FROM audit_log WHERE aktion = 'vorabankuendigungen_erzeugt'") ==
                   0;
    }
};

}  // namespace

// The rows expect the latest of three dates, moved on to a TARGET day if needed: today plus the
// period, the wished date, and today plus the longer of the two lead times. With a period of 0 the
// lead time decides, and a Monday leads to the Monday after it.
TEST(VorabTermin, FristVorlaufWunschUndTargetTage) {
    struct Fall {
        const char* heute;
        int frist;
        std::optional<QDate> wunsch;
        // Lead times count TARGET days, not calendar days. In the last row the 12 days for RCUR
        // beat the 1 for FRST and, starting on a Monday, pass two weekends, which makes 16
        // calendar days.
        sepa::Vorlaeufe vorlauf;
        const char* erwartet;
    } faelle[] = {
        {"2025-06-02", 14, {}, {}, "2025-06-16"},
        // The FRST lead time counts although no FRST item may exist; a negative period is 0.
        {"2025-06-02", 0, {}, {}, "2025-06-09"},
        {"2025-06-02", -3, {}, {}, "2025-06-09"},
        // 1 May is a TARGET holiday.
        {"2025-04-17", 14, {}, {}, "2025-05-02"},
        {"2025-06-02", 14, tag("2025-06-21"), {}, "2025-06-23"},
        {"2025-06-02", 0, {}, {.frst = 1, .rcur = 12}, "2025-06-18"},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(ankuendigungstermin(tag(f.heute), f.frist, f.wunsch, f.vorlauf), tag(f.erwartet))
            << f.heute << " Frist " << f.frist;
    // For a single sequence its own lead time counts, not the longer of the two. RCUR with 2 goes
    // from Monday to Wednesday. FRST with 5 goes to the next Monday, and a wished date that has
    // already passed does not bring it forward.
    const sepa::Vorlaeufe vorlauf{.frst = 5, .rcur = 2};
    EXPECT_EQ(sepa::einzugstermin(Sequenz::RCUR, std::nullopt, vorlauf, tag("2025-06-02")),
              tag("2025-06-04"));
    EXPECT_EQ(sepa::einzugstermin(Sequenz::FRST, tag("2025-06-01"), vorlauf, tag("2025-06-02")),
              tag("2025-06-09"));
}

TEST(VorabTexte, IbanMaskeUndDatum) {
    EXPECT_EQ(iban_maskieren("DE89370400440532013000"), "DE89...3000");
    EXPECT_EQ(iban_maskieren("DE89 3704 0044 0532 0130 00"), "DE89...3000");
    // Four characters in front and four at the end would already show all eight, so a text this
    // short comes back whole, without its space. The nine characters in the next case are masked.
    EXPECT_EQ(iban_maskieren("DE12 3456"), "DE123456");
    EXPECT_EQ(iban_maskieren("DE1234567"), "DE12...4567");
    EXPECT_EQ(de_datum("2025-06-16"), "16.06.2025");
}

TEST_F(Vorab, EinBriefJeMitgliedMitTextVermerkUndProtokoll) {
    auto zander = zahler("0007", "Zoe", "Zander", "FRST", 3000);
    // Two claims under one mandate must share one letter. The part payment leaves 30,00 - 10,00 =
    // 20,00 EUR on this one, so the letter adds up to 50,00 EUR.
    auto zweite = test::sollstellung_anlegen(
        *conn, zander.mitglied_id, {.von = "2026-07-01", .bis = "2026-12-31", .betrag = 3000});
    beitraege::zahlung_erfassen(*conn, zweite, 1000, "2026-01-02");
    mitglieder::mitglied_aendern(*conn, zander.mitglied_id,
                                 {{"strasse", "Am Bach 3"}, {"plz", "54321"}, {"ort", "Ort"}});
    // Number and surname both sort before those of the first member, so the order of the result
    // shows that the sequence decides.
    auto albers = zahler("0003", "Anna", "Albers", "RCUR", 123456);

    // The target folder does not exist yet, so the run has to create both levels of it.
    const auto erg = vorabankuendigungen_erzeugen(*conn, ordner.pfad("briefe/2026"),
                                                  {.formate = {"pdf", "txt"}});

    const QString t = termin().toString(Qt::ISODate);
    const QString t_de = de_datum(t);
    // At least 14, and more when the date had to move past a weekend or holiday. The letter states
    // this real distance next to the agreed period.
    const qint64 d = QDate::currentDate().daysTo(termin());
    ASSERT_EQ(erg.size(), 2u);
    // FRST before RCUR, whatever the names.
    EXPECT_EQ(erg[0].mitglied_id, zander.mitglied_id);
    EXPECT_EQ(erg[0].name, "Zoe Zander");
    EXPECT_EQ(erg[0].betrag_cent, 5000);
    EXPECT_EQ(erg[0].faellig_am, t);
    EXPECT_EQ(erg[0].mandatsreferenz, "M-0007");
    const QString basis = ordner.pfad("briefe/2026/vorabankuendigung_0007_" + t);
    // Files are listed in the order of the requested formats. The log further down is expected to
    // hold the PDF path.
    EXPECT_EQ(erg[0].dateien, QStringList({basis + ".pdf", basis + ".txt"}));
    EXPECT_EQ(erg[1].mitglied_id, albers.mitglied_id);
    EXPECT_EQ(erg[1].betrag_cent, 123456);
    EXPECT_EQ(erg[1].faellig_am, t);

    const QString heute = de_datum(heute_iso());
    // Compared as a whole, so a changed blank line fails too. The IBAN appears masked, and the
    // Verwendungszweck takes the period of the first item although two are listed.
    const QString erwartet =
        "An: Zoe Zander, Am Bach 3, 54321 Ort\n"
        "Betreff: SEPA-Vorabankuendigung: Einzug zum " +
        t_de +
        "\n"
        "Datum: " +
        heute +
        "\n\n"
        "Sehr geehrte/r Zoe Zander,\n\n"
        "wir kuendigen hiermit den Einzug per SEPA-Basislastschrift an "
        "(Vorabankuendigung/Pre-Notification, "
        "Frist gemaess Beitragsordnung: 14 Kalendertage; der Einzug erfolgt fruehestens " +
        QString::number(d) +
        " Kalendertage nach dem Datum dieses Schreibens):\n\n"
        "- Mitgliedsbeitrag 2026-01-01 bis 2026-12-31: 30,00 EUR\n"
        "- Mitgliedsbeitrag 2026-07-01 bis 2026-12-31: 20,00 EUR\n\n"
        "Gesamtbetrag: 50,00 EUR\n"
        "Faelligkeitsdatum (fruehester Einzug): " +
        t_de +
        "\n"
        "Glaeubiger-Identifikationsnummer: DE98ZZZ09999999999\n"
        "Mandatsreferenz: M-0007\n"
        "Konto: IBAN DE89...3000\n"
        "Verwendungszweck: Mitgliedsbeitrag 2026-01-01 bis 2026-12-31 Zoe Zander\n\n"
        "Bitte sorgen Sie zum Faelligkeitstag fuer ausreichende Deckung. Dies ist eine "
        "Ankuendigung, keine "
        "Zahlungsaufforderung - der Betrag wird automatisch eingezogen.\n\n"
        "Mit freundlichen Gruessen\nDer Vorstand\n";
    EXPECT_EQ(QString::fromUtf8(test::datei_lesen(basis + ".txt")), erwartet);

    const auto pdf = test::pdf_lesen(basis + ".pdf");
    ASSERT_TRUE(pdf.gelesen);
    EXPECT_EQ(pdf.titel, "SEPA-Vorabankuendigung: Einzug zum " + t_de);
    // Page layout decides where lines break in a PDF, so whitespace is folded into single spaces
    // before the search.
    const QString text = pdf.alles().simplified();
    for (const QString& teil : QStringList{
             QString::fromUtf8("Turnverein Murnfeld & Söhne e.V. - Hauptstr. 1, 12345 Murnfeld"),
             "Zoe Zander", "Gesamtbetrag: 50,00 EUR", "Mandatsreferenz: M-0007", heute,
             "Erzeugt mit Kolmbar (Murnfeld) - kein automatischer Versand."})
        EXPECT_TRUE(text.contains(teil)) << teil.toStdString();
    EXPECT_TRUE(test::pdf_lesen(ordner.pfad("briefe/2026/vorabankuendigung_0003_" + t + ".pdf"))
                    .alles()
                    .simplified()
                    .contains("Gesamtbetrag: 1.234,56 EUR"));

    const auto log = conn->alle(
        "SELECT mitglied_id, datum, kanal, betreff, datei_pfad FROM kommunikation ORDER BY id");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].zahl("mitglied_id"), zander.mitglied_id);
    EXPECT_EQ(log[0].text("datum"), heute_iso());
    EXPECT_EQ(log[0].text("kanal"), "brief");
    EXPECT_EQ(log[0].text("betreff"), "SEPA-Vorabankuendigung: Einzug zum " + t_de);
    EXPECT_EQ(log[0].text("datei_pfad"), basis + ".pdf");

    EXPECT_EQ(sepa::angekuendigter_termin(*conn), t);
    // The record holds one amount per claim, namely what is still open: 2000 for the partly paid
    // one, not its original 3000.
    EXPECT_EQ(
        sepa::angekuendigte_posten(*conn),
        (sepa::AngekuendigtePosten{
            {zander.sollstellung_id, 3000}, {zweite, 2000}, {albers.sollstellung_id, 123456}}));
    EXPECT_TRUE(sepa::nicht_angekuendigte_posten(*conn).empty());
    auto audit = conn->eine(
        "SELECT tabelle, datensatz_id, details FROM audit_log WHERE aktion = "
        "'vorabankuendigungen_erzeugt'");
    ASSERT_TRUE(audit);
    EXPECT_EQ(audit->text("tabelle"), "kommunikation");
    // One audit entry stands for the whole run, so it refers to no single row.
    EXPECT_TRUE(audit->ist_null("datensatz_id"));
    EXPECT_EQ(audit->text("details"), "{\"anzahl\": 2, \"termin\": \"" + t + "\"}");
    EXPECT_FALSE(conn->in_transaktion());
}

TEST_F(Vorab, NurWerBisZumTerminMandatUndMitgliedschaftHatWirdAngekuendigt) {
    auto da = zahler("1", "Anna", "Albers", "RCUR");
    // One day after the collection date is the nearest miss for both the mandate signature and the
    // joining date.
    const QString danach = termin().addDays(1).toString(Qt::ISODate);
    auto spaet_mandat = test::zahler_anlegen(*conn, {.vorname = "Bea", .mitgliedsnummer = "2"},
                                             {.unterschrift = danach});
    auto spaet_eintritt =
        test::zahler_anlegen(*conn, {.vorname = "Cem", .eintritt = danach, .mitgliedsnummer = "3"});

    const auto erg = vorabankuendigungen_erzeugen(*conn, ordner.pfad(), {.protokollieren = false});
    ASSERT_EQ(erg.size(), 1u);
    EXPECT_EQ(erg[0].mitglied_id, da.mitglied_id);
    EXPECT_EQ(sepa::angekuendigte_posten(*conn),
              (sepa::AngekuendigtePosten{{da.sollstellung_id, 6000}}));
    EXPECT_EQ(QDir(ordner.pfad()).entryList(QDir::Files).size(), 1);
    // Without the log the record is still kept.
    EXPECT_EQ(anzahl("SELECT count(*) FROM kommunikation"), 0);
    EXPECT_EQ(sepa::angekuendigter_termin(*conn), termin().toString(Qt::ISODate));
    (void)spaet_mandat;
    (void)spaet_eintritt;
}

// The log grows with each run, while the stored date and items describe the latest run alone.
TEST_F(Vorab, EineNeueAnkuendigungErsetztDenVermerkGanz) {
    auto erst = zahler("1", "Anna", "Albers", "RCUR");
    // An empty format list writes no file but still logs and records the announcement.
    vorabankuendigungen_erzeugen(*conn, ordner.pfad(), {.formate = {}});
    // Paying in full closes the first claim. The second run must drop it from the record and not
    // merely add the new one.
    beitraege::zahlung_erfassen(*conn, erst.sollstellung_id, 6000, "2026-01-02");
    auto spaeter = zahler("2", "Bea", "Berg", "FRST");
    EXPECT_EQ(sepa::nicht_angekuendigte_posten(*conn).size(), 1u);

    const auto erg = vorabankuendigungen_erzeugen(*conn, ordner.pfad(), {.formate = {}});
    ASSERT_EQ(erg.size(), 1u);
    EXPECT_TRUE(erg[0].dateien.isEmpty());
    EXPECT_EQ(sepa::angekuendigte_posten(*conn),
              (sepa::AngekuendigtePosten{{spaeter.sollstellung_id, 6000}}));
    // One row from each run, both without a path because no file was written.
    EXPECT_EQ(anzahl("SELECT count(*) FROM kommunikation WHERE datei_pfad IS NULL"), 2);
}

TEST_F(Vorab, AbweisungenSchreibenNichts) {
    struct Fall {
        const char* name;
        // May be empty; the loop then changes nothing in the database and the options alone cause
        // the refusal.
        std::function<void(Verbindung&)> vorbereiten;
        VorabOptionen opt;
        // Unknown formats are expected sorted and without repeats: from pdf, xls, doc, xls remain
        // ['doc', 'xls'].
        QString meldung;
    } faelle[] = {
        {"Formate",
         {},
         {.formate = {"pdf", "xls", "doc", "xls"}},
         "Unbekannte Formate: ['doc', 'xls']"},
        {"ohne Stammdaten",
         [](Verbindung& c) { c.ausfuehren("DELETE FROM verein_stammdaten"); },
         {},
         "Vereins-Stammdaten fehlen."},
        {"leerer Name",
         [](Verbindung& c) { c.ausfuehren("UPDATE verein_stammdaten SET name = ' '"); },
         {},
         "Vereins-Stammdaten fehlen."},
        {"ohne Glaeubiger-ID",
         [](Verbindung& c) { c.ausfuehren("UPDATE verein_stammdaten SET glaeubiger_id = NULL"); },
         {},
         "Glaeubiger-ID fehlt in den Vereins-Stammdaten - ohne sie ist keine "
         "SEPA-Vorabankuendigung moeglich."},
        {"nichts offen",
         [](Verbindung& c) { c.ausfuehren("UPDATE sollstellungen SET status = 'bezahlt'"); },
         {},
         "Keine offenen Sollstellungen mit aktivem Mandat gefunden."},
        {"Stichtag vor jeder Faelligkeit",
         {},
         {.stichtag = "2025-01-01"},
         "Keine offenen Sollstellungen mit aktivem Mandat gefunden."},
    };
    zahler("1", "Anna", "Albers", "RCUR");
    for (Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        // Each case damages the shared data in its own way. The savepoint lets the next case start
        // again from the one intact payer.
        conn->direkt("SAVEPOINT fall");
        if (f.vorbereiten) f.vorbereiten(*conn);
        try {
            vorabankuendigungen_erzeugen(*conn, ordner.pfad("ziel"), f.opt);
            // Without this line a call that throws nothing would pass unnoticed.
            ADD_FAILURE() << "keine Abweisung";
        } catch (const VorabankuendigungFehler& e) {
            EXPECT_EQ(e.nachricht(), f.meldung);
        }
        // Not even the folder may exist, so the checks have to come before the first write.
        EXPECT_FALSE(QFileInfo::exists(ordner.pfad("ziel")));
        EXPECT_TRUE(nichts_vermerkt());
        conn->direkt("ROLLBACK TO fall");
        // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE removes it before
        // the next round sets it again.
        conn->direkt("RELEASE fall");
    }
    // Kept out of the table because a date that is not in ISO form raises another exception type.
    EXPECT_THROW(
        vorabankuendigungen_erzeugen(*conn, ordner.pfad("ziel"), {.ausfuehrung_am = "31.12.2026"}),
        UngueltigerWert);
    EXPECT_FALSE(QFileInfo::exists(ordner.pfad("ziel")));
    EXPECT_TRUE(nichts_vermerkt());
}

TEST_F(Vorab, DateifehlerHinterlassenKeinProtokollUndKeinenVermerk) {
    zahler("1", "Anna", "Albers", "RCUR");
    zahler("2", "Bea", "Berg", "RCUR");
    // A plain file stands where a folder would be needed, so "belegt/unter" cannot be created.
    test::datei_schreiben(ordner.pfad("belegt"), "x");
    EXPECT_THROW(vorabankuendigungen_erzeugen(*conn, ordner.pfad("belegt/unter")), DateiFehler);
    EXPECT_TRUE(nichts_vermerkt());

    // The second letter's name is taken by a folder: no letter and no record stays.
    const QString t = termin().toString(Qt::ISODate);
    ASSERT_TRUE(QDir().mkpath(ordner.pfad("ziel/vorabankuendigung_2_" + t + ".pdf")));
    EXPECT_THROW(vorabankuendigungen_erzeugen(*conn, ordner.pfad("ziel")), DateiFehler);
    // Hidden files are included so that a leftover temporary file would show up too. The blocking
    // folder itself is not counted, as the filter takes files alone.
    EXPECT_EQ(QDir(ordner.pfad("ziel")).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_TRUE(nichts_vermerkt());
    EXPECT_FALSE(conn->in_transaktion());
}

// Letters on disk without their log entry and stored claims (a crash before the commit) would
// announce a collection the program does not know of: they take their names after the commit.
TEST_F(Vorab, BriefeErscheinenErstNachDemCommit) {
    zahler("1", "Anna", "Albers", "RCUR");
    zahler("2", "Bea", "Berg", "FRST");
    // Ends the transaction of the set-up first, so that the first commit the observer sees belongs
    // to the run under test.
    conn->commit();
    test::CommitBeobachter beobachter(*conn, ordner.pfad("briefe"));
    const auto briefe =
        vorabankuendigungen_erzeugen(*conn, ordner.pfad("briefe"), {.formate = {"pdf", "txt"}});
    ASSERT_FALSE(beobachter.beim_commit().empty());
    // The folder as it was at the first commit: no letter may have its final name or a hidden
    // temporary one yet.
    EXPECT_EQ(beobachter.beim_commit().front(), QStringList());
    ASSERT_EQ(briefe.size(), 2u);
    for (const auto& b : briefe)
        for (const QString& d : b.dateien) EXPECT_TRUE(QFileInfo(d).isFile()) << d.toStdString();
    // Two members with two formats each make four files; a temporary file left behind would raise
    // the count.
    EXPECT_EQ(QDir(ordner.pfad("briefe")).entryList(QDir::Files | QDir::Hidden).size(), 4);
    EXPECT_EQ(anzahl("SELECT count(*) FROM ausstehende_dateien"), 0);
}

// A member number goes into the file name, so separators in it must not lead out of the folder. A
// number that had to be cleaned, or is absent, gets the member id added, which keeps names apart.
TEST_F(Vorab, MitgliedsnummernWerdenKeinePfadeUndTeilenKeineDatei) {
    auto raus = test::zahler_anlegen(*conn, {.vorname = "A", .mitgliedsnummer = "../../raus"},
                                     {.referenz = "M-A"});
    auto ohne = test::zahler_anlegen(*conn, {.vorname = "B"}, {.referenz = "M-B"});
    // Three numbers that clean to the same text.
    auto schraeg = test::zahler_anlegen(*conn, {.vorname = "C", .mitgliedsnummer = "X/1"},
                                        {.referenz = "M-C"});
    auto frage = test::zahler_anlegen(*conn, {.vorname = "D", .mitgliedsnummer = "X?1"},
                                      {.referenz = "M-D"});
    // This number needs no cleaning and therefore keeps the plain name, without an id.
    test::zahler_anlegen(*conn, {.vorname = "E", .mitgliedsnummer = "X_1"}, {.referenz = "M-E"});
    const auto erg = vorabankuendigungen_erzeugen(*conn, ordner.pfad("ziel"), {.formate = {"txt"}});
    ASSERT_EQ(erg.size(), 5u);
    const QString t = termin().toString(Qt::ISODate);
    QStringList namen;
    for (const auto& e : erg) {
        ASSERT_EQ(e.dateien.size(), 1);
        EXPECT_EQ(QFileInfo(e.dateien[0]).absolutePath(), ordner.pfad("ziel"));
        namen << QFileInfo(e.dateien[0]).fileName();
    }
    // Both lists are sorted because the order of the letters does not matter here.
    namen.sort();
    // The six characters of "../../" become six underscores, and with the separator in front of
    // the number that makes seven.
    QStringList erwartet = {
        QStringLiteral("vorabankuendigung_______raus_id%1_").arg(raus.mitglied_id) + t + ".txt",
        QStringLiteral("vorabankuendigung_id%1_").arg(ohne.mitglied_id) + t + ".txt",
        QStringLiteral("vorabankuendigung_X_1_id%1_").arg(schraeg.mitglied_id) + t + ".txt",
        QStringLiteral("vorabankuendigung_X_1_id%1_").arg(frage.mitglied_id) + t + ".txt",
        "vorabankuendigung_X_1_" + t + ".txt"};
    erwartet.sort();
    EXPECT_EQ(namen, erwartet);
    // Two letters under one name would have overwritten each other and left fewer than five files.
    EXPECT_EQ(QDir(ordner.pfad("ziel")).entryList(QDir::Files).size(), 5);
}

/*
 * Checks when an association may issue donation receipts and how the exemption paragraph on them
 * is worded. The fixture gives each test its own database; a test fills in the master data and
 * settings, then calls the function under test on that connection. Expected results rest on what
 * the database holds at the moment of the call, so a test can change one value, commit and ask
 * again. The tests read the result of bestaetigung_pruefen as a list of reasons against issuing,
 * where an empty list means permission.
 */
#include "kolmbar/spenden/voraussetzungen.h"

#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/einstellungen.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::spenden;
using namespace kolmbar::test;

namespace {

// GoogleTest builds a new fixture object for each test, so rows and settings written by one test
// cannot reach the next.
class Voraussetzungen : public ::testing::Test {
  protected:
    void SetUp() override { conn = frische_db(); }

    // Writes everything a receipt needs. The row has the fixed id 1 and is replaced as a whole, so
    // a second call discards earlier UPDATEs to it. Settings other than the assessment period stay
    // as they are.
    void vollstaendig(const QString& bescheid = "2020-03-15") {
        conn->ausfuehren(
            "INSERT OR REPLACE INTO verein_stammdaten (id, name, strasse, plz, ort, finanzamt, "
            "steuernummer, steuerzweck, freistellung_datum) VALUES (1, 'TV Murnfeld', 'Weg 1', "
            "'12345', 'Murnfeld', 'Murnfeld-Land', '12/345/67890', 'Förderung des Sports', ?)",
            {bescheid});
        // The assessment period is a setting, not a column of the row. Without it the check would
        // report it as missing even though the row is complete.
        wert_setzen(*conn, "freistellung_veranlagungszeitraum", "2019");
        conn->commit();
    }
    void setze(const QString& k, const QString& v) {
        wert_setzen(*conn, k, v);
        conn->commit();
    }

    std::unique_ptr<Verbindung> conn;
};

TEST_F(Voraussetzungen, FristenAufDenTag) {
    vollstaendig();
    struct Fall {
        QString bescheid, ausgestellt;
        bool erlaubt;
    };
    // The notice is good for five years, last day included: 15.03.2020 covers 15.03.2025 but not
    // the 16th. A notice of 29.02.2020 ends on 28.02.2025, because 2025 has no 29 February. The
    // last case has a notice dated one day after the receipt.
    const std::vector<Fall> faelle = {{"2020-03-15", "2025-03-15", true},
                                      {"2020-03-15", "2025-03-16", false},
                                      {"2020-02-29", "2025-02-28", true},
                                      {"2020-02-29", "2025-03-01", false},
                                      {"2026-12-16", "2026-12-15", false}};
    for (const Fall& f : faelle) {
        vollstaendig(f.bescheid);
        const QStringList g = bestaetigung_pruefen(*conn, f.ausgestellt);
        EXPECT_EQ(g.isEmpty(), f.erlaubt)
            << f.bescheid.toStdString() << " " << f.ausgestellt.toStdString() << " "
            << g.join("|").toStdString();
    }
    vollstaendig("2020-03-15");
    // value(0) yields an empty string for an empty list, so a missing refusal shows up as a failed
    // comparison instead of an access out of range.
    EXPECT_EQ(bestaetigung_pruefen(*conn, QString("2025-03-16")).value(0),
              "Datum des Freistellungsbescheids vom 15.03.2020 liegt am Ausstellungstag laenger "
              "als 5 Jahre zurueck - nach § 63 Abs. 5 AO duerfen keine Zuwendungsbestaetigungen "
              "mehr ausgestellt werden. Bitte den aktuellen Bescheid eintragen.");
    vollstaendig("2026-12-16");
    EXPECT_EQ(bestaetigung_pruefen(*conn, QString("2026-12-15")).value(0),
              "Datum des Freistellungsbescheids (16.12.2026) liegt nach dem Ausstellungsdatum "
              "(15.12.2026)");
    // A stored date that cannot be parsed is quoted as it stands, while valid dates appear in the
    // messages as TT.MM.JJJJ.
    vollstaendig("2020-13-01");
    EXPECT_EQ(bestaetigung_pruefen(*conn, QString("2025-01-01")).value(0),
              "Datum des Freistellungsbescheids ist kein gueltiges Datum ('2020-13-01')");
    // The issue date is accepted in ISO form only. Comparing the whole list shows that no further
    // reason is added after this one.
    EXPECT_EQ(bestaetigung_pruefen(*conn, QString("15.01.2025")),
              QStringList{"Ausstellungsdatum ungueltig: '15.01.2025'"});
}

TEST_F(Voraussetzungen, Paragraf60aNurBisZumErstenBescheid) {
    vollstaendig("");
    // vollstaendig("") stores an empty string; NULL stands for a notice date that was never
    // entered.
    conn->ausfuehren("UPDATE verein_stammdaten SET freistellung_datum = NULL");
    conn->commit();
    setze("freistellung_art", "p60a");
    setze("p60a_datum", "2022-06-01");
    setze("freistellung_veranlagungszeitraum", "");
    // A finding under § 60a lasts three years, last day included: 01.06.2022 covers 01.06.2025 and
    // no later day. The empty list also shows that this kind needs no assessment period, which was
    // blanked above.
    EXPECT_EQ(bestaetigung_pruefen(*conn, QString("2025-06-01")), QStringList());
    EXPECT_FALSE(bestaetigung_pruefen(*conn, QString("2025-06-02")).isEmpty());

    // As soon as a notice date exists, the § 60a finding no longer counts. The receipt date
    // 01.01.2025 is still within its three years, so the refusal comes from the notice alone.
    conn->ausfuehren("UPDATE verein_stammdaten SET freistellung_datum = '2024-01-10'");
    conn->commit();
    const QStringList g = bestaetigung_pruefen(*conn, QString("2025-01-01"));
    ASSERT_EQ(g.size(), 1);
    EXPECT_TRUE(g[0].contains("gilt nur bis zum ersten Bescheid")) << g[0].toStdString();
}

TEST_F(Voraussetzungen, FehlendeAngabenUndStatus) {
    // With no row at all there is one general message instead of a line for each empty field.
    EXPECT_EQ(bestaetigung_pruefen(*conn),
              QStringList{"Vereins-Stammdaten fehlen (Reiter Einstellungen ausfuellen)."});
    // A row with only a name gives one reason per missing value. The comparison covers the order
    // too, so moving a check changes the result.
    conn->ausfuehren("INSERT INTO verein_stammdaten (id, name) VALUES (1, 'TV')");
    conn->commit();
    EXPECT_EQ(bestaetigung_pruefen(*conn),
              (QStringList{"Strasse des Vereins fehlt", "PLZ des Vereins fehlt",
                           "Ort des Vereins fehlt", "Finanzamt fehlt", "Steuernummer fehlt",
                           "steuerbeguenstigter Zweck lt. Bescheid fehlt",
                           "Datum des Freistellungsbescheids fehlt",
                           "letzter Veranlagungszeitraum lt. Freistellungsbescheid fehlt"}));
    try {
        stammdaten_fuer_bestaetigung(*conn, std::nullopt, true);
        // FAIL() leaves the test function, so nothing below runs if the exception does not come.
        FAIL();
    } catch (const SpendenFehler& e) {
        // The exception carries the same reasons as the list, in the same order, each on its own
        // line after "- ".
        EXPECT_TRUE(e.nachricht().contains(":\n- Strasse des Vereins fehlt\n- PLZ"));
    }

    vollstaendig("2024-06-30");
    // Passing the day explicitly keeps the result independent of the clock. 30.06.2024 plus five
    // years gives 30.06.2029 as the last day.
    const BestaetigungStatus ok = bestaetigung_status(*conn, QDate(2026, 12, 16));
    EXPECT_EQ(ok.letzter_tag, QDate(2029, 6, 30));
    EXPECT_FALSE(ok.endet_bald);
    EXPECT_EQ(ok.text,
              "vollstaendig - Zuwendungsbestaetigungen moeglich bis einschliesslich "
              "30.06.2029");
    // The early warning starts on 30.03.2029, three calendar months before the last day; the day
    // before is still quiet.
    EXPECT_TRUE(bestaetigung_status(*conn, QDate(2029, 3, 30)).endet_bald);
    EXPECT_FALSE(bestaetigung_status(*conn, QDate(2029, 3, 29)).endet_bald);
    EXPECT_TRUE(
        bestaetigung_status(*conn, QDate(2029, 7, 1)).text.startsWith("Bestaetigungen gesperrt: "));
}

TEST_F(Voraussetzungen, AbsatzUndStammdaten) {
    vollstaendig();
    auto d = stammdaten_fuer_bestaetigung(*conn);
    // The stored purpose is "Förderung des Sports". The leading word is taken off here because the
    // paragraph puts its own "Förderung" in front.
    EXPECT_EQ(d["steuerzweck"], "des Sports");
    EXPECT_EQ(d["anschrift_zeile"], "Weg 1, 12345 Murnfeld");
    // A finding date that was never entered becomes a visible prompt in the text rather than a
    // gap.
    EXPECT_EQ(d["p60a_datum"],
              QString::fromUtf8("[Datum der Feststellung nach § 60a AO eintragen]"));
    EXPECT_TRUE(freistellungs_absatz(d).startsWith(
        QString::fromUtf8("Wir sind wegen Förderung (des Sports) nach dem Freistellungsbescheid")));
    EXPECT_TRUE(
        freistellungs_absatz(d).contains("vom 15.03.2020 für den letzten "
                                         "Veranlagungszeitraum 2019 nach"));
    // The paragraph is built from the values passed in, so changing the entry in d is enough to
    // switch the wording; the database is not touched.
    d["freistellung_art"] = "p60a";
    EXPECT_TRUE(freistellungs_absatz(d).endsWith(
        QString::fromUtf8("Wir fördern nach unserer Satzung (Förderung des Sports).")));
}

// The paragraph names the office after its own "Finanzamt"; a setting with the word in front
// must not print it twice.
TEST_F(Voraussetzungen, FinanzamtStehtEinmalImAbsatz) {
    vollstaendig();
    auto d = stammdaten_fuer_bestaetigung(*conn);
    const struct {
        QString eingabe, amt;
    } faelle[] = {
        {"Freiburg-Stadt", "Freiburg-Stadt"},
        {"Finanzamt Freiburg-Stadt", "Freiburg-Stadt"},
        {"  finanzamt  Freiburg-Stadt", "Freiburg-Stadt"},
        {"Finanzamtes Freiburg-Stadt", "Freiburg-Stadt"},
        {"FA Freiburg-Stadt", "Freiburg-Stadt"},
    };
    for (const auto& f : faelle) {
        d["finanzamt"] = f.eingabe;
        // Must be set again in each round, since the previous one left "p60a" in d.
        d["freistellung_art"] = "freistellungsbescheid";
        const QString bescheid = freistellungs_absatz(d);
        EXPECT_TRUE(bescheid.contains("des Finanzamtes " + f.amt + ", StNr."))
            << bescheid.toStdString();
        // "Finanzamtes" contains "Finanzamt", so the paragraph's own word accounts for the one
        // hit. The count is case-sensitive; a leftover lower-case "finanzamt" is caught by the
        // contains check above.
        EXPECT_EQ(bescheid.count("Finanzamt"), 1) << bescheid.toStdString();
        d["freistellung_art"] = "p60a";
        const QString p60a = freistellungs_absatz(d);
        EXPECT_TRUE(p60a.contains("vom Finanzamt " + f.amt + ", StNr.")) << p60a.toStdString();
    }
}

TEST_F(Voraussetzungen, MitgliedsbeitraegeNachZweckUndEinstellung) {
    vollstaendig();
    struct Fall {
        QString zweck, einstellung;
        bool erlaubt, warnung;
        QString stichworte;
    };
    // In these cases the setting alone decides erlaubt, and keywords found in the purpose only add
    // the warning: "des Sports" with "1" is allowed and still warned about. Keywords are listed
    // alphabetically, and "Hundesports" yields both hundesport and sport. "Krankentransport"
    // contains the letters "sport" without naming the purpose, so a plain substring search would
    // give a false hit; "Rettungssport" beside it must still be found.
    const std::vector<Fall> faelle = {
        {"des Hundesports", "0", false, true, "hundesport, sport"},
        {"des Sports und der Heimatpflege", "0", false, true, "heimatpflege, sport"},
        // Compounds name the purpose as well.
        {"des Breitensports", "0", false, true, "sport"},
        {"des Motorsports", "0", false, true, "sport"},
        {"des Reit- und Fahrsports", "0", false, true, "sport"},
        {"Schiesssport", "0", false, true, "sport"},
        {"der Kleintierzucht", "0", false, true, "tierzucht"},
        {"Krankentransport", "1", true, false, ""},
        {"Krankentransport", "0", false, false, ""},
        {"Krankentransport und Rettungssport", "0", false, true, "sport"},
        {"des Naturschutzes", "1", true, false, ""},
        {"des Sports", "1", true, true, "sport"},
    };
    for (const Fall& f : faelle) {
        conn->ausfuehren("UPDATE verein_stammdaten SET steuerzweck = ?", {f.zweck});
        // setze commits, which also covers the UPDATE above it.
        setze("mitgliedsbeitraege_abziehbar", f.einstellung);
        const BeitragsPruefung p = mitgliedsbeitraege_pruefen(*conn);
        EXPECT_EQ(p.erlaubt, f.erlaubt) << f.zweck.toStdString();
        EXPECT_EQ(p.warnung, f.warnung) << f.zweck.toStdString();
        if (!f.stichworte.isEmpty()) {
            EXPECT_TRUE(p.grund.contains("(Stichwort(e): " + f.stichworte + ")"))
                << p.grund.toStdString();
        }
        // The declaration about membership fees exists exactly when they may not be deducted.
        EXPECT_EQ(beitrags_erklaerung(*conn).has_value(), !f.erlaubt);
    }
}

}  // namespace

/*
 * Runs the generator on a fresh database and holds its rows against the program's own validators
 * and SQLite's foreign key check.
 */
#include "hilfen/hilfen.h"
#include "hilfen/synth_verein.h"
#include "kolmbar/speicher/einstellungen.h"

#include <gtest/gtest.h>

using namespace kolmbar;

// The generator feeds benchmarks and screenshots; its data must pass the program's own checks.
TEST(SynthVerein, ErzeugtGueltigeMitgliederUndMandate) {
    auto conn = test::frische_db();
    test::synth_verein(*conn, 50);
    EXPECT_EQ(conn->wert("SELECT count(*) FROM mitglieder").toInt(), 50);
    // With the default gap, members 10, 20, 30, 40 and 50 have no mandate: 50 - 5 = 45.
    EXPECT_EQ(conn->wert("SELECT count(*) FROM sepa_mandate").toInt(), 45);
    EXPECT_EQ(wert_lesen_int(*conn, "naechste_mitgliedsnummer", 0), 51);
    for (const Zeile& z :
         conn->alle("SELECT iban FROM sepa_mandate UNION ALL SELECT iban FROM verein_stammdaten"))
        EXPECT_EQ(iban_pruefen(z.text("iban")), z.text("iban"));
    EXPECT_EQ(glaeubiger_id_pruefen(stammdaten_lesen(*conn)->text("glaeubiger_id")),
              "DE98ZZZ09999999999");
    EXPECT_TRUE(conn->alle("PRAGMA foreign_key_check").empty());
}

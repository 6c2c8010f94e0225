/*
 * Checks how amounts in whole cents become text and are read back from typed input, and how ISO
 * dates are recognised and turned into German form. Most tests walk a table and put the row's
 * input into the trace, so a failure names its case. In the tables an absent value means the input
 * must be refused. The tests share no state and can run in any order.
 */
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kolmbar;

// The forms differ in point, grouping and suffix: 123456 cents are "1234.56", "1.234,56" and
// "1234,56 EUR". The row with -5 guards the sign when the whole part is 0, and the smallest Cent
// guards against negating a value whose positive counterpart does not fit the type.
TEST(Geld, TextformenDerBetraege) {
    struct Fall {
        Cent cent;
        const char* sepa;
        const char* deutsch;
        const char* tab;
    };
    const Fall faelle[] = {
        {1250, "12.50", "12,50", "12,50 EUR"},
        {-300, "-3.00", "-3,00", "-3,00 EUR"},
        {123456, "1234.56", "1.234,56", "1234,56 EUR"},
        {-5, "-0.05", "-0,05", "-0,05 EUR"},
        {0, "0.00", "0,00", "0,00 EUR"},
        {100000000, "1000000.00", "1.000.000,00", "1000000,00 EUR"},
        {99999, "999.99", "999,99", "999,99 EUR"},
        {std::numeric_limits<Cent>::min(), "-92233720368547758.08", "-92.233.720.368.547.758,08",
         "-92233720368547758,08 EUR"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.cent);
        EXPECT_EQ(betrag_str(f.cent), f.sepa);
        EXPECT_EQ(eur(f.cent), f.deutsch);
        EXPECT_EQ(pdf_eur(f.cent), QString(f.deutsch) + " EUR");
        EXPECT_EQ(tab_eur(f.cent), f.tab);
    }
    EXPECT_EQ(betrag_str(1250), "12.50");  // plain int arguments are fine
}

TEST(Geld, NichtGanzzahligeWerteWerdenAbgewiesen) {
    EXPECT_EQ(ganzzahl_cent(QVariant(qint64(1250)), MELDUNG_BETRAG_STR_KEIN_INT), 1250);
    // The type decides, not the value: 12.0 is refused although it is whole, and so are the text
    // "1250" and an empty QVariant.
    for (const QVariant& v :
         {QVariant(12.5), QVariant(12.0), QVariant(QString("1250")), QVariant()}) {
        try {
            ganzzahl_cent(v, MELDUNG_EUR_KEIN_INT);
            ADD_FAILURE() << v.toString().toStdString();
        } catch (const UngueltigesArgument& e) {
            EXPECT_EQ(e.nachricht(), "eur erwartet Integer-Cent (kein float).");
        }
    }
}

// Input is read exactly or refused: "7" gives 700 and "-3,5" gives -350. A single dot depends on
// what follows it, so "1.234" is 123400 while "12.5" is 1250.
TEST(Geld, BetragseingabeRundetAufGeradeCent) {
    struct Fall {
        const char* text;
        std::optional<Cent> cent;
    };
    const Fall faelle[] = {
        {"12,50", 1250},
        {" 1.234,56 ", 123456},
        {"7", 700},
        {"-3,5", -350},
        // More than two decimals are a typing error, not rounded away.
        {"0,005", std::nullopt},
        {"2,345", std::nullopt},
        {"12.345,678", std::nullopt},
        {",5", 50},
        // A dot groups thousands only before groups of three digits; otherwise it is the point.
        {"120.50", 12050},
        {"12.5", 1250},
        {"1.234", 123400},
        {"1.234.567,8", 123456780},
        {"-1.000", -100000},
        {"12.3456", std::nullopt},
        // A first group beginning with 0 is never thousands: three decimals, refused.
        {"0.505", std::nullopt},
        {"-0.505", std::nullopt},
        {"00.505", std::nullopt},
        {"012.345", std::nullopt},
        {"0.505,00", std::nullopt},
        {"0.50", 50},
        {"1.505", 150500},
        {"1.23,4", std::nullopt},
        {"1.2.3", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1,2,3", std::nullopt},
        {"-", std::nullopt},
        {"+4,10", 410},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(betrag_eingabe(f.text), f.cent);
    }
}

// Text that is not an ISO date comes back unchanged. The clock functions are checked by length
// only: 10 characters for a date, 19 for a date with time to the second.
TEST(Datum, DeutscheFormDurchUmstellen) {
    EXPECT_EQ(de_datum("2026-07-06"), "06.07.2026");
    EXPECT_EQ(de_datum("unbekannt"), "unbekannt");
    EXPECT_EQ(heute_iso().size(), 10);
    EXPECT_EQ(jetzt_zeitstempel().size(), 19);
}

// iso_form judges the shape alone, iso_datum also asks for a real day: "2026-02-29" passes the
// first and fails the second. The row with a trailing line break catches a pattern ending in "$",
// which would also match before it.
TEST(Datum, IsoFormNurAlsGanzes) {
    struct Fall {
        const char* text;
        bool form;
        bool tag;
    };
    const Fall faelle[] = {
        {"2026-02-28", true, true},    {"2024-02-29", true, true},   {"2026-02-29", true, false},
        {"0000-01-01", true, false},   {"2026-1-01", false, false},  {"2026-01-01\n", false, false},
        {" 2026-01-01", false, false}, {"01.01.2026", false, false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(iso_form(QString::fromLatin1(f.text)), f.form);
        EXPECT_EQ(iso_datum(QString::fromLatin1(f.text)).has_value(), f.tag);
    }
}

/*
 * Tests how the settings for deadlines and tolerance are parsed, saved and read back. Tables of
 * input texts go through the parse functions, where each text must give its number or be refused
 * with an exact message. The save tests work on a fresh database and read the stored keys after
 * each refused call, because the two save functions differ: deadlines are stored one by one up to
 * the first bad value, while format and tolerance are stored together or not at all.
 */
#include "kolmbar/speicher/vorgaben.h"

#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/einstellungen.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace kolmbar;

namespace {

struct Fall {
    const char* text;
    std::optional<long long> wert;  // absent: refused
};

// Checks both directions: a text that should be refused but parses fails on the comparison with
// the empty optional, and one that should parse but throws fails in the catch block. Exceptions
// other than UngueltigerWert pass through and fail the test.
void pruefen(const std::function<long long(const QString&)>& lesen, const Fall& f,
             const QString& meldung) {
    SCOPED_TRACE(f.text);
    try {
        const long long wert = lesen(QString::fromUtf8(f.text));
        EXPECT_EQ(std::optional(wert), f.wert);
    } catch (const UngueltigerWert& e) {
        EXPECT_FALSE(f.wert) << "abgelehnt";
        EXPECT_EQ(e.nachricht(), meldung);
    }
}

QString meldung(const std::function<void()>& f) {
    try {
        f();
    } catch (const UngueltigerWert& e) {
        return e.nachricht();
    }
    // A marker no real message equals, so a call that wrongly succeeds shows up in the comparison.
    return QStringLiteral("(kein Fehler)");
}

}  // namespace

TEST(Vorgaben, FristenSindGanzeZahlenAuchNegative) {
    // An empty {} means refused, which differs from 0. The last text is too large for long long,
    // so it must be refused rather than wrapped or capped.
    const Fall faelle[] = {
        {"5", 5},  {" +04 ", 4}, {"-1", -1},  {"0", 0},    {"", {}},
        {"x", {}}, {"5.0", {}},  {"1,5", {}}, {"5 5", {}}, {"99999999999999999999", {}},
    };
    for (const Fall& f : faelle)
        pruefen(frist_lesen, f, QStringLiteral("Fristen muessen ganze Zahlen sein."));
}

TEST(Vorgaben, VorlaufUnterEinemTagWirdNichtGespeichert) {
    auto conn = test::frische_db();
    EXPECT_EQ(meldung([&] {
                  fristen_speichern(*conn, {"0", "3", "10"});
              }),
              "Vorlauf Erst-Lastschrift FRST muss mindestens 1 TARGET-Tag sein.");
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_frst", ""), "5");
    EXPECT_EQ(meldung([&] {
                  fristen_speichern(*conn, {"4", " -1 ", "10"});
              }),
              "Vorlauf Folge-Lastschrift RCUR muss mindestens 1 TARGET-Tag sein.");
    // The first value was stored before the second was refused, so it moves from 5 to 4 while the
    // other two keep their earlier values.
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_frst", ""), "4");
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_rcur", ""), "2");
    EXPECT_EQ(wert_lesen(*conn, "pre_notification_tage", ""), "14");
    // Above what is read back is not confirmed as saved either.
    EXPECT_EQ(meldung([&] {
                  fristen_speichern(*conn, {"4", "2", "366"});
              }),
              "Fristen duerfen hoechstens 365 Tage betragen.");
    EXPECT_EQ(wert_lesen(*conn, "pre_notification_tage", ""), "14");
}

TEST(Vorgaben, GespeicherteFristAusserhalbDesBereichsGibtStandard) {
    auto conn = test::frische_db();
    struct Fall {
        const char* gespeichert;
        int vorlauf;  // read with at least 1, default 5
        int vorab;    // read without lower bound, default 14
    };
    const Fall faelle[] = {
        {"1", 1, 1},
        {"365", 365, 365},
        {"366", 5, 14},
        {"0", 5, 0},
        {"-3", 5, -3},
        {"99999999999", 5, 14},
        {"-99999999999", 5, 14},
        {"4294967298", 5, 14},  // would be 2 as int
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.gespeichert);
        // Written directly, past the checks of fristen_speichern, so that out-of-range texts reach
        // the reader. One stored text is read under both rules: "-3" gives the default 5 with the
        // lower bound 1, but -3 without it. Out of range means the default, not the nearest limit:
        // "366" gives 5 and 14, not 365.
        wert_setzen(*conn, "sepa_vorlauf_frst", f.gespeichert);
        EXPECT_EQ(frist_einstellung(*conn, "sepa_vorlauf_frst", 5, 1), f.vorlauf);
        EXPECT_EQ(frist_einstellung(*conn, "sepa_vorlauf_frst", 14), f.vorab);
    }
}

TEST(Vorgaben, ToleranzIstEineGanzeZahlAbNull) {
    // Unlike a deadline, a blank tolerance is accepted and counts as 0.
    const Fall faelle[] = {
        {"0", 0},   {"", 0},     {"  ", 0},   {" 25 ", 25}, {"+3", 3},
        {"-1", {}}, {"1.5", {}}, {"1,5", {}}, {"zehn", {}},
    };
    for (const Fall& f : faelle)
        pruefen(toleranz_lesen, f,
                QStringLiteral("Toleranz muss eine ganze Zahl >= 0 sein (Cent)."));
}

// What the reconciliation refuses to run with is not confirmed as saved.
TEST(Vorgaben, ToleranzHoechstensWasDerAbgleichNimmt) {
    const Fall faelle[] = {{"1000", 1000}, {" 999 ", 999}, {"1001", {}}, {"99999999", {}}};
    for (const Fall& f : faelle)
        pruefen(toleranz_lesen, f, QStringLiteral("Toleranz darf hoechstens 1000 Cent betragen."));

    auto conn = test::frische_db();
    EXPECT_EQ(meldung([&] { format_speichern(*conn, "pain.008.001.02", "1001"); }),
              "Toleranz darf hoechstens 1000 Cent betragen.");
    EXPECT_EQ(wert_lesen(*conn, "camt_toleranz_cent", ""), "0");
    // The version passed along with the refused tolerance must not be stored either.
    EXPECT_EQ(wert_lesen(*conn, "sepa_pain_version", ""), "pain.008.001.08");
    format_speichern(*conn, "pain.008.001.02", "1000");
    EXPECT_EQ(wert_lesen(*conn, "camt_toleranz_cent", ""), "1000");
}

TEST(Vorgaben, FristenBisZumErstenFehlerFormatGanzOderGarNicht) {
    auto conn = test::frische_db();
    EXPECT_THROW(fristen_speichern(*conn, {"3", "x", "10"}), UngueltigerWert);
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_frst", ""), "3");
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_rcur", ""), "2");
    EXPECT_EQ(wert_lesen(*conn, "pre_notification_tage", ""), "14");
    fristen_speichern(*conn, {" 7", "+04", "-1"});
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_frst", ""), "7");
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_rcur", ""), "4");
    EXPECT_EQ(wert_lesen(*conn, "pre_notification_tage", ""), "-1");

    EXPECT_THROW(format_speichern(*conn, "pain.008.001.02", "-1"), UngueltigerWert);
    EXPECT_EQ(wert_lesen(*conn, "sepa_pain_version", ""), "pain.008.001.08");
    format_speichern(*conn, "pain.008.001.02", "");
    EXPECT_EQ(wert_lesen(*conn, "sepa_pain_version", ""), "pain.008.001.02");
    EXPECT_EQ(wert_lesen(*conn, "camt_toleranz_cent", ""), "0");
    // Neither the refused saves nor the successful ones may leave a transaction open on the
    // connection.
    EXPECT_FALSE(conn->in_transaktion());
}

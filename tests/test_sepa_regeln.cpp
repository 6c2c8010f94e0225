/*
 * Checks the rules behind a SEPA direct debit file: permitted text, amounts, bank business days,
 * collection dates, identifiers and message versions. Most tests run a table of inputs through a
 * function that needs no database; only the lead times are read from settings. The date rules
 * build on each other: Easter fixes the movable holidays, these decide which days count, and the
 * lead time in such days gives the earliest collection date. Some collection date checks start
 * from the current day and work out their expected values when they run.
 */
#include "kolmbar/sepa_regeln.h"

#include "kolmbar/einstellungen.h"
#include "kolmbar/fehler.h"
#include "hilfen/hilfen.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::sepa;

namespace {

QDate d(const char* iso) { return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate); }

}  // namespace

// Umlauts and ß are spelled out, a few signs get a substitute (& becomes +, while %, * and $
// become a full stop), and other characters outside the permitted set become blanks. Runs of
// blanks then shrink to one and the ends are trimmed. In "José Straße" the é turns into a blank
// that merges with the one after it, giving "Jos Strasse". No value and a text of forbidden
// characters alone both give an empty string.
TEST(TextBereinigen, ErsetztEntferntUndKuerzt) {
    struct Fall {
        std::optional<QString> ein;
        int max;
        QString aus;
    } faelle[] = {
        {QStringLiteral("Müller & Söhne GmbH"), 70, QStringLiteral("Mueller + Soehne GmbH")},
        {QStringLiteral("Beitrag 50% für Jan"), 70, QStringLiteral("Beitrag 50. fuer Jan")},
        {QStringLiteral("José Straße"), 70, QStringLiteral("Jos Strasse")},
        {QStringLiteral("Preis: 5€; Rabatt=2*"), 70, QStringLiteral("Preis: 5 Rabatt 2.")},
        {QStringLiteral("ÄÖÜ $x"), 70, QStringLiteral("AeOeUe .x")},
        {QStringLiteral("  a_b@c!\t\"d\";#e\r\nf  "), 70, QStringLiteral("a b c d e f")},
        {QStringLiteral("/-?:().,'+"), 70, QStringLiteral("/-?:().,'+")},
        {std::nullopt, 70, QString()},
        {QStringLiteral("€@!_#"), 70, QString()},
        {QString(75, QLatin1Char('x')), 70, QString(70, QLatin1Char('x'))},
        {QString(50, QLatin1Char('y')), 35, QString(35, QLatin1Char('y'))},
        {QString(150, QLatin1Char('z')), 140, QString(140, QLatin1Char('z'))},
        // The cut comes after trimming, so the text may end in a blank.
        {QStringLiteral("abc   def"), 4, QStringLiteral("abc ")},
        // A letter outside the BMP is two UTF-16 units; both become one blank.
        {QStringLiteral("a\U0001F600b"), 70, QStringLiteral("a b")},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(text_bereinigen(f.ein, f.max), f.aus) << f.ein.value_or("<null>").toStdString();
}

TEST(BetragStr, ZweiNachkommastellenMitPunkt) {
    struct Fall {
        Cent cent;
        // -50 needs its sign handled separately: whole-number division by 100 gives 0, which would
        // lose the minus.
        const char* text;
    } faelle[] = {{1250, "12.50"}, {5, "0.05"}, {123456, "1234.56"}, {-300, "-3.00"},
                  {0, "0.00"},     {-50, "-0.50"}};
    for (const auto& f : faelle) EXPECT_EQ(sepa::betrag_str(f.cent), QString::fromLatin1(f.text));
}

TEST(TargetKalender, OsternUndGeschaeftstage) {
    struct Ostern {
        int jahr;
        // 22 March 2285 and 25 April 2038 are the earliest and latest dates Easter can fall on, so
        // the table covers both ends of the calculation.
        const char* sonntag;
    } ostern[] = {{2024, "2024-03-31"}, {2025, "2025-04-20"}, {2026, "2026-04-05"},
                  {2027, "2027-03-28"}, {2000, "2000-04-23"}, {2038, "2038-04-25"},
                  {2285, "2285-03-22"}};
    for (const auto& o : ostern) EXPECT_EQ(ostersonntag(o.jahr), d(o.sonntag)) << o.jahr;

    // With Easter on 20.04.2025, Good Friday is two days before and Easter Monday one day after.
    // Both are closed, while the Thursday before and the Tuesday after are open.
    struct Tag {
        const char* datum;
        bool geschaeftstag;
    } tage[] = {
        {"2025-04-18", false},  // Good Friday
        {"2025-04-21", false},  // Easter Monday
        {"2025-04-17", true},   {"2025-04-22", true},
        {"2025-05-01", false},  {"2025-12-25", false}, {"2025-12-26", false},
        {"2026-01-01", false},  {"2025-12-24", true},  {"2025-12-31", true},
        {"2025-01-04", false},  // Saturday
        {"2025-01-05", false},  // Sunday
        {"2027-03-26", false},  // Good Friday in March
        {"2027-03-29", false},
        {"2025-10-03", true},   // a German holiday, but not a TARGET one
    };
    for (const auto& t : tage) EXPECT_EQ(ist_target_tag(d(t.datum)), t.geschaeftstag) << t.datum;
    EXPECT_TRUE(_ist_target_feiertag(d("2028-12-26")));
    // This function knows holidays only. Easter Sunday is not among them, since ist_target_tag
    // already rules it out as a weekend day.
    EXPECT_FALSE(_ist_target_feiertag(d("2025-04-20")));
}

TEST(TargetKalender, NaechsterEinzugstermin) {
    struct Fall {
        const char* sequenz;
        const char* ab;
        int frst, rcur;
        const char* ergebnis;
    } faelle[] = {
        {"FRST", "2025-04-16", 5, 2, "2025-04-25"},
        {"RCUR", "2025-04-16", 5, 2, "2025-04-22"},
        {"FRST", "2025-12-23", 5, 2, "2026-01-02"},
        {"RCUR", "2025-12-23", 5, 2, "2025-12-29"},
        {"FRST", "2025-01-04", 5, 2, "2025-01-10"},
        {"RCUR", "2025-01-04", 5, 2, "2025-01-07"},
        {"RCUR", "2025-01-10", 5, 2, "2025-01-14"},  // Friday -> Tuesday
        {"frst", "2025-01-10", 5, 2, "2025-01-14"},  // only exactly 'FRST' uses the FRST lead time
        {"OOFF", "2025-01-10", 9, 1, "2025-01-13"},
        {"FRST", "2025-01-04", 0, 2, "2025-01-04"},  // no lead time: the start day, even a Saturday
        {"RCUR", "2025-01-04", 5, -3, "2025-01-04"},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(naechster_einzugstermin(QString::fromLatin1(f.sequenz),
                                          {.ab = d(f.ab), .vorlauf_frst = f.frst, .vorlauf_rcur = f.rcur}),
                  d(f.ergebnis))
            << f.sequenz << " " << f.ab;
    // Without a start day the count begins today.
    EXPECT_EQ(naechster_einzugstermin("RCUR", {.vorlauf_rcur = 0}), QDate::currentDate());
}

TEST(TargetKalender, EinzugsterminNimmtDenSpaeterenTagUndSchiebtAufGeschaeftstag) {
    Vorlaeufe vorlauf;
    QDate frueheste = naechster_einzugstermin("FRST");
    EXPECT_EQ(einzugstermin("FRST", std::nullopt, vorlauf), frueheste);
    // A requested day before the earliest possible one is replaced by that earliest day.
    EXPECT_EQ(einzugstermin("FRST", QDate::currentDate(), vorlauf), frueheste);

    // Sixty days ahead is well past any lead time used here, so the requested day wins and only
    // the shift to a business day is tested.
    QDate samstag = QDate::currentDate().addDays(60);
    while (samstag.dayOfWeek() != 6) samstag = samstag.addDays(1);
    // The Monday itself can be a holiday, for instance Easter Monday, so the expected day moves on
    // until the bank calendar is open.
    QDate montag = samstag.addDays(2);
    while (!ist_target_tag(montag)) montag = montag.addDays(1);
    EXPECT_EQ(einzugstermin("RCUR", samstag, vorlauf), montag);
}

TEST(Vorlaeufe, LesenMitRueckfallAufStandard) {
    auto conn = test::frische_db();
    EXPECT_EQ(vorlaeufe_lesen(*conn).frst, 5);
    // Blanks around a number are ignored. A value that is no number falls back to the default for
    // that entry alone, without an error.
    wert_setzen(*conn, "sepa_vorlauf_frst", " 7 ");
    wert_setzen(*conn, "sepa_vorlauf_rcur", "zwei");
    auto v = vorlaeufe_lesen(*conn);
    EXPECT_EQ(v.frst, 7);
    EXPECT_EQ(v.rcur, 2);
}

TEST(EindeutigeId, FormLaengeUndZufall) {
    QString a = _eindeutige_id("MSG"), b = _eindeutige_id("MSG");
    // Prefix, 14 digits, then 10 hexadecimal characters, joined by hyphens.
    static const QRegularExpression form(QStringLiteral("^MSG-[0-9]{14}-[0-9A-F]{10}$"));
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    // Two calls within the same second can differ only in the random part.
    EXPECT_NE(a, b);
    EXPECT_EQ(_eindeutige_id("PMT-FRST").size(), 34);
    EXPECT_EQ(_eindeutige_id("E2E-12345").size(), 35);
    // The length is capped at 35. The prefix has 11 characters, and hyphens, digits and random
    // part add 26, which makes 37; two are cut from the end, so 8 random characters are left.
    QString lang = _eindeutige_id("E2E-1234567");
    EXPECT_EQ(lang.size(), 35);
    EXPECT_TRUE(lang.startsWith("E2E-1234567-")) << lang.toStdString();
    EXPECT_EQ(lang.section('-', 3).size(), 8);  // the random part loses its end
}

TEST(PainVersion, Normalisieren) {
    struct Fall {
        std::optional<QString> ein;
        // No value and an empty one select the default version. Short forms are completed, and
        // letter case, outer blanks and leading full stops are ignored.
        const char* aus;
    } faelle[] = {
        {std::nullopt, "pain.008.001.08"},       {QString(), "pain.008.001.08"},
        {QStringLiteral("02"), "pain.008.001.02"}, {QStringLiteral("008.001.02"), "pain.008.001.02"},
        {QStringLiteral("pain.008.001.02"), "pain.008.001.02"},
        {QStringLiteral(" PAIN.008.001.08 "), "pain.008.001.08"},
        {QStringLiteral(".08"), "pain.008.001.08"}, {QStringLiteral("..008.001.08"), "pain.008.001.08"},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(pain_version_normalisieren(f.ein), QString::fromLatin1(f.aus))
            << f.ein.value_or("<null>").toStdString();

    // Blanks alone are refused, unlike an empty string, and a truncated version is not completed
    // by guessing. The message quotes the input unchanged, before any trimming.
    for (const char* falsch : {"03", "pain.008.001.0", "  ", "pain.001.001.03"}) {
        try {
            pain_version_normalisieren(QString::fromLatin1(falsch));
            ADD_FAILURE() << falsch;
        } catch (const SepaFehler& e) {
            EXPECT_EQ(e.nachricht(), QStringLiteral("Unbekannte pain.008-Version '%1' - unterstuetzt werden: "
                                                    "pain.008.001.02, pain.008.001.08")
                                         .arg(QString::fromLatin1(falsch)));
        }
    }
    // The versions differ in more than their name: the element for the bank code and the XML
    // namespace must match the one chosen.
    EXPECT_EQ(pain_version("pain.008.001.02").bic_element, "BIC");
    EXPECT_EQ(pain_version("pain.008.001.08").namespace_uri, NAMESPACE_08);
}

/*
 * Checks the rules behind a SEPA collection, from text and amount format through the TARGET
 * calendar to the choice of claims and the proposed dates. The first tests run tables of cases
 * through functions that mostly need no database. The later ones fill a fresh database and check
 * how due dates, mandates, earlier runs and stored settings decide what is collected.
 * Pre-notification links the steps: it stores a date and the announced amounts, which the proposal
 * for the collection reads back. Cases that depend on the current day compute their dates from it
 * instead of fixing them.
 */
#include "kolmbar/sepa/sepa_regeln.h"

#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/sepa_auswahl.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::sepa;

namespace {

// Unreadable text gives an invalid QDate without an error, so the literals in the tables must be
// real ISO dates.
QDate d(const char* iso) {
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

}  // namespace

// The clean-up first replaces: umlauts and ß become two letters, & becomes + and characters such
// as % or * become a full stop. What has no replacement turns into a blank. Runs of blanks then
// shrink to one, the ends are trimmed and the result is cut to the limit. So "5€; Rabatt=2*" gives
// "5 Rabatt 2.".
TEST(TextBereinigen, ErsetztEntferntUndKuerzt) {
    struct Fall {
        std::optional<QString> ein;
        // The limit applies to the cleaned text: 75 letters with a limit of 70 leave 70.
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
    // The message prints a placeholder for a missing text, so that it can be told from an empty
    // one.
    for (const auto& f : faelle)
        EXPECT_EQ(text_bereinigen(f.ein, f.max), f.aus) << f.ein.value_or("<null>").toStdString();
}

// The small amounts matter most: 5 needs a padded zero, and -50 has a whole part of 0, so its sign
// would be lost if it were taken from the integer division by 100.
TEST(BetragStr, ZweiNachkommastellenMitPunkt) {
    struct Fall {
        Cent cent;
        const char* text;
    } faelle[] = {{1250, "12.50"}, {5, "0.05"}, {123456, "1234.56"},
                  {-300, "-3.00"}, {0, "0.00"}, {-50, "-0.50"}};
    for (const auto& f : faelle) EXPECT_EQ(sepa::betrag_str(f.cent), QString::fromLatin1(f.text));
}

// The table holds both ends of the Easter range, 22 March (2285) and 25 April (2038), where a
// calculation goes wrong most easily.
TEST(TargetKalender, OsternUndGeschaeftstage) {
    struct Ostern {
        int jahr;
        const char* sonntag;
    } ostern[] = {{2024, "2024-03-31"}, {2025, "2025-04-20"}, {2026, "2026-04-05"},
                  {2027, "2027-03-28"}, {2000, "2000-04-23"}, {2038, "2038-04-25"},
                  {2285, "2285-03-22"}};
    for (const auto& o : ostern) EXPECT_EQ(ostersonntag(o.jahr), d(o.sonntag)) << o.jahr;

    // A business day is neither a weekend nor a TARGET holiday. National holidays do not count, so
    // 3 October stays open, and so do 24 and 31 December.
    struct Tag {
        const char* datum;
        bool geschaeftstag;
    } tage[] = {
        {"2025-04-18", false},  // Good Friday
        {"2025-04-21", false},  // Easter Monday
        {"2025-04-17", true},  {"2025-04-22", true},  {"2025-05-01", false},
        {"2025-12-25", false}, {"2025-12-26", false}, {"2026-01-01", false},
        {"2025-12-24", true},  {"2025-12-31", true},  {"2025-01-04", false},  // Saturday
        {"2025-01-05", false},                                                // Sunday
        {"2027-03-26", false},                        // Good Friday in March
        {"2027-03-29", false}, {"2025-10-03", true},  // a German holiday, but not a TARGET one
    };
    for (const auto& t : tage) EXPECT_EQ(ist_target_tag(d(t.datum)), t.geschaeftstag) << t.datum;
    EXPECT_TRUE(ist_target_feiertag(d("2028-12-26")));
    // Easter Sunday is no business day because it is a Sunday, but it is not in the holiday list.
    // The two functions answer different questions.
    EXPECT_FALSE(ist_target_feiertag(d("2025-04-20")));
}

// The lead time counts business days after the start day. From Wednesday 16 April 2025, the 17th
// is day 1, Good Friday to Easter Monday are skipped and the 22nd is day 2, which gives the RCUR
// date; day 5 is the 25th, the FRST date.
TEST(TargetKalender, NaechsterEinzugstermin) {
    constexpr Sequenz FRST = Sequenz::FRST, RCUR = Sequenz::RCUR;
    struct Fall {
        Sequenz sequenz;
        const char* ab;
        // Only the lead time of the given sequence is used: the RCUR case with 9 and 1 moves by
        // one day, from Friday to Monday.
        int frst, rcur;
        const char* ergebnis;
    } faelle[] = {
        {FRST, "2025-04-16", 5, 2, "2025-04-25"},
        {RCUR, "2025-04-16", 5, 2, "2025-04-22"},
        {FRST, "2025-12-23", 5, 2, "2026-01-02"},
        {RCUR, "2025-12-23", 5, 2, "2025-12-29"},
        {FRST, "2025-01-04", 5, 2, "2025-01-10"},
        {RCUR, "2025-01-04", 5, 2, "2025-01-07"},
        {RCUR, "2025-01-10", 5, 2, "2025-01-14"},  // Friday -> Tuesday
        {RCUR, "2025-01-10", 9, 1, "2025-01-13"},
        {FRST, "2025-01-04", 0, 2, "2025-01-04"},  // no lead time: the start day, even a Saturday
        {RCUR, "2025-01-04", 5, -3, "2025-01-04"},
    };
    // With a lead time of zero or less the loop over business days has nothing to count, so the
    // start day comes back unchanged, even on a weekend.
    for (const auto& f : faelle)
        EXPECT_EQ(naechster_einzugstermin(
                      f.sequenz, {.ab = d(f.ab), .vorlauf_frst = f.frst, .vorlauf_rcur = f.rcur}),
                  d(f.ergebnis))
            << als_text(f.sequenz).toStdString() << " " << f.ab;
    // Without a start day the count begins today.
    EXPECT_EQ(naechster_einzugstermin(RCUR, {.vorlauf_rcur = 0}), QDate::currentDate());
}

// Two dates compete, the due date and the earliest date the lead time permits. The later one wins
// and, if it is no business day, moves forward to the next one.
TEST(TargetKalender, EinzugsterminNimmtDenSpaeterenTagUndSchiebtAufGeschaeftstag) {
    Vorlaeufe vorlauf;
    // Comparable with the results below because both sides start from the default lead times.
    QDate frueheste = naechster_einzugstermin(Sequenz::FRST);
    EXPECT_EQ(einzugstermin(Sequenz::FRST, std::nullopt, vorlauf), frueheste);
    // A claim due today cannot be collected today, so the lead time decides.
    EXPECT_EQ(einzugstermin(Sequenz::FRST, QDate::currentDate(), vorlauf), frueheste);
    // Counted from a given day.
    const QDate ab = d("2025-01-10");
    // Five business days after Friday 10 January are Friday the 17th; two are Tuesday the 14th.
    EXPECT_EQ(einzugstermin(Sequenz::FRST, std::nullopt, vorlauf, ab), d("2025-01-17"));
    EXPECT_EQ(einzugstermin(Sequenz::RCUR, std::nullopt, vorlauf, ab), d("2025-01-14"));

    // Sixty days ahead is far beyond the RCUR lead time, so here the due date decides. Qt numbers
    // Saturday as 6.
    QDate samstag = QDate::currentDate().addDays(60);
    while (samstag.dayOfWeek() != 6) samstag = samstag.addDays(1);
    // That Monday may itself be a holiday, so the expected day moves on just as the tested
    // function has to. This keeps the test valid on whatever day it runs.
    QDate montag = samstag.addDays(2);
    while (!ist_target_tag(montag)) montag = montag.addDays(1);
    EXPECT_EQ(einzugstermin(Sequenz::RCUR, samstag, vorlauf), montag);
}

// Lead times are stored as text. Blanks around the number are accepted; a missing or unreadable
// value falls back to 5 days for FRST and 2 for RCUR, each on its own.
TEST(Vorlaeufe, LesenMitRueckfallAufStandard) {
    auto conn = test::frische_db();
    EXPECT_EQ(vorlaeufe_lesen(*conn).frst, 5);
    wert_setzen(*conn, "sepa_vorlauf_frst", " 7 ");
    wert_setzen(*conn, "sepa_vorlauf_rcur", "zwei");
    auto v = vorlaeufe_lesen(*conn);
    EXPECT_EQ(v.frst, 7);
    EXPECT_EQ(v.rcur, 2);
    // Out of range counts as unreadable: no wrapped int, no collection date years ahead.
    wert_setzen(*conn, "sepa_vorlauf_frst", "99999999999");
    // Zero is refused as a setting, although naechster_einzugstermin itself accepts a lead time of
    // zero.
    wert_setzen(*conn, "sepa_vorlauf_rcur", "0");
    v = vorlaeufe_lesen(*conn);
    EXPECT_EQ(v.frst, 5);
    EXPECT_EQ(v.rcur, 2);
}

// An announced date that is readable and not past wins over the lead time. In the other cases the
// proposal is the earliest date for a first collection, with the stored lead time or 5 days.
TEST(Vorlaeufe, VorschlagDesEinzugsterminsFolgtAnkuendigungUndErstlastschriftFrist) {
    const QDate heute = QDate::currentDate();
    const auto frst_ab_heute = [&](int tage) {
        return naechster_einzugstermin(Sequenz::FRST, {.vorlauf_frst = tage});
    };
    struct Fall {
        const char* name;
        // An empty optional means the setting is not written at all, so the missing row is tested
        // apart from an unreadable value.
        std::optional<QString> angekuendigt;
        std::optional<QString> vorlauf_frst;
        // An announced date is expected exactly as stored. It is not moved to a business day, even
        // if today or the day 30 days ahead falls on a weekend.
        QDate erwartet;
    } faelle[] = {
        {"ohne alles", {}, {}, frst_ab_heute(5)},
        {"eigene Frist", {}, QString("9"), frst_ab_heute(9)},
        {"unlesbare Frist", {}, QString("neun"), frst_ab_heute(5)},
        {"Ankuendigung", heute.addDays(30).toString(Qt::ISODate), QString("9"), heute.addDays(30)},
        {"Ankuendigung heute", heute.toString(Qt::ISODate), {}, heute},
        {"abgelaufen", heute.addDays(-1).toString(Qt::ISODate), QString("2"), frst_ab_heute(2)},
        {"kein Datum", QString("bald"), {}, frst_ab_heute(5)},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        // A new database for each case, since a setting left by the case before would change the
        // result.
        auto conn = test::frische_db();
        if (f.angekuendigt) wert_setzen(*conn, ANGEKUENDIGT_SCHLUESSEL, *f.angekuendigt);
        if (f.vorlauf_frst) wert_setzen(*conn, "sepa_vorlauf_frst", *f.vorlauf_frst);
        EXPECT_EQ(einzugstermin_vorschlag(*conn), f.erwartet);
    }
}

// The id is the prefix, 14 digits and 10 hex digits, joined by hyphens, and has at most 35
// characters.
TEST(EindeutigeId, FormLaengeUndZufall) {
    QString a = eindeutige_id("MSG"), b = eindeutige_id("MSG");
    static const QRegularExpression form(QStringLiteral("^MSG-[0-9]{14}-[0-9A-F]{10}$"));
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);
    // 8 characters of prefix, two hyphens, 14 digits and 10 hex digits make 34. One more character
    // in the prefix just reaches the limit of 35.
    EXPECT_EQ(eindeutige_id("PMT-FRST").size(), 34);
    EXPECT_EQ(eindeutige_id("E2E-12345").size(), 35);
    // The prefix of 11 would give 37 characters, so two are cut from the end. Prefix and digits
    // survive, and 8 random characters remain.
    QString lang = eindeutige_id("E2E-1234567");
    EXPECT_EQ(lang.size(), 35);
    EXPECT_TRUE(lang.startsWith("E2E-1234567-")) << lang.toStdString();
    // The prefix has a hyphen of its own, so the random part is the fourth section, index 3.
    EXPECT_EQ(lang.section('-', 3).size(), 8);  // the random part loses its end
}

// A version may be given in full or by its last parts. Blanks around it, capitals and leading dots
// do not matter, and a null or empty value selects pain.008.001.08.
TEST(PainVersion, Normalisieren) {
    struct Fall {
        std::optional<QString> ein;
        const char* aus;
    } faelle[] = {
        {std::nullopt, "pain.008.001.08"},
        {QString(), "pain.008.001.08"},
        {QStringLiteral("02"), "pain.008.001.02"},
        {QStringLiteral("008.001.02"), "pain.008.001.02"},
        {QStringLiteral("pain.008.001.02"), "pain.008.001.02"},
        {QStringLiteral(" PAIN.008.001.08 "), "pain.008.001.08"},
        {QStringLiteral(".08"), "pain.008.001.08"},
        {QStringLiteral("..008.001.08"), "pain.008.001.08"},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(pain_version_normalisieren(f.ein), QString::fromLatin1(f.aus))
            << f.ein.value_or("<null>").toStdString();

    // Blanks alone are an error, unlike an empty text, which takes the default. The message quotes
    // the input as it was given, not the trimmed form.
    for (const char* falsch : {"03", "pain.008.001.0", "  ", "pain.001.001.03"}) {
        try {
            pain_version_normalisieren(QString::fromLatin1(falsch));
            // Reached only if no exception came; without it, an accepted wrong version would pass
            // unnoticed.
            ADD_FAILURE() << falsch;
        } catch (const SepaFehler& e) {
            EXPECT_EQ(e.nachricht(),
                      QStringLiteral("Unbekannte pain.008-Version '%1' - unterstuetzt werden: "
                                     "pain.008.001.02, pain.008.001.08")
                          .arg(QString::fromLatin1(falsch)));
        }
    }
    // The name of the BIC element and the XML namespace depend on the version, so the writer has
    // to take them from this record.
    EXPECT_EQ(pain_version("pain.008.001.02").bic_element, "BIC");
    EXPECT_EQ(pain_version("pain.008.001.08").namespace_uri, NAMESPACE_08);
}

namespace {

// Keeps the order of the items, so comparing the ids checks the sorting along with the selection.
std::vector<std::int64_t> ids(const std::vector<Einzugsposten>& posten) {
    std::vector<std::int64_t> v;
    for (const auto& p : posten) v.push_back(p.sollstellung_id);
    return v;
}

// A run with one transaction per claim, written directly.
std::int64_t lauf_mit(Verbindung& conn, const char* lauf_status, std::vector<std::int64_t> soll,
                      const char* tx_status = "offen") {
    // Counts across all tests of the process, which keeps the message ids distinct. The number
    // therefore depends on which tests ran before, so compare no more than the prefix.
    static int nr = 0;
    conn.ausfuehren(
        "INSERT INTO sepa_laeufe (ausfuehrung_am, msg_id, status) VALUES ('2026-02-01', ?, ?)",
        {QString("MSG-%1").arg(++nr), lauf_status});
    // Has to be read before the transactions are inserted, because each INSERT changes the last
    // id.
    auto lauf = conn.letzte_id();
    // The amount is fixed at 100 cents and does not follow the claim, so a test can tell the
    // transaction's amount from the claim's.
    for (auto s : soll)
        conn.ausfuehren(
            "INSERT INTO sepa_transaktionen (sepa_lauf_id, sollstellung_id, end_to_end_id, "
            "mandatsreferenz, betrag_cent, status, sequenz) VALUES (?, ?, 'E2E', 'M', 100, ?, "
            "'FRST')",
            {lauf, s, tx_status});
    conn.commit();
    return lauf;
}

}  // namespace

// First collections come before recurring ones, and within each group the order is last name, then
// first name. Hence both Zanders stand before Adler. Claims that are settled or have no active
// mandate are left out.
TEST(Einzugsposten, AuswahlReihenfolgeUndRestbetrag) {
    auto conn = test::frische_db();
    auto rcur =
        test::zahler_anlegen(*conn, {.vorname = "Anna", .nachname = "Adler"}, {.sequenz = "RCUR"});
    auto frst_b = test::zahler_anlegen(*conn, {.vorname = "Berta", .nachname = "Zander"});
    auto frst_a = test::zahler_anlegen(*conn, {.vorname = "Anton", .nachname = "Zander"});
    auto teil = test::zahler_anlegen(*conn, {.nachname = "Teil"}, {.sequenz = "RCUR"});
    // Of 6000 cents 2500 are paid, so 3500 remain to be collected; betrag_cent still shows the
    // full amount.
    beitraege::zahlung_erfassen(*conn, teil.sollstellung_id, 2500, "2026-01-20");
    // Paid in full although the status still says 'offen'.
    auto voll = test::zahler_anlegen(*conn, {.nachname = "Voll"});
    // Written by plain SQL so that the status of the claim stays as it is. The claim is left out
    // because its remaining amount is 0.
    conn->ausfuehren(
        "INSERT INTO zahlungen (sollstellung_id, datum, betrag_cent) VALUES (?, '2026-01-02', "
        "6000)",
        {voll.sollstellung_id});
    auto widerrufen =
        test::zahler_anlegen(*conn, {.nachname = "Widerruf"}, {.status = "widerrufen"});
    auto bezahlt = test::zahler_anlegen(*conn, {.nachname = "Bezahlt"});
    // The reverse case: no payment exists, but the status alone keeps the claim out.
    conn->ausfuehren("UPDATE sollstellungen SET status = 'bezahlt' WHERE id = ?",
                     {bezahlt.sollstellung_id});
    conn->commit();
    (void)widerrufen;

    auto posten = einzugsposten_ermitteln(*conn);
    EXPECT_EQ(ids(posten),
              (std::vector<std::int64_t>{frst_a.sollstellung_id, frst_b.sollstellung_id,
                                         rcur.sollstellung_id, teil.sollstellung_id}));
    const auto& t = posten[3];
    EXPECT_EQ(t.rest_cent, 3500);
    EXPECT_EQ(t.betrag_cent, 6000);
    EXPECT_EQ(t.mandat_id, teil.mandat_id);
    EXPECT_EQ(t.mandatsreferenz, QString("M-%1").arg(teil.mitglied_id));
    EXPECT_EQ(t.sequenz, Sequenz::RCUR);
    // Values missing in the database arrive as empty optionals, not as empty text.
    EXPECT_FALSE(t.bic);
    EXPECT_FALSE(t.letzte_nutzung);
    EXPECT_EQ(t.zeitraum_von, "2026-01-01");
    EXPECT_EQ(t.eintritt, "2020-01-01");
}

// The cut-off day limits the due date. The collection day limits the mandate and the membership:
// neither the signature nor the entry may be later. All these limits include the day itself.
TEST(Einzugsposten, StichtagEinzugstagUndNeuestesAktivesMandat) {
    auto conn = test::frische_db();
    auto frueh = test::zahler_anlegen(*conn, {.nachname = "Frueh"}, {}, {.faellig = "2026-01-15"});
    auto spaet = test::zahler_anlegen(*conn, {.nachname = "Spaet"}, {}, {.faellig = "2026-03-15"});
    auto mandat_neu =
        test::zahler_anlegen(*conn, {.nachname = "Mandat"}, {.unterschrift = "2026-02-10"});
    auto eintritt_neu = test::zahler_anlegen(*conn, {.nachname = "Neu", .eintritt = "2026-02-10"});

    EXPECT_EQ(einzugsposten_ermitteln(*conn).size(), 4u);
    // A null text as cut-off acts like none at all.
    EXPECT_EQ(einzugsposten_ermitteln(*conn, {.stichtag = QString()}).size(), 4u);
    EXPECT_EQ(ids(einzugsposten_ermitteln(*conn, {.stichtag = QString("2026-01-15")})),
              (std::vector<std::int64_t>{frueh.sollstellung_id, mandat_neu.sollstellung_id,
                                         eintritt_neu.sollstellung_id}));
    // One day before the signature of one mandate and the entry of another member, so both drop
    // out. The 15 March claim stays, because the collection day does not limit the due date.
    EXPECT_EQ(ids(einzugsposten_ermitteln(*conn, {.einzug_am = QString("2026-02-09")})),
              (std::vector<std::int64_t>{frueh.sollstellung_id, spaet.sollstellung_id}));
    EXPECT_EQ(einzugsposten_ermitteln(*conn, {.einzug_am = QString("2026-02-10")}).size(), 4u);

    // An older mandate left active: the claim appears once, with the newest mandate.
    auto zweites = test::mandat_anlegen(*conn, frueh.mitglied_id, {.referenz = QString("M-NEU")});
    auto posten = einzugsposten_ermitteln(*conn, {.stichtag = QString("2026-01-15")});
    ASSERT_EQ(posten.size(), 3u);
    EXPECT_EQ(posten[0].mandat_id, zweites);
}

TEST(Einzugsposten, NamenInDerReihenfolgeDerZeichencodes) {
    // SQLite's order of text: code points, so umlauts after z and characters beyond U+FFFF after
    // the full-width letters, though their UTF-16 units are smaller.
    auto conn = test::frische_db();
    // The first and third names start with a mathematical and a full-width letter that merely look
    // like A. In UTF-16 the first begins with the surrogate D835, which is less than FF21, so
    // comparing units would put these two in the wrong order.
    const char* namen[] = {"𝔄lpha", "Zander", "Ａbel", "Ärger", "Abel"};
    std::map<QString, std::int64_t> id;
    for (const char* n : namen)
        id[QString::fromUtf8(n)] =
            test::zahler_anlegen(*conn, {.nachname = QString::fromUtf8(n)}).sollstellung_id;
    // Same name: first name, then due date, then claim.
    const auto zweiter = test::zahler_anlegen(*conn, {.vorname = "Aaron", .nachname = "Zander"});
    const auto m = test::mitglied_anlegen(*conn, {.vorname = "Aaron", .nachname = "Zander"});
    test::mandat_anlegen(*conn, m);
    // The claim due later is created first, so sorting by id instead of due date would show.
    const auto spaet =
        test::sollstellung_anlegen(*conn, m, {.von = "2026-02-01", .faellig = "2026-02-15"});
    const auto frueh =
        test::sollstellung_anlegen(*conn, m, {.von = "2026-03-01", .faellig = "2026-01-10"});
    // Shares its name with the first entry but is expected last, because the sequence ranks above
    // the name.
    const auto rcur = test::zahler_anlegen(*conn, {.nachname = "Abel"}, {.sequenz = "RCUR"});

    EXPECT_EQ(ids(einzugsposten_ermitteln(*conn)),
              (std::vector<std::int64_t>{id["Abel"], frueh, zweiter.sollstellung_id, spaet,
                                         id["Zander"], id["Ärger"], id[QString("Ａbel")],
                                         id[QString("𝔄lpha")], rcur.sollstellung_id}));
}

// A claim is locked only by a transaction that is 'offen' in a run that is 'erzeugt' or
// 'eingereicht'. Both conditions must hold, or a returned debit could not be collected again.
TEST(Einzugsposten, SperreDurchOffeneLaeufe) {
    auto conn = test::frische_db();
    auto a = test::zahler_anlegen(*conn, {.nachname = "A"});
    auto b = test::zahler_anlegen(*conn, {.nachname = "B"});
    auto c = test::zahler_anlegen(*conn, {.nachname = "C"});
    auto d = test::zahler_anlegen(*conn, {.nachname = "D"});

    auto erzeugt = lauf_mit(*conn, "erzeugt", {a.sollstellung_id});
    auto eingereicht = lauf_mit(*conn, "eingereicht", {b.sollstellung_id});
    lauf_mit(*conn, "erzeugt", {c.sollstellung_id}, "rueckgabe");
    // D is free for two different reasons: its first transaction is open but the run was reversed,
    // and in the second the run is live but the transaction is settled.
    lauf_mit(*conn, "storniert", {d.sollstellung_id});
    lauf_mit(*conn, "erzeugt", {d.sollstellung_id}, "bezahlt");
    EXPECT_EQ(ids(einzugsposten_ermitteln(*conn)),
              (std::vector<std::int64_t>{c.sollstellung_id, d.sollstellung_id}));

    auto gesperrt = gesperrte_posten(*conn);
    ASSERT_EQ(gesperrt.size(), 2u);
    EXPECT_EQ(gesperrt[0].sollstellung_id, a.sollstellung_id);
    EXPECT_EQ(gesperrt[0].lauf_id, erzeugt);
    // The amount comes from the transaction, written as 100 by lauf_mit, and not from the claim.
    EXPECT_EQ(gesperrt[0].betrag_cent, 100);
    EXPECT_EQ(gesperrt[0].ausfuehrung_am, "2026-02-01");
    EXPECT_EQ(gesperrt[1].lauf_id, eingereicht);
    EXPECT_TRUE(gesperrt[1].msg_id.startsWith("MSG-"));

    // The status of the run alone releases A, though its transaction is still 'offen'. A, C and D
    // are then free and B stays locked.
    conn->ausfuehren("UPDATE sepa_laeufe SET status = 'storniert' WHERE id = ?", {erzeugt});
    conn->commit();
    EXPECT_EQ(einzugsposten_ermitteln(*conn).size(), 3u);
}

// An announced date counts if it is a real ISO date and not before today; today itself still
// counts.
TEST(Vorabankuendigung, AngekuendigterTermin) {
    auto conn = test::frische_db();
    EXPECT_FALSE(angekuendigter_termin(*conn));
    QDate heute = QDate::currentDate();
    // Nothing is trimmed here, unlike with the lead times: a leading blank makes the date
    // unreadable.
    struct Fall {
        QString wert;
        bool gueltig;
    } faelle[] = {
        {heute.addDays(-1).toString(Qt::ISODate), false},
        {heute.toString(Qt::ISODate), true},
        {heute.addDays(30).toString(Qt::ISODate), true},
        {"2999-02-30", false},
        {"morgen", false},
        {"", false},
        {" " + heute.addDays(3).toString(Qt::ISODate), false},
    };
    for (const auto& f : faelle) {
        wert_setzen(*conn, ANGEKUENDIGT_SCHLUESSEL, f.wert);
        auto termin = angekuendigter_termin(*conn);
        EXPECT_EQ(termin.has_value(), f.gueltig) << f.wert.toStdString();
        // Looks at the value only where one is expected, since reading an empty optional is
        // undefined.
        if (f.gueltig) {
            EXPECT_EQ(*termin, f.wert);
        }
    }
    // The row exists but holds NULL, which must count as no date, just as the missing row did at
    // the start.
    conn->ausfuehren("UPDATE einstellungen SET wert = NULL WHERE schluessel = ?",
                     {ANGEKUENDIGT_SCHLUESSEL});
    conn->commit();
    EXPECT_FALSE(angekuendigter_termin(*conn));
}

// The record is a JSON object from claim id to cents. Numeric text is accepted as key or amount
// and fractions are cut, so 99.9 becomes 99. One bad entry makes the whole record unreadable,
// instead of passing off a partial record as complete.
TEST(Vorabankuendigung, AngekuendigtePostenLesen) {
    auto conn = test::frische_db();
    EXPECT_FALSE(angekuendigte_posten(*conn));
    struct Fall {
        const char* text;
        // An empty object gives an empty map, which means a record that names no claims. That
        // differs from nullopt, which means there is no usable record.
        std::optional<AngekuendigtePosten> erwartet;
    } faelle[] = {
        {R"({"7": 5000})", AngekuendigtePosten{{7, 5000}}},
        {R"({"10": 2500, "9": 1200})", AngekuendigtePosten{{9, 1200}, {10, 2500}}},
        {R"({"3": 99.9, " 4": "12"})", AngekuendigtePosten{{3, 99}, {4, 12}}},
        {"{}", AngekuendigtePosten{}},
        {"[1, 2]", std::nullopt},
        {"kaputt{", std::nullopt},
        {"   ", std::nullopt},
        {R"({"x": 1})", std::nullopt},
        {R"({"1": "viel"})", std::nullopt},
        {R"({"1": null})", std::nullopt},
        {R"({"1": [5]})", std::nullopt},
        {"17", std::nullopt},
    };
    for (const auto& f : faelle) {
        wert_setzen(*conn, ANGEKUENDIGTE_POSTEN_SCHLUESSEL, QString::fromUtf8(f.text));
        EXPECT_EQ(angekuendigte_posten(*conn), f.erwartet) << f.text;
    }
}

TEST(Vorabankuendigung, MerkenUndAbdeckung) {
    auto conn = test::frische_db();
    // The ids are fixed so that text and number order differ: as JSON keys "10" stands before "9".
    test::zahler_anlegen(*conn, {.nachname = "Neun"}, {}, {.betrag = 1200, .id = 9});
    test::zahler_anlegen(*conn, {.nachname = "Zehn"}, {}, {.betrag = 2500, .id = 10});
    angekuendigte_posten_merken(*conn, einzugsposten_ermitteln(*conn));
    EXPECT_EQ(wert_lesen(*conn, ANGEKUENDIGTE_POSTEN_SCHLUESSEL),
              QString(R"({"10": 2500, "9": 1200})"));
    // The record must be committed by the call itself and not wait for the caller.
    EXPECT_FALSE(conn->in_transaktion());

    // Without a valid date nothing counts as outside the announcement.
    wert_setzen(*conn, ANGEKUENDIGTE_POSTEN_SCHLUESSEL, R"({"7": 5000})");
    // The record names claim 7 alone, so 9 and 10 would be reported if the date were not needed as
    // well. A past date below has the same effect as none.
    EXPECT_TRUE(nicht_angekuendigte_posten(*conn).empty());
    wert_setzen(*conn, ANGEKUENDIGT_SCHLUESSEL,
                QDate::currentDate().addDays(-1).toString(Qt::ISODate));
    EXPECT_TRUE(nicht_angekuendigte_posten(*conn).empty());

    wert_setzen(*conn, ANGEKUENDIGT_SCHLUESSEL,
                QDate::currentDate().addDays(20).toString(Qt::ISODate));
    AngekuendigtePosten karte{{7, 5000}};
    // The remaining amount counts as announced at 5000 cents but not at 5001. A claim missing from
    // the record is never covered, however small.
    Einzugsposten p{.sollstellung_id = 7, .rest_cent = 5000};
    EXPECT_TRUE(ist_angekuendigt(p, karte));
    p.rest_cent = 5001;
    EXPECT_FALSE(ist_angekuendigt(p, karte));
    p = {.sollstellung_id = 8, .rest_cent = 1};
    EXPECT_FALSE(ist_angekuendigt(p, karte));
    EXPECT_EQ(ids(nicht_angekuendigte_posten(*conn)), (std::vector<std::int64_t>{9, 10}));
    // The cut-off lies before the due dates of both claims, so none is left to judge.
    EXPECT_EQ(ids(nicht_angekuendigte_posten(*conn, QString("2025-12-31"))),
              (std::vector<std::int64_t>{}));

    // An item record missing (older pre-notification): nothing can be judged.
    wert_setzen(*conn, ANGEKUENDIGTE_POSTEN_SCHLUESSEL, "");
    EXPECT_TRUE(nicht_angekuendigte_posten(*conn).empty());
}

namespace {

// Gives dates in the text form in which due dates and settings are passed here.
QString iso(const QDate& tag) {
    return tag.toString(Qt::ISODate);
}

}  // namespace

// The proposal finds the open claims: the latest due date by the collection date, else (a run in
// December for claims due in January) the next due date as collection date and limit.
TEST(Einzugsvorschlag, StichtagFolgtDenOffenenSollstellungen) {
    auto conn = test::frische_db();
    // Taken from the function itself, because the proposed day moves with the current date.
    const QString termin = iso(einzugstermin_vorschlag(*conn));
    const QString spaeter = iso(einzugstermin_vorschlag(*conn).addDays(28));
    // Without claims both steps propose the usual date, with today as the limit, and report no
    // move.
    for (auto schritt : {Einzugsschritt::vorabankuendigung, Einzugsschritt::lastschrift}) {
        const auto v = einzug_vorschlagen(*conn, schritt);
        EXPECT_EQ(v.termin, termin);
        EXPECT_EQ(v.stichtag, heute_iso());
        EXPECT_FALSE(v.verschoben_von);
    }

    // Two claims share the next due date, which gives the "2 Posten" in the message below. The one
    // due 60 days later must not be counted.
    test::zahler_anlegen(*conn, {.nachname = "Januar"}, {}, {.faellig = spaeter});
    test::zahler_anlegen(*conn, {.nachname = "Auch"}, {}, {.faellig = spaeter});
    test::zahler_anlegen(*conn, {.nachname = "Maerz"}, {},
                         {.faellig = iso(QDate::fromString(spaeter, Qt::ISODate).addDays(60))});
    // Without a mandate a claim is not collected and moves nothing.
    test::sollstellung_anlegen(*conn, test::mitglied_anlegen(*conn, {.nachname = "Bar"}),
                               {.faellig = iso(QDate::currentDate().addDays(2))});
    // Nothing is due by the usual date, so both the date and the limit move to the next due date,
    // and verschoben_von keeps the date it would have been.
    auto v = einzug_vorschlagen(*conn, Einzugsschritt::vorabankuendigung);
    EXPECT_EQ(v.termin, spaeter);
    EXPECT_EQ(v.stichtag, spaeter);
    EXPECT_EQ(v.verschoben_von, termin);
    EXPECT_EQ(nichts_faellig(*conn, {.stichtag = heute_iso()}),
              "Bis zum Stichtag " + de_datum(heute_iso()) +
                  " ist keine offene Sollstellung mit aktivem Mandat faellig. Naechste "
                  "Faelligkeit: " +
                  de_datum(spaeter) + " (2 Posten) - bitte den Stichtag anpassen.");
    // A limit that reaches the claims, or no limit at all, leaves nothing to report, so no message
    // is returned.
    EXPECT_FALSE(nichts_faellig(*conn, {.stichtag = spaeter}));
    EXPECT_FALSE(nichts_faellig(*conn, {}));

    // An older claim still open is due by the collection date: it sets the limit, nothing moves.
    test::zahler_anlegen(*conn, {.nachname = "Alt"}, {}, {.faellig = "2025-01-15"});
    v = einzug_vorschlagen(*conn, Einzugsschritt::vorabankuendigung);
    EXPECT_EQ(v.termin, termin);
    // The limit is the due date of that claim, not today, although both would select it.
    EXPECT_EQ(v.stichtag, "2025-01-15");
    EXPECT_FALSE(v.verschoben_von);
}

// After a pre-notification the collection takes its date and, as limit, the latest due date of
// the claims it announced; the announced date is never moved.
TEST(Einzugsvorschlag, LastschriftNimmtDieGrenzeDerVorabankuendigung) {
    // The due dates lie 5, 30 and 40 days after the basis and the announced day 10 days after it,
    // so each rule for the limit gives a different result.
    auto conn = test::frische_db();
    const QDate basis = einzugstermin_vorschlag(*conn);
    const QString angekuendigt = iso(basis.addDays(10));
    auto a = test::zahler_anlegen(*conn, {.nachname = "A"}, {}, {.faellig = iso(basis.addDays(5))});
    auto b =
        test::zahler_anlegen(*conn, {.nachname = "B"}, {}, {.faellig = iso(basis.addDays(30))});
    // Stores the date and the record together. C is created afterwards and so is not part of the
    // announcement.
    ankuendigung_merken(*conn, angekuendigt, einzugsposten_ermitteln(*conn));
    test::zahler_anlegen(*conn, {.nachname = "C"}, {}, {.faellig = iso(basis.addDays(40))});

    // The limit is B's due date, 30 days after the basis. With the announced day as limit B would
    // be dropped although it was announced, and C stays out.
    auto v = einzug_vorschlagen(*conn, Einzugsschritt::lastschrift);
    EXPECT_EQ(v.termin, angekuendigt);
    EXPECT_EQ(v.stichtag, iso(basis.addDays(30)));
    // The step for the pre-notification does not use the record. It takes the latest due date up
    // to the announced day, which is A's.
    v = einzug_vorschlagen(*conn, Einzugsschritt::vorabankuendigung);
    EXPECT_EQ(v.termin, angekuendigt);
    EXPECT_EQ(v.stichtag, iso(basis.addDays(5)));

    // The announced claims are in a run now: the limit falls back to the due dates, and with
    // nothing due by the announced date the date still stays.
    for (const auto& z : {a, b})
        conn->ausfuehren("UPDATE sollstellungen SET status = 'bezahlt' WHERE id = ?",
                         {z.sollstellung_id});
    conn->commit();
    // With no announced claim left and nothing due in time, the limit falls back to today. Without
    // an announcement the date would now move to C's due date.
    v = einzug_vorschlagen(*conn, Einzugsschritt::lastschrift);
    EXPECT_EQ(v.termin, angekuendigt);
    EXPECT_EQ(v.stichtag, heute_iso());
    EXPECT_FALSE(v.verschoben_von);
}

// If nothing can be collected, the message also names claims locked in a run, since they are the
// likely reason for an empty selection.
TEST(Einzugsvorschlag, NichtsOffenNenntGesperrtePosten) {
    auto conn = test::frische_db();
    EXPECT_EQ(nichts_faellig(*conn, {.stichtag = "2026-12-31"}),
              "Keine offenen Sollstellungen mit aktivem Mandat gefunden.");
    auto a = test::zahler_anlegen(*conn, {.nachname = "A"});
    // The only claim is now locked, so the first sentence stays the same and the count of 1 is
    // added.
    lauf_mit(*conn, "erzeugt", {a.sollstellung_id});
    EXPECT_EQ(nichts_faellig(*conn, {.stichtag = "2026-12-31"}),
              "Keine offenen Sollstellungen mit aktivem Mandat gefunden. (1 Posten stehen "
              "bereits in einem erzeugten, noch nicht verbuchten SEPA-Lauf - erst verbuchen oder "
              "den Lauf stornieren, falls die Datei NICHT eingereicht wurde.)");
    // A mandate marked for review counts only where the collection names such items.
    auto b = test::zahler_anlegen(*conn, {.nachname = "B"});
    // B's mandate is active and its claim open; the note in pruefung alone keeps it out.
    conn->ausfuehren("UPDATE sepa_mandate SET pruefung = 'IBAN pruefen' WHERE id = ?",
                     {b.mandat_id});
    conn->commit();
    // A message is returned because B is left out and A is still locked. With zu_pruefende set, B
    // counts as due and there is no message.
    EXPECT_TRUE(nichts_faellig(*conn, {.stichtag = "2026-12-31"}));
    EXPECT_FALSE(nichts_faellig(*conn, {.stichtag = "2026-12-31", .zu_pruefende = true}));
}

// The day is capped at 28, a day every month has, so the result is a valid date without a look at
// the month's length. The cap applies even with 0 months, so 31 December becomes the 28th. Going
// back 25 months from February 2025 crosses two year ends and gives January 2023.
TEST(MonateZurueck, TagHoechstens28) {
    struct Fall {
        const char* datum;
        int monate;
        const char* ergebnis;
    } faelle[] = {{"2025-05-31", 1, "2025-04-28"}, {"2025-03-15", 36, "2022-03-15"},
                  {"2025-01-10", 1, "2024-12-10"}, {"2025-03-29", 12, "2024-03-28"},
                  {"2025-12-31", 0, "2025-12-28"}, {"2025-02-01", 25, "2023-01-01"}};
    for (const auto& f : faelle)
        EXPECT_EQ(monate_zurueck(d(f.datum), f.monate), d(f.ergebnis)) << f.datum;
}

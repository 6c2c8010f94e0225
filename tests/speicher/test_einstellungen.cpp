/*
 * Exercises the validators for dates, IBANs and creditor ids, the key/value settings and the club
 * master data through GoogleTest. The validator cases call the functions directly and compare
 * either the normalised value or the exact error message. The database cases each take their own
 * connection from test::frische_db() and read back through it what they wrote, also checking
 * whether a transaction is still open. Refusals arrive as UngueltigerWert, which small helpers
 * turn into strings so that success and failure can be compared in the same way. Check digits for
 * generated IBANs are computed here with a separate MOD 97, so the expected values do not come
 * from iban_pruefen itself.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QDate>

#include <gtest/gtest.h>

#include <functional>

using namespace kolmbar;

namespace {

// The validator's result, or the message of its UngueltigerWert prefixed with "!".
template <typename F>
QString ergebnis(F&& pruefen) {
    // An absent result becomes "<leer>", which keeps it distinct from an empty string. Exceptions
    // of other types are not caught here and fail the test.
    try {
        std::optional<QString> r = pruefen();
        return r ? *r : QStringLiteral("<leer>");
    } catch (const UngueltigerWert& e) {
        return "!" + e.nachricht();
    }
}

}  // namespace

TEST(Validatoren, BeispieleUndGrenzfaelle) {
    using Pruefer = std::function<std::optional<QString>(const std::optional<QString>&)>;
    // The lambdas bring functions with different parameter lists to one signature. std::function
    // cannot carry default arguments, so the label and other optional parameters have to be
    // settled here.
    const Pruefer datum = [](const auto& w) { return iso_datum_pruefen(w); };
    const Pruefer eintritt = [](const auto& w) {
        return iso_datum_pruefen(w, QStringLiteral("eintritt"));
    };
    const Pruefer iban = [](const auto& w) { return iban_pruefen(w); };
    const Pruefer gid = [](const auto& w) { return glaeubiger_id_pruefen(w); };
    struct Fall {
        // Refers to one of the pruefer objects above, which outlive the table.
        const Pruefer& pruefer;
        std::optional<QString> eingabe;
        QString erwartet;
    };
    // Blanks around a date and inside an IBAN or creditor id are dropped and letters are raised to
    // upper case, but hyphens and a trailing newline in an IBAN are refused. Absent input is a
    // valid empty date, yet an error for an IBAN. DE98ZZZ09999999999 and DE98ABC09999999999 both
    // pass with check digits 98, so characters 5 to 7 of a creditor id do not enter its checksum.
    // The German id that is refused for its length has 17 characters instead of 18.
    const Fall faelle[] = {
        {datum, "2026-02-31", "!Datum ist kein gueltiges Kalenderdatum: '2026-02-31'"},
        {datum, "2024-02-29", "2024-02-29"},
        {datum, "2023-02-29", "!Datum ist kein gueltiges Kalenderdatum: '2023-02-29'"},
        {datum, "0000-01-01", "!Datum ist kein gueltiges Kalenderdatum: '0000-01-01'"},
        {datum, "9999-12-31", "9999-12-31"},
        {datum, "31.12.2020",
         "!Datum muss im ISO-Format JJJJ-MM-TT angegeben werden: '31.12.2020'"},
        {datum, "2020-1-05", "!Datum muss im ISO-Format JJJJ-MM-TT angegeben werden: '2020-1-05'"},
        {datum, " 2020-01-05 ", "2020-01-05"},
        {datum, "", "<leer>"},
        {datum, "   ", "<leer>"},
        {datum, std::nullopt, "<leer>"},
        // The label names the field; the value in the message is the one passed, untrimmed.
        {eintritt, " 2021-02-30", "!eintritt ist kein gueltiges Kalenderdatum: ' 2021-02-30'"},

        {iban, "de89 3704 0044 0532 0130 00", "DE89370400440532013000"},
        {iban, "DE00000000000000000000", "!IBAN-Pruefziffer ungueltig: DE00000000000000000000"},
        {iban, "DE893704004405", "!IBAN hat ein ungueltiges Format: 'DE893704004405'"},
        {iban, "MT84MALT011000012345MTLCAST001S", "MT84MALT011000012345MTLCAST001S"},
        {iban, "DE89-3704-0044-0532-0130-00",
         "!IBAN hat ein ungueltiges Format: 'DE89-3704-0044-0532-0130-00'"},
        {iban, "DE89370400440532013000\n",
         "!IBAN hat ein ungueltiges Format: 'DE89370400440532013000\n'"},
        {iban, std::nullopt, "!IBAN hat ein ungueltiges Format: ''"},

        {gid, "DE98ZZZ09999999999", "DE98ZZZ09999999999"},
        {gid, "de98 zzz0 9999 9999 99", "DE98ZZZ09999999999"},
        {gid, "DE98ABC09999999999", "DE98ABC09999999999"},
        {gid, "DE98ZZZ0999999999",
         "!Deutsche Glaeubiger-ID muss 18 Stellen haben: 'DE98ZZZ0999999999'"},
        {gid, "DE97ZZZ09999999999", "!Pruefziffer der Glaeubiger-ID ungueltig: DE97ZZZ09999999999"},
        {gid, "NL84ZZZ1234567", "NL84ZZZ1234567"},
        {gid, "NL84ZZZ", "!Glaeubiger-ID hat ein ungueltiges Format: 'NL84ZZZ'"},
        {gid, "D198ZZZ09999999999",
         "!Glaeubiger-ID hat ein ungueltiges Format: 'D198ZZZ09999999999'"},
    };
    for (const Fall& f : faelle) {
        // Names the input when a case fails; "<null>" tells an absent input from an empty one.
        SCOPED_TRACE(f.eingabe.value_or("<null>").toStdString());
        EXPECT_EQ(ergebnis([&] { return f.pruefer(f.eingabe); }), f.erwartet);
    }
}

TEST(Validatoren, NichtInZukunftLaesstHeuteZu) {
    const QString heute = heute_iso();
    const QString morgen = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    // The third argument turns on the check against the future. Today is the last accepted day,
    // tomorrow the first refused one.
    EXPECT_EQ(iso_datum_pruefen(heute, "Datum", true), heute);
    EXPECT_EQ(ergebnis([&] { return iso_datum_pruefen(morgen, "Datum", true); }),
              "!Datum darf nicht in der Zukunft liegen: '" + morgen + "'");
}

TEST(Einstellungen, LeererTextIstEinWertKeinFehlenderSchluessel) {
    auto conn = test::frische_db();
    EXPECT_EQ(wert_lesen(*conn, "gibt_es_nicht", "std"), "std");
    // Without a fallback a missing key yields an empty optional.
    EXPECT_FALSE(wert_lesen(*conn, "gibt_es_nicht"));
    wert_setzen(*conn, "leer", "");
    // The stored empty text wins over the fallback "std", because the key exists. The integer
    // reader falls back to 9 for the same row, since an empty text is not a number.
    EXPECT_EQ(wert_lesen(*conn, "leer", "std"), "");
    EXPECT_EQ(wert_lesen_int(*conn, "leer", 9), 9);
    // Setting an existing key replaces its value.
    wert_setzen(*conn, "leer", "4");
    EXPECT_EQ(wert_lesen(*conn, "leer", "std"), "4");
    // Default rows written at every start.
    EXPECT_EQ(wert_lesen_int(*conn, "sepa_vorlauf_frst", 0), 5);
    // The default row exists with an empty text, so the fallback "x" is not used.
    EXPECT_EQ(wert_lesen(*conn, "p60a_datum", "x"), "");
}

TEST(Einstellungen, GanzzahlLesen) {
    auto conn = test::frische_db();
    // The fallback -1 marks a text that was not accepted, which is why the negative example is -2.
    // Blanks around the number, a sign and leading zeros are accepted; a blank inside, a decimal
    // point and a hex prefix are not. The last text has 20 digits and exceeds the range of long
    // long, so it also gives the fallback instead of a wrapped or clipped number.
    const struct {
        const char* text;
        long long erwartet;
    } faelle[] = {
        {" 7", 7},   {"7 ", 7},   {"+3", 3},     {"-2", -2},
        {"007", 7},  {"7.0", -1}, {"fuenf", -1}, {"", -1},
        {"7 7", -1}, {"- 7", -1}, {"0x10", -1},  {"99999999999999999999", -1},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.text);
        wert_setzen(*conn, "zahl", QString::fromUtf8(f.text));
        EXPECT_EQ(wert_lesen_int(*conn, "zahl", -1), f.erwartet);
    }
    // The loop has left a row for this key, so the UPDATE hits it. A NULL value is then read like
    // an unusable text and gives the fallback.
    conn->ausfuehren("UPDATE einstellungen SET wert = NULL WHERE schluessel = 'zahl'");
    EXPECT_EQ(wert_lesen_int(*conn, "zahl", -1), -1);
}

TEST(Einstellungen, WertSetzenBestaetigtDieOffeneTransaktion) {
    auto conn = test::frische_db();
    const auto mitglied = test::test_mitglied(*conn);
    conn->ausfuehren("UPDATE mitglieder SET ort = 'Bremen' WHERE id = ?", {mitglied});
    // Confirms the premise: the plain UPDATE has opened a transaction and not committed it.
    // Without that, the checks below would prove nothing.
    ASSERT_TRUE(conn->in_transaktion());
    wert_setzen(*conn, "naechste_mitgliedsnummer", "2");
    EXPECT_FALSE(conn->in_transaktion());
    // Nothing is left to undo, because wert_setzen has committed the caller's earlier UPDATE along
    // with its own write. Callers must therefore not count on rolling back changes made before
    // such a call.
    conn->rollback();
    EXPECT_EQ(conn->wert("SELECT ort FROM mitglieder WHERE id = ?", {mitglied}).toString(),
              "Bremen");
    EXPECT_EQ(wert_lesen(*conn, "naechste_mitgliedsnummer", ""), "2");
}

namespace {

QString fehler_bei(const std::function<void()>& aktion) {
    try {
        aktion();
    } catch (const UngueltigerWert& e) {
        return e.nachricht();
    }
    // An empty string means that the action went through without UngueltigerWert.
    return {};
}

}  // namespace

TEST(Stammdaten, ErsterAufrufBrauchtDenNamenSpaetereAendernNurDieUebergebenenFelder) {
    auto conn = test::frische_db();
    EXPECT_EQ(fehler_bei([&] {
                  stammdaten_speichern(*conn, {{"ort", "Bremen"}});
              }),
              "Vereinsname ist Pflicht.");
    // A name made of blanks counts as missing.
    EXPECT_EQ(fehler_bei([&] {
                  stammdaten_speichern(*conn, {{"name", "   "}});
              }),
              "Vereinsname ist Pflicht.");
    // The refused calls have neither created a row nor left a transaction open.
    EXPECT_FALSE(stammdaten_lesen(*conn));
    EXPECT_FALSE(conn->in_transaktion());

    stammdaten_speichern(*conn, {{"name", "TSV Musterstadt e.V."},
                                 {"iban", "de89 3704 0044 0532 0130 00"},
                                 {"glaeubiger_id", ""}});
    auto z = stammdaten_lesen(*conn);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->zahl("id"), 1);
    // The IBAN is stored in its normalised form, not as typed.
    EXPECT_EQ(z->text("iban"), "DE89370400440532013000");
    EXPECT_EQ(z->opt_text("glaeubiger_id"), "");  // empty stays empty, unchecked
    // A field that was not passed on the first save is stored as NULL, unlike the creditor id,
    // which was passed as an empty text.
    EXPECT_FALSE(z->opt_text("ort"));
    EXPECT_FALSE(conn->in_transaktion());

    // Backdating the time stamp makes the next change visible at once, without waiting for the
    // clock to move on. The commit closes the transaction this UPDATE opens, so the following save
    // starts without one.
    conn->ausfuehren("UPDATE verein_stammdaten SET geaendert_am = '2000-01-01 00:00:00'");
    conn->commit();
    stammdaten_speichern(*conn, {{"steuerzweck", "Foerderung des Sports"}});
    z = stammdaten_lesen(*conn);
    EXPECT_EQ(z->text("steuerzweck"), "Foerderung des Sports");
    EXPECT_EQ(z->text("name"), "TSV Musterstadt e.V.");
    EXPECT_EQ(z->text("iban"), "DE89370400440532013000");
    EXPECT_NE(z->text("geaendert_am"), "2000-01-01 00:00:00");
    // The first ten characters are the date part, as in 2000-01-01.
    EXPECT_EQ(z->text("geaendert_am").left(10), heute_iso());

    // Absent clears a field; clearing the name is refused.
    stammdaten_speichern(*conn, {{"iban", std::nullopt}});
    EXPECT_FALSE(stammdaten_lesen(*conn)->opt_text("iban"));
    EXPECT_EQ(fehler_bei([&] {
                  stammdaten_speichern(*conn, {{"name", std::nullopt}, {"ort", "Bremen"}});
              }),
              "Vereinsname ist Pflicht.");
    // The place passed together with the refused name was not written: a save takes effect as a
    // whole or not at all.
    EXPECT_FALSE(stammdaten_lesen(*conn)->opt_text("ort"));
}

TEST(Stammdaten, FehlerMeldenInFesterReihenfolgeUndSchreibenNichts) {
    auto conn = test::frische_db();
    stammdaten_speichern(*conn, {{"name", "Verein"}, {"ort", "Alt"}});
    const QString morgen = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    // Every case also passes a new place, so a partial write would show up as "Neu". Unknown
    // fields are reported together and in alphabetical order, although 'farbe' is passed before
    // 'abc'.
    const struct {
        StammdatenFelder felder;
        QString meldung;
    } faelle[] = {
        {{{"farbe", "rot"}, {"abc", "x"}, {"ort", "Neu"}},
         "Unbekannte Stammdaten-Felder: ['abc', 'farbe']"},
        // The creditor id comes first in the form, but the IBAN is reported.
        {{{"ort", "Neu"}, {"glaeubiger_id", "DE00"}, {"iban", "DE00000000000000000000"}},
         "IBAN-Pruefziffer ungueltig: DE00000000000000000000"},
        {{{"ort", "Neu"}, {"glaeubiger_id", "DE97ZZZ09999999999"}},
         "Pruefziffer der Glaeubiger-ID ungueltig: DE97ZZZ09999999999"},
        {{{"ort", "Neu"}, {"freistellung_datum", morgen}},
         "Datum des Freistellungsbescheids darf nicht in der Zukunft liegen: '" + morgen + "'"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.meldung.toStdString());
        EXPECT_EQ(fehler_bei([&] { stammdaten_speichern(*conn, f.felder); }), f.meldung);
        // The place stays "Alt" after each refusal, so all cases start from the same row.
        EXPECT_EQ(stammdaten_lesen(*conn)->text("ort"), "Alt");
        EXPECT_FALSE(conn->in_transaktion());
    }
}

namespace {

// The IBAN with the right check digits for a country and a BBAN.
// MOD 97 of a text read as a number, letters as 10..35.
int rest97(const QString& text) {
    // Reducing after each digit keeps the intermediate value at 969 or less, so long texts cannot
    // overflow an int. A letter contributes two digits: "DE" becomes 1314 and the remainder runs
    // 1, 13, 34, 53. The text must consist of digits and upper-case letters A to Z.
    int rest = 0;
    for (QChar c : text)
        for (QChar z : c.isDigit() ? QString(c) : QString::number(c.unicode() - 'A' + 10))
            rest = (rest * 10 + (z.unicode() - '0')) % 97;
    return rest;
}

QString mit_pruefziffern(const QString& land, const QString& bban) {
    // The country and the placeholder 00 go to the end, as in the IBAN check. For DE and
    // 370400440532013000 the remainder is 9, and 98 - 9 gives 89. Remainders 0 to 96 lead to 98
    // down to 2, hence the padding to two digits, and 00, 01 and 99 cannot come out.
    const int rest = rest97(bban + land + QStringLiteral("00"));
    return land + QString::number(98 - rest).rightJustified(2, u'0') + bban;
}

}  // namespace

TEST(IbanPruefen, LaengeJedesSepaLandesUndPruefziffern) {
    const std::pair<const char*, int> laender[] = {
        {"AD", 24}, {"AL", 28}, {"AT", 20}, {"BE", 16}, {"BG", 22}, {"CH", 21}, {"CY", 28},
        {"CZ", 24}, {"DE", 22}, {"DK", 18}, {"EE", 20}, {"ES", 24}, {"FI", 18}, {"FR", 27},
        {"GB", 22}, {"GI", 23}, {"GR", 27}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IS", 26},
        {"IT", 27}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"MC", 27}, {"MD", 24},
        {"ME", 22}, {"MK", 19}, {"MT", 31}, {"NL", 18}, {"NO", 15}, {"PL", 28}, {"PT", 25},
        {"RO", 24}, {"RS", 22}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"VA", 22},
    };
    for (const auto& [land_c, laenge] : laender) {
        const QString land = QString::fromLatin1(land_c);
        // Country and check digits take four characters, so DE with length 22 gets a BBAN of 18
        // ones.
        const QString passend = mit_pruefziffern(land, QString(laenge - 4, u'1'));
        EXPECT_EQ(iban_pruefen(passend), passend);
        // The texts that are one character too short or too long carry correct check digits, so
        // the length is the sole reason for refusing them.
        for (int andere : {laenge - 1, laenge + 1}) {
            const QString falsch = mit_pruefziffern(land, QString(andere - 4, u'1'));
            try {
                iban_pruefen(falsch);
                // Reached when no exception came; it records the failure and lets the loop go on
                // to the other countries.
                ADD_FAILURE() << falsch.toStdString();
            } catch (const UngueltigerWert& e) {
                EXPECT_EQ(e.nachricht(), "IBAN hat ein ungueltiges Format: '" + falsch + "'");
            }
        }
    }
    // Published examples of the banks' associations.
    for (const char* echt :
         {"DE89370400440532013000", "AT611904300234573201", "CH9300762011623852957",
          "FR1420041010050500013M02606", "GB29NWBK60161331926819", "NL91ABNA0417164300",
          "NO9386011117947", "MT84MALT011000012345MTLCAST001S", "BE68539007547034"})
        EXPECT_EQ(iban_pruefen(QString::fromLatin1(echt)), QString::fromLatin1(echt));
    // A country outside SEPA keeps the general rule; check digits 00, 01 and 99 are never issued.
    EXPECT_NO_THROW(iban_pruefen(mit_pruefziffern("TR", QString(22, u'1'))));
    // These pairs are congruent to regular ones modulo 97: 00 to 97, 01 to 98 and 99 to 02. The
    // remainder alone would accept them, so they need a check of their own.
    for (const char* pz : {"00", "01", "99"}) {
        // A text whose MOD 97 remainder is 1 with these check digits.
        QString basis = QStringLiteral("DE") + QLatin1String(pz) + QStringLiteral("370400440532");
        QString iban;
        // Varies the last six digits until the rearranged text leaves remainder 1. Since 10 and 97
        // share no factor, 97 consecutive values of n cover every remainder, and a hit comes long
        // before the limit.
        for (int n = 0; n < 100000 && iban.isEmpty(); ++n) {
            const QString t = basis + QString::number(n).rightJustified(6, u'0');
            if (rest97(t.mid(4) + t.left(4)) == 1) iban = t;
        }
        // Makes sure the next check runs on a text with a matching remainder and not on an empty
        // one.
        ASSERT_FALSE(iban.isEmpty());
        EXPECT_THROW(iban_pruefen(iban), UngueltigerWert) << iban.toStdString();
    }
}

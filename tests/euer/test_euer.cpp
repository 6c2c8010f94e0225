/*
 * Checks the yearly income and expense statement that euer_erstellen() computes from cash book,
 * member payments and donations, and its CSV and PDF output. Positions are grouped into four
 * spheres, and a bank receipt in the cash book that matches a payment or donation is counted once
 * and listed as a duplicate. The tests write bookings first and then compute, since a Euer is a
 * result for one year at one moment and later bookings need a new call. Amounts are in cents.
 */
#include "kolmbar/euer/euer.h"
#include "kolmbar/euer/euer_ausgabe.h"

#include "hilfen/brief_lesen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/speicher/einstellungen.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::euer;
using namespace kolmbar::test;

namespace {

class EuerTest : public ::testing::Test {
  protected:
    void SetUp() override { conn = frische_db(); }

    // Returns the receipt number, which can go straight into kasse::stornieren(). A null category
    // leaves the option unset and leads to the "(ohne Kategorie)" position. Tests about duplicates
    // must pass Konto::bank, because the default is the cash box.
    std::int64_t buchung(const QString& datum, Cent betrag, const char* kategorie,
                         Richtung r = Richtung::einnahme, Konto k = Konto::kasse) {
        kasse::BuchungsOptionen o{.konto = k};
        if (kategorie) o.kategorie = QString::fromUtf8(kategorie);
        return kasse::buchen(*conn, datum, "Buchung", betrag, r, o);
    }
    // Creates a member and a claim of its own for each payment; the static counter keeps the
    // surnames distinct. The claim of 100000 is far above the payments used here, so none of them
    // settles it. A negative amount is money paid back.
    void zahlung(const QString& datum, Cent betrag) {
        static int n = 0;
        const auto m = mitglied_anlegen(*conn, {.nachname = QString("Z%1").arg(++n)});
        const auto s = sollstellung_anlegen(
            *conn, m, {.von = datum, .bis = datum, .betrag = 100000, .faellig = datum});
        beitraege::zahlung_erfassen(*conn, s, betrag, datum);
    }
    // Writes the row directly and so bypasses the checks of the donation layer; the test alone
    // decides kind and amount.
    void spende(const QString& datum, Cent betrag, const char* art) {
        conn->ausfuehren(
            "INSERT INTO spenden (spender_name, spender_adresse, datum, betrag_cent, "
            "art) VALUES ('S', 'A', ?, ?, ?)",
            {datum, betrag, art});
        conn->commit();
    }
    // The pointer leads into e and is valid only as long as e lives. An unknown label gives
    // nullptr, an unknown sphere makes at() throw.
    const Position* position(const Euer& e, const QString& sphaere, const QString& label) {
        for (const Position& p : e.sphaeren.at(sphaere).positionen)
            if (p.bezeichnung == label) return &p;
        return nullptr;
    }

    std::unique_ptr<Verbindung> conn;
    TempOrdner ordner;
};

// A year without bookings still lists the four spheres, each without positions, so callers can
// look one up without testing for it first.
TEST_F(EuerTest, LeeresJahrUndJahresgrenzen) {
    const Euer e = euer_erstellen(*conn, 2025);
    ASSERT_EQ(e.sphaeren.size(), 4u);
    for (const auto& [k, s] : e.sphaeren) EXPECT_TRUE(s.positionen.empty()) << k.toStdString();
    EXPECT_EQ(e.ergebnis_cent, 0);
    EXPECT_TRUE(e.hinweise.isEmpty());
    EXPECT_EQ(e.sachspenden_anzahl, 0);
    // Computing a statement leaves an audit entry with its totals, even when they are zero.
    EXPECT_EQ(conn->wert("SELECT details FROM audit_log WHERE aktion = 'euer_erstellt'").toString(),
              "{\"jahr\": 2025, \"einnahmen_cent\": 0, \"ausgaben_cent\": 0}");
    // Leaving out std_ passes nullopt, meaning no default sphere was given; a given one is checked
    // against the known spheres.
    auto fehler = [&](int jahr, std::optional<QString> std_ = std::nullopt) {
        try {
            euer_erstellen(*conn, jahr, std_);
        } catch (const EuerFehler& f) {
            return f.nachricht();
        }
        return QString("(kein Fehler)");
    };
    // The lower limit is probed with a year that is refused, while 2200 must still be accepted.
    EXPECT_EQ(fehler(1899), "Ungueltiges Jahr: 1899");
    EXPECT_EQ(fehler(2200), "(kein Fehler)");
    EXPECT_EQ(fehler(2025, QString("")), "Unbekannte Standard-Sphaere ''.");
}

TEST_F(EuerTest, SphaerenStornosUndStandard) {
    // Expected for 2024: 10000 stays, the second 10000 cancels with its reversal of the same year,
    // and 2500 stays because its reversal is dated 2025. That makes 12500.
    buchung("2024-05-01", 10000, "Fest/Veranstaltung");
    kasse::stornieren(*conn, buchung("2024-06-01", 10000, "Fest/Veranstaltung"), "2024-06-02");
    kasse::stornieren(*conn, buchung("2024-07-01", 2500, "Fest/Veranstaltung"), "2025-01-05");
    buchung("2024-08-01", 700, nullptr, Richtung::ausgabe);
    const Euer e24 = euer_erstellen(*conn, 2024);
    const Position* fest = position(e24, "zweckbetrieb", "Kassenbuch: Fest/Veranstaltung");
    ASSERT_TRUE(fest);
    EXPECT_EQ(fest->einnahmen_cent, 12500);
    EXPECT_EQ(position(e24, "ideell", "Kassenbuch: (ohne Kategorie)")->ausgaben_cent, 700);
    const Euer e25 = euer_erstellen(*conn, 2025);
    // A reversal counts in the year of its own date and on the side of the original booking:
    // negative income, not an expense.
    EXPECT_EQ(position(e25, "zweckbetrieb", "Kassenbuch: Fest/Veranstaltung")->einnahmen_cent,
              -2500);

    // Bookings without a category follow this setting when the statement is computed, so the 700
    // from 2024 change sphere without being booked again.
    wert_setzen(*conn, "euer_standard_sphaere", "zweckbetrieb");
    conn->commit();
    // The temporary Euer lives until the end of this expression, which is enough to test the
    // pointer but not to keep it.
    EXPECT_TRUE(
        position(euer_erstellen(*conn, 2024), "zweckbetrieb", "Kassenbuch: (ohne Kategorie)"));

    // A category without a sphere is computed where the mapping shows it.
    conn->ausfuehren("UPDATE kassen_kategorien SET sphaere = NULL WHERE name = 'Material'");
    conn->commit();
    buchung("2024-09-01", 300, "Material", Richtung::ausgabe);
    QString gezeigt;
    for (const auto& [name, sphaere] : sphaeren_zuordnung(*conn))
        if (name == "Material") gezeigt = sphaere;
    EXPECT_EQ(gezeigt, "zweckbetrieb");
    // The sphere shown by the mapping is used as the key here, so the check fails as soon as
    // mapping and statement disagree.
    EXPECT_TRUE(position(euer_erstellen(*conn, 2024), gezeigt, "Kassenbuch: Material"));

    // The audit details keep the old sphere next to the new one, which makes the change traceable.
    kategorie_sphaere_setzen(*conn, "Geschaeftsbetrieb", "zweckbetrieb");
    EXPECT_EQ(conn->wert("SELECT details FROM audit_log WHERE aktion = 'euer_kategorie_sphaere'")
                  .toString(),
              "{\"kategorie\": \"Geschaeftsbetrieb\", \"von\": \"wirtschaftlich\", \"nach\": "
              "\"zweckbetrieb\"}");
    // A category name as typed, tab and control characters included, keeps the details JSON.
    const QString name = "Fest\tSommer \"2024\" \x01";
    conn->ausfuehren("INSERT INTO kassen_kategorien (name, sphaere) VALUES (?, 'ideell')", {name});
    conn->commit();
    kategorie_sphaere_setzen(*conn, name, "zweckbetrieb");
    // Two entries of this kind exist by now, so the newest has to be picked by id; the query
    // before could do without an order.
    const QString details = conn->wert(
                                    "SELECT details FROM audit_log WHERE aktion = "
                                    "'euer_kategorie_sphaere' ORDER BY id DESC LIMIT 1")
                                .toString();
    EXPECT_EQ(details, R"({"kategorie": "Fest\tSommer \"2024\" \u0001", "von": "ideell", )"
                       R"("nach": "zweckbetrieb"})");
    EXPECT_THROW(kategorie_sphaere_setzen(*conn, "Gibtsnicht", "ideell"), EuerFehler);
    EXPECT_THROW(kategorie_sphaere_setzen(*conn, "Material", "privat"), EuerFehler);
}

// An opening balance and its reversal are money the club held already: neither income nor
// expense, in no sphere and in no list of categories to map.
TEST_F(EuerTest, AnfangsbestandZaehltNicht) {
    kasse::anfangsbestand_buchen(*conn, Konto::bank, "2026-01-01", 50000);
    // An opening balance may be negative, unlike the positive one on the bank account.
    kasse::anfangsbestand_buchen(*conn, Konto::kasse, "2026-01-01", -3000);
    // 1 is the receipt number of the first opening balance, the first booking in this fresh
    // database. The reversal frees the account for a corrected balance, even with the same date.
    const std::int64_t storno = kasse::stornieren(*conn, 1, "2026-02-01");
    kasse::anfangsbestand_buchen(*conn, Konto::bank, "2026-01-01", 40000);
    buchung("2026-03-01", 1250, "Material", Richtung::ausgabe, Konto::bank);
    EXPECT_GT(storno, 0);
    const Euer e = euer_erstellen(*conn, 2026);
    // Counting the balances would show here at once: 50000, -3000, the reversal of 50000 and 40000
    // all fall into 2026. Only the 1250 for material remain, as an expense.
    EXPECT_EQ(e.einnahmen_cent, 0);
    EXPECT_EQ(e.ausgaben_cent, 1250);
    for (const auto& [k, s] : e.sphaeren)
        for (const Position& p : s.positionen)
            EXPECT_FALSE(p.bezeichnung.contains("Anfangsbestand")) << p.bezeichnung.toStdString();
    for (const auto& [name, sphaere] : sphaeren_zuordnung(*conn))
        EXPECT_NE(name, kasse::ANFANGSBESTAND);
}

TEST_F(EuerTest, DuplikateEinsZuEinsUndSpaeteJahreAendernNichts) {
    // Three members pay 50.00 on the same collection day; the treasurer also booked two of the
    // bank receipts in the cash book. Only those two are duplicates; real income stays.
    for (int i = 0; i < 3; ++i) zahlung("2025-03-01", 5000);
    const auto b1 = buchung("2025-03-01", 5000, "Beitraege", Richtung::einnahme, Konto::bank);
    const auto b2 = buchung("2025-03-01", 5000, "Beitraege", Richtung::einnahme, Konto::bank);
    // A third receipt of that day without a payment of its own is real income.
    const auto wirklich = buchung("2025-03-01", 5000, "Beitraege", Richtung::einnahme, Konto::bank);
    // Removes the newest of the three payments, which leaves two payments facing three receipts of
    // the same day and amount.
    conn->ausfuehren("DELETE FROM zahlungen WHERE id = (SELECT MAX(id) FROM zahlungen)");
    conn->commit();
    const Euer e = euer_erstellen(*conn, 2025);
    ASSERT_EQ(e.duplikate.size(), 2u);
    // Pairing is one to one and takes the lower receipt numbers first. The result is 2 x 5000 from
    // payments plus 5000 from the unpaired receipt, 15000; counting everything would give 25000.
    EXPECT_EQ(e.duplikate[0].belegnr, b1);
    EXPECT_EQ(e.duplikate[1].belegnr, b2);
    EXPECT_EQ(position(e, "ideell", "Mitgliedsbeitraege (Bank, ohne Kassenbuch)")->einnahmen_cent,
              10000);
    EXPECT_EQ(position(e, "ideell", "Kassenbuch: Beitraege")->einnahmen_cent, 5000);
    EXPECT_EQ(e.einnahmen_cent, 15000);
    EXPECT_TRUE(e.hinweise.value(0).startsWith("2 Bank-Buchung(en) im Kassenbuch"));
    EXPECT_TRUE(e.hinweise.value(0).contains(QString("(Belegnr. %1, %2)").arg(b1).arg(b2)));

    // Reversing a duplicate in the next year changes neither year's statement.
    kasse::stornieren(*conn, b1, "2026-01-10");
    EXPECT_EQ(euer_erstellen(*conn, 2025).einnahmen_cent, 15000);
    EXPECT_EQ(euer_erstellen(*conn, 2026).einnahmen_cent, 0);
    // A booking reversed within the year is no candidate: it nets with its reversal, and the
    // payment it was paired with now pairs with the next receipt of that day.
    kasse::stornieren(*conn, b2, "2025-12-30");
    const Euer nach = euer_erstellen(*conn, 2025);
    ASSERT_EQ(nach.duplikate.size(), 2u);
    EXPECT_EQ(nach.duplikate[1].belegnr, wirklich);
    // The two remaining payments carry 10000. Both paired receipts are left out, and the second
    // receipt and its reversal add nothing.
    EXPECT_EQ(nach.einnahmen_cent, 10000);
}

TEST_F(EuerTest, SpendenZahlungenUndFreigrenze) {
    // A waived reimbursement appears twice, as a donation and as an expense of 8000 each, so it
    // does not change the result.
    spende("2025-02-01", 8000, "aufwandsverzicht");
    spende("2025-02-02", 3000, "geld");
    // A donation in kind brings no money: it is reported by number and value beside the statement
    // and enters no sphere's result.
    spende("2025-02-03", 50000, "sach");
    zahlung("2025-02-04", -2000);
    buchung("2025-05-01", 4'600'000, "Geschaeftsbetrieb");
    const Euer e = euer_erstellen(*conn, 2025);
    EXPECT_EQ(
        position(e, "ideell", "Aufwandsspenden (Verzicht auf Aufwendungsersatz)")->einnahmen_cent,
        8000);
    EXPECT_EQ(position(e, "ideell", "Aufwendungsersatz (durch Verzicht gespendet)")->ausgaben_cent,
              8000);
    EXPECT_EQ(position(e, "ideell", "Geldspenden (ohne Kassenbuch)")->einnahmen_cent, 3000);
    const Position* z = position(e, "ideell", "Mitgliedsbeitraege (Bank, ohne Kassenbuch)");
    // The returned payment is shown as an expense of 2000 and not as negative income.
    EXPECT_EQ(z->einnahmen_cent, 0);
    EXPECT_EQ(z->ausgaben_cent, 2000);
    EXPECT_EQ(e.sachspenden_anzahl, 1);
    EXPECT_EQ(e.sachspenden_cent, 50000);
    // 8000 - 8000 + 3000 - 2000 = 1000; the 50000 in kind are not in it.
    EXPECT_EQ(e.sphaeren.at("ideell").ergebnis_cent, 1000);
    ASSERT_TRUE(e.freigrenze);
    EXPECT_TRUE(e.freigrenze->ueberschritten) << "46,000 over 45,000 in 2025";
    // The limit depends on the year: 35,000 EUR for 2019 and 50,000 EUR for 2026. For 2006 the
    // function has no value, which differs from a limit of zero.
    EXPECT_EQ(freigrenze_cent(2019), 3'500'000);
    EXPECT_EQ(freigrenze_cent(2026), 5'000'000);
    EXPECT_FALSE(freigrenze_cent(2006));
    // The same income as in 2025, so that only the limit differs: 50,000 - 46,000 leaves the 4,000
    // EUR named in the text.
    buchung("2026-05-01", 4'600'000, "Geschaeftsbetrieb");
    const Euer e26 = euer_erstellen(*conn, 2026);
    EXPECT_FALSE(e26.freigrenze->ueberschritten);
    EXPECT_TRUE(e26.freigrenze->text.contains("4.000,00 EUR unter der Besteuerungsgrenze"));
}

TEST_F(EuerTest, CsvUndPdf) {
    // A club name that a spreadsheet would take for a formula. The CSV must put an apostrophe in
    // front of it, while the PDF prints it unchanged.
    conn->ausfuehren("INSERT INTO verein_stammdaten (id, name) VALUES (1, '=HYPERLINK(\"x\")')");
    conn->commit();
    zahlung("2025-02-04", -2000);
    buchung("2025-03-01", 5000, "Spenden", Richtung::einnahme, Konto::bank);
    spende("2025-03-01", 5000, "geld");
    const Euer e = euer_erstellen(*conn, 2025);
    const auto zeilen = csv_mit_python(euer_csv(e, ordner.pfad("a/EUeR_2025.csv")));
    // Stops the test before the fixed row indexes below could reach past the end.
    ASSERT_GE(zeilen.size(), 10u);
    EXPECT_EQ(zeilen[0][1], "'=HYPERLINK(\"x\")");
    // The reconciliation row appears because the bank receipt of 5000 and the money donation share
    // day and amount.
    EXPECT_EQ(zeilen[2][0], "ABGLEICH");
    bool gefunden = false;
    for (const QStringList& z : zeilen)
        if (z.value(1) == "Mitgliedsbeitraege (Bank, ohne Kassenbuch)") {
            gefunden = true;
            // Income, expense and result come first in euros with a decimal point, then the same
            // three in whole cents.
            EXPECT_EQ(z.mid(2), (QStringList{"0.00", "20.00", "-20.00", "0", "2000", "-2000"}));
        }
    EXPECT_TRUE(gefunden);
    EXPECT_EQ(zeilen.back().value(0), "NACHRICHTLICH");

    const GelesenesPdf pdf = pdf_lesen(euer_pdf(e, ordner.pfad("a/EUeR_2025.pdf")));
    EXPECT_EQ(pdf.titel, "EUeR 2025");
    // simplified() turns line breaks and runs of spaces into single spaces, so the text checks do
    // not depend on the page layout.
    const QString text = pdf.alles().simplified();
    EXPECT_TRUE(text.contains("Einnahmen-Ueberschuss-Rechnung 2025 - =HYPERLINK"))
        << text.toStdString();
    // Payment and donation both belong to "ideell", and the paired cash-book receipt adds no
    // position, so three of the four spheres are empty.
    EXPECT_EQ(text.count("(keine Buchungen)"), 3);
    EXPECT_TRUE(text.contains("Abgleich: 1 Bank-Buchung(en)"));
    EXPECT_TRUE(text.contains("-20,00 EUR"));
}

// Every output lists the pairs it counted once: which cash-book booking was left out and the
// payment or donation that carries the money, so the treasurer can check each one.
TEST_F(EuerTest, AusgabenNennenDieDuplikatPaare) {
    // One pair with a payment and one with a donation, on different days and with different
    // amounts, so there is just one way to pair them.
    zahlung("2025-03-01", 5000);
    const auto b1 = buchung("2025-03-01", 5000, "Beitraege", Richtung::einnahme, Konto::bank);
    spende("2025-04-02", 12345, "geld");
    const auto b2 = buchung("2025-04-02", 12345, "Spenden", Richtung::einnahme, Konto::bank);
    const Euer e = euer_erstellen(*conn, 2025);
    ASSERT_EQ(e.duplikate.size(), 2u);
    // No WHERE needed: each table holds a single row. The ids are read back because the helpers do
    // not return them.
    const auto zahlung_id = conn->wert("SELECT id FROM zahlungen").toLongLong();
    const auto spende_id = conn->wert("SELECT id FROM spenden").toLongLong();

    QList<QStringList> duplikate;
    for (const QStringList& z : csv_mit_python(euer_csv(e, ordner.pfad("EUeR_2025.csv"))))
        if (z.value(0) == "DUPLIKAT") duplikate << z;
    // Each row names the receipt left out, the record counted instead, the date in German
    // notation, and the amount in euros and in cents: 12345 becomes "123.45".
    EXPECT_EQ(duplikate,
              (QList<QStringList>{
                  {"DUPLIKAT", QString("Kassenbuch Belegnr. %1").arg(b1),
                   QString("Zahlung Nr. %1").arg(zahlung_id), "01.03.2025", "50.00", "5000"},
                  {"DUPLIKAT", QString("Kassenbuch Belegnr. %1").arg(b2),
                   QString("Spende Nr. %1").arg(spende_id), "02.04.2025", "123.45", "12345"}}));

    const QString text = pdf_lesen(euer_pdf(e, ordner.pfad("EUeR_2025.pdf"))).alles().simplified();
    // The first text is the table's heading, flattened to one line. Unlike the CSV, the PDF writes
    // amounts with a decimal comma and the currency.
    for (const QString& teil :
         {QString("Kassenbuch Belegnr. Datum Betrag Gezaehlt als"),
          QString("%1 01.03.2025 50,00 EUR Zahlung Nr. %2").arg(b1).arg(zahlung_id),
          QString("%1 02.04.2025 123,45 EUR Spende Nr. %2").arg(b2).arg(spende_id)})
        EXPECT_TRUE(text.contains(teil)) << teil.toStdString() << "\n" << text.toStdString();
}

}  // namespace

/*
 * Exercises the cash book through its public functions on fresh databases: booking, reversal,
 * journal, balances, opening balances and the hash chain that ties each booking to the one before
 * it. Most tests book a few rows through buchen, then compare the stored rows, balances and audit
 * entries with values worked out by hand. Refusals are checked by their exact message and by what
 * they must leave behind: no row, no audit entry and no used receipt number. The chain tests
 * change the file through a second connection and expect kette_pruefen, or the check of a backup,
 * to name the booking after the change. Receipt numbers run on from 1 in each new book, so the
 * order of the calls fixes the numbers the expectations use.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/speicher/sicherung.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::kasse;

namespace {

// Hashes the UTF-8 bytes and returns lower-case hex, which lets the tests work out chain values
// without the code under test. The encoding matters as soon as a text holds an umlaut, as "Bälle
// für Jugend" does.
QString sha256(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The table name is joined into the statement because SQL cannot bind an identifier as a
// parameter; callers pass fixed names only.
std::int64_t anzahl(Verbindung& conn, const QString& tabelle) {
    return conn.wert("SELECT COUNT(*) FROM " + tabelle).toLongLong();
}

}  // namespace

// Writes out the hashed string of three bookings by hand, so a change to the order, the separator
// or the formatting of the fields fails here. Such a change would also make books that already
// exist fail their check.
TEST(Kasse, ErsteBuchungBeginntDieKetteUndDieFelderWerdenWieGelesenGehasht) {
    auto conn = test::frische_db();
    const QString start = ketten_startwert();
    // An empty book has no last row to hash, so letzter_hash must return the start value, which is
    // the SHA-256 of the marker. The first booking then stores it as its hash_vorgaenger.
    EXPECT_TRUE(QRegularExpression("^[A-Z-]{22}$").match(KETTEN_START_MARKE).hasMatch());
    EXPECT_EQ(start, sha256(KETTEN_START_MARKE));
    EXPECT_EQ(letzter_hash(*conn), start);

    // Books from before the bar was refused in new texts hold such rows; they must still verify.
    conn->ausfuehren(
        "INSERT INTO kassenbuch (belegnr, datum, buchungstext, betrag_cent, richtung, konto, "
        "ust_satz_prozent, hash_vorgaenger) VALUES (1, '2025-03-01', 'Kasse | Anfangsbestand', "
        "1250, 'einnahme', 'kasse', 19.0, ?)",
        {start});
    // The row went in by plain SQL and not through buchen, so the test has to commit it itself.
    conn->commit();
    auto erste = conn->eine("SELECT * FROM kassenbuch WHERE belegnr = 1");
    ASSERT_TRUE(erste);
    EXPECT_EQ(erste->text("hash_vorgaenger"), start);
    // Null fields as None, the VAT rate with one decimal, a bar in the text left as it is.
    const QString h1 =
        sha256("1|2025-03-01|Kasse | Anfangsbestand|1250|einnahme|kasse|None|19.0|None|" + start);
    // The row's hash covers its own hash_vorgaenger as the last field. That is what makes it a
    // chain: h1 depends on the start value, h2 on h1.
    EXPECT_EQ(kasse::detail::zeilen_hash(*erste), h1);
    EXPECT_EQ(letzter_hash(*conn), h1);

    // The category enters the hash as its id, not as its name, so the id is looked up here instead
    // of being assumed.
    auto kat = conn->wert("SELECT id FROM kassen_kategorien WHERE name = 'Material'").toLongLong();
    // Sets the optional fields to see which of them are hashed: account, category and rate turn up
    // in the expected string for h2, the receipt path does not.
    buchen(*conn, "2025-03-02", "Bälle für Jugend", 4999, Richtung::ausgabe,
           {.konto = Konto::bank,
            .kategorie = QString("Material"),
            .ust_satz_prozent = 5.5,
            .beleg_pfad = QString("/belege/b2.pdf"),
            .erstellt_von = std::nullopt});
    // stornieren takes the receipt number, but the row it writes refers to the original by its id.
    // The expected string for booking 3 therefore ends in the id of row 2, then h2.
    stornieren(*conn, 2, "2025-03-03");
    auto zweite = conn->eine("SELECT * FROM kassenbuch WHERE belegnr = 2");
    auto dritte = conn->eine("SELECT * FROM kassenbuch WHERE belegnr = 3");
    EXPECT_EQ(zweite->text("hash_vorgaenger"), h1);
    // The previous hash is appended after arg() has filled in the category id, as the tenth and
    // last field. The ninth is None because this booking reverses nothing.
    const QString h2 = sha256(
        QString("2|2025-03-02|Bälle für Jugend|4999|ausgabe|bank|%1|5.5|None|").arg(kat) + h1);
    EXPECT_EQ(kasse::detail::zeilen_hash(*zweite), h2);
    // Booking 3 is written by stornieren, yet it is linked like any other: it carries the hash of
    // booking 2.
    EXPECT_EQ(dritte->text("hash_vorgaenger"), h2);
    EXPECT_EQ(
        kasse::detail::zeilen_hash(*dritte),
        sha256(QString(
                   "3|2025-03-03|STORNO zu Beleg 2: Bälle für Jugend|4999|einnahme|bank|%1|5.5|%2|")
                   .arg(kat)
                   .arg(zweite->zahl("id")) +
               h2));
    EXPECT_TRUE(kette_pruefen(*conn).empty());
}

// Runs inputs that must be refused against a book with one valid booking. The closing booking gets
// number 2, which shows that none of the refused ones used up a number.
TEST(Kasse, AbgelehnteBuchungSchreibtNichtsUndVerbrauchtKeineBelegnummer) {
    struct Fall {
        QString datum, text;
        Cent betrag;
        QString richtung, konto;
        std::optional<QString> kategorie;
        double ust;
        QString meldung;
    };
    // Each case spoils one value of an otherwise valid booking, so the message can only come from
    // that value. The words for direction are case-sensitive ("Einnahme" is refused), and
    // 2025-02-30 has the right form but is no day of the calendar, which gives a message of its
    // own.
    const Fall faelle[] = {
        {"2025-01-05",
         "x",
         0,
         "einnahme",
         "kasse",
         {},
         0,
         "betrag_cent muss positiv sein; Richtung ueber 'richtung' angeben."},
        {"2025-01-05",
         "x",
         -100,
         "ausgabe",
         "kasse",
         {},
         0,
         "betrag_cent muss positiv sein; Richtung ueber 'richtung' angeben."},
        {"2025-01-05",
         "x",
         100,
         "Einnahme",
         "kasse",
         {},
         0,
         "richtung muss 'einnahme' oder 'ausgabe' sein."},
        {"2025-01-05", "x", 100, "einnahme", "kasse", QString("Getraenke"), 0,
         "Unbekannte Kassen-Kategorie: 'Getraenke'"},
        {"2025-01-05",
         "x",
         100,
         "einnahme",
         "tresor",
         {},
         0,
         "konto muss 'kasse' oder 'bank' sein."},
        {"05.01.2025",
         "x",
         100,
         "einnahme",
         "kasse",
         {},
         0,
         "Datum muss im ISO-Format JJJJ-MM-TT angegeben werden: '05.01.2025'"},
        {"2025-02-30",
         "x",
         100,
         "einnahme",
         "kasse",
         {},
         0,
         "Datum ist kein gueltiges Kalenderdatum: '2025-02-30'"},
        {" ", "x", 100, "einnahme", "kasse", {}, 0, "Datum darf nicht leer sein."},
        {"2025-01-05", "  ", 100, "einnahme", "kasse", {}, 0, "Buchungstext darf nicht leer sein."},
        {"2025-01-05",
         "Kaffee|Kuchen",
         100,
         "einnahme",
         "kasse",
         {},
         0,
         "Der Buchungstext darf kein '|' enthalten."},
        {"2025-01-05",
         "x",
         100,
         "einnahme",
         "kasse",
         {},
         -7,
         "ust_satz_prozent muss zwischen 0 und 100 liegen."},
    };
    auto conn = test::frische_db();
    buchen(*conn, "2025-01-01", "Anfang", 500, Richtung::einnahme);
    // Counted after the valid booking, which leaves an audit entry of its own; from here on the
    // number must stay the same.
    const auto audits = anzahl(*conn, "audit_log");
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.meldung.toStdString());
        // The conversions by aus_text stand inside the try as well, so a wrong word for direction
        // or account is caught and compared like a refusal by buchen itself.
        try {
            // Direction and account arrive as their words, as from a file.
            buchen(*conn, f.datum, f.text, f.betrag, aus_text<Richtung>(f.richtung),
                   {.konto = aus_text<Konto>(f.konto),
                    .kategorie = f.kategorie,
                    .ust_satz_prozent = f.ust});
            // ADD_FAILURE records the failure without leaving the test, so the remaining cases
            // still run.
            ADD_FAILURE() << "nicht abgelehnt";
        } catch (const UngueltigerWert& e) {
            EXPECT_EQ(e.nachricht(), f.meldung);
        }
        // A refusal must not leave a transaction open, or the next booking on this connection
        // would start inside it.
        EXPECT_FALSE(conn->in_transaktion());
    }
    EXPECT_EQ(anzahl(*conn, "kassenbuch"), 1);
    EXPECT_EQ(anzahl(*conn, "audit_log"), audits);
    EXPECT_EQ(buchen(*conn, "2025-01-06", "Naechste", 100, Richtung::ausgabe), 2);
}

// Four receipts of 1000 give a balance of 4000; the expense of 2350 lowers it to 1650, and its
// reversal brings it back to 4000.
TEST(Kasse, StornoBuchtDasGegenteilUndStelltDenSaldoWiederHer) {
    auto conn = test::frische_db();
    for (int i = 1; i <= 4; ++i)
        buchen(*conn, "2025-02-01", QString("Beitrag %1").arg(i), 1000, Richtung::einnahme);
    const Cent vorher = saldo(*conn);
    buchen(*conn, "2025-02-02", "Getränke <Sommerfest> & Grill", 2350, Richtung::ausgabe,
           {.konto = Konto::bank,
            .kategorie = QString("Fest/Veranstaltung"),
            .ust_satz_prozent = 19.0,
            .beleg_pfad = QString("/belege/5.pdf")});
    // storno_von_id holds the id of the original row, not its receipt number, so the id is read
    // from the table.
    auto original_id = conn->wert("SELECT id FROM kassenbuch WHERE belegnr = 5").toLongLong();

    EXPECT_EQ(stornieren(*conn, 5, "2025-02-10"), 6);
    auto j = journal(*conn);
    ASSERT_EQ(j.size(), 6u);
    // The reversal keeps amount, account, category and VAT rate, turns the direction round and
    // takes the date it was given. The path of the original's receipt is not carried over.
    const JournalEintrag& s = j.back();
    EXPECT_EQ(s.buchungstext, "STORNO zu Beleg 5: Getränke <Sommerfest> & Grill");
    EXPECT_EQ(s.datum, "2025-02-10");
    EXPECT_EQ(s.richtung, Richtung::einnahme);
    EXPECT_EQ(s.betrag_cent, 2350);
    EXPECT_EQ(s.konto, Konto::bank);
    EXPECT_EQ(s.kategorie_name, "Fest/Veranstaltung");
    EXPECT_EQ(s.ust_satz_prozent, 19.0);
    EXPECT_EQ(s.storno_von_id, original_id);
    EXPECT_FALSE(s.beleg_pfad);
    EXPECT_EQ(saldo(*conn), vorher);
    EXPECT_EQ(s.saldo_cent, vorher);
    // Both the expense and its reversal lie on the bank account, which therefore ends at 0, while
    // the 4000 are all in the cash account.
    EXPECT_EQ(saldo(*conn, Konto::bank), 0);

    auto audits = conn->alle(
        "SELECT aktion, tabelle, datensatz_id, details FROM audit_log WHERE datensatz_id = 6 ORDER "
        "BY id");
    // A reversal is logged twice: first as an ordinary booking without details, then as a reversal
    // whose details name the receipt number of the original as JSON.
    ASSERT_EQ(audits.size(), 2u);
    EXPECT_EQ(audits[0].text("aktion"), "kassenbuch_buchung");
    EXPECT_TRUE(audits[0].ist_null("details"));
    EXPECT_EQ(audits[1].text("aktion"), "kassenbuch_storno");
    EXPECT_EQ(audits[1].text("tabelle"), "kassenbuch");
    EXPECT_EQ(audits[1].text("details"), R"({"original_belegnr": 5})");
}

TEST(Kasse, UnzulaessigesStornoSchreibtNichtsUndVerbrauchtKeineBelegnummer) {
    auto conn = test::frische_db();
    buchen(*conn, "2025-02-01", "Spende", 1000, Richtung::einnahme);
    stornieren(*conn, 1, "2025-02-02");
    const auto audits = anzahl(*conn, "audit_log");
    struct Fall {
        std::int64_t belegnr;
        QString meldung;
    };
    // Booking 1 is already reversed by 2, booking 2 is itself a reversal, and 99 does not exist.
    // Each reason has its own message, and the first also names the receipt that did the
    // reversing.
    const Fall faelle[] = {
        {1, "Buchung 1 wurde bereits mit Beleg 2 storniert."},
        {2, "Eine Stornobuchung kann nicht erneut storniert werden."},
        {99, "Buchung mit Belegnummer 99 nicht gefunden."},
    };
    for (const Fall& f : faelle) {
        try {
            stornieren(*conn, f.belegnr, "2025-02-03");
            ADD_FAILURE() << f.belegnr;
        } catch (const UngueltigerWert& e) {
            EXPECT_EQ(e.nachricht(), f.meldung);
        }
    }
    // A reversal date the book cannot hold is refused like any booking's.
    EXPECT_THROW(stornieren(*conn, 1, "heute"), UngueltigerWert);
    EXPECT_EQ(anzahl(*conn, "kassenbuch"), 2);
    EXPECT_EQ(anzahl(*conn, "audit_log"), audits);
    // The book holds two rows, so number 3 shows that the refused reversals left no gap.
    EXPECT_EQ(buchen(*conn, "2025-02-04", "Weiter", 100, Richtung::einnahme), 3);
}

TEST(Kasse, JournalUndSaldoJeKonto) {
    auto conn = test::frische_db();
    EXPECT_TRUE(journal(*conn).empty());
    EXPECT_EQ(saldo(*conn), 0);
    buchen(*conn, "2025-01-01", "Kasse rein", 10000, Richtung::einnahme);
    buchen(*conn, "2025-01-02", "Bank rein", 5000, Richtung::einnahme,
           {.konto = Konto::bank, .kategorie = QString("Spenden")});
    buchen(*conn, "2025-01-03", "Kasse raus", 2500, Richtung::ausgabe);
    buchen(*conn, "2025-01-04", "Bank raus", 7000, Richtung::ausgabe, {.konto = Konto::bank});

    auto alle = journal(*conn);
    std::vector<Cent> salden;
    for (const auto& e : alle) salden.push_back(e.saldo_cent);
    // Without an account the running balance goes over both: 10000, +5000 = 15000, -2500 = 12500,
    // -7000 = 5500.
    EXPECT_EQ(salden, (std::vector<Cent>{10000, 15000, 12500, 5500}));
    EXPECT_EQ(alle[1].kategorie_name, "Spenden");
    EXPECT_FALSE(alle[0].kategorie_name);

    auto bank = journal(*conn, Konto::bank);
    // With an account given, the journal keeps the receipt numbers of the whole book but adds up
    // that account alone: 5000, then 5000 - 7000 = -2000. A negative balance is allowed.
    ASSERT_EQ(bank.size(), 2u);
    EXPECT_EQ(bank[0].belegnr, 2);
    EXPECT_EQ(bank[0].saldo_cent, 5000);
    EXPECT_EQ(bank[1].saldo_cent, -2000);
    // The total is the sum of the two accounts: 7500 + (-2000) = 5500.
    EXPECT_EQ(saldo(*conn), 5500);
    EXPECT_EQ(saldo(*conn, Konto::kasse), 7500);
    EXPECT_EQ(saldo(*conn, Konto::bank), -2000);
}

// Tampering happens through a second, plain connection to the same file with the triggers dropped
// there, as someone editing the file behind the program's back would do (the program's own hold on
// the file is left out here, so that it can happen while the connection stays open).
namespace {

// Fills a new file with four valid bookings and hands the open connection to the caller. The chain
// is checked before returning, so a break found later comes from the caller's change and not from
// the setup.
std::unique_ptr<Verbindung> vier_buchungen(const QString& pfad) {
    auto conn = test::geteilt_verbinden(pfad);
    buchen(*conn, "2025-04-01", "Beitrag Mai", 3000, Richtung::einnahme,
           {.kategorie = QString("Beitraege")});
    buchen(*conn, "2025-04-02", "Porto", 145, Richtung::ausgabe, {.ust_satz_prozent = 7.0});
    buchen(*conn, "2025-04-03", "Spende", 5000, Richtung::einnahme, {.konto = Konto::bank});
    buchen(*conn, "2025-04-04", "Miete", 20000, Richtung::ausgabe, {.konto = Konto::bank});
    EXPECT_TRUE(kette_pruefen(*conn).empty());
    return conn;
}

using test::manipulieren;

}  // namespace

// Changes one column of booking 2 per case. Its hash then differs from the one booking 3 carries,
// so kette_pruefen names 3, the successor, and not the changed booking.
TEST(KetteManipuliert, JedeAenderungEinerBuchungWirdBeimNachfolgerGemeldet) {
    struct Fall {
        QString spalte;
        Wert wert;
        std::vector<std::int64_t> erwartet;
    };
    // Changing hash_vorgaenger breaks two links: booking 2 no longer fits booking 1, and because
    // that field is hashed too, booking 3 no longer fits booking 2. A change to beleg_pfad reports
    // nothing, as it is not part of the hash.
    const Fall faelle[] = {
        {"datum", "2025-04-12", {3}},
        {"buchungstext", "Porto (privat)", {3}},
        {"betrag_cent", 1450, {3}},
        {"richtung", "einnahme", {3}},
        {"konto", "bank", {3}},
        {"kategorie_id", 1, {3}},
        {"ust_satz_prozent", 19.0, {3}},
        {"storno_von_id", 1, {3}},
        {"hash_vorgaenger", QString(64, '0'), {2, 3}},
        // Moved to the end: its old successor misses it, and it no longer follows booking 4.
        {"belegnr", 25, {3, 25}},
        // Fields outside the hash may change without breaking the chain.
        {"beleg_pfad", "/anderswo.pdf", {}},
    };
    test::TempOrdner ordner;
    int n = 0;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.spalte.toStdString());
        // Each case gets its own file, so the changes do not add up.
        const QString pfad = ordner.pfad(QString("fall%1.db").arg(++n));
        auto conn = vier_buchungen(pfad);
        manipulieren(pfad, "UPDATE kassenbuch SET " + f.spalte + " = ? WHERE belegnr = 2",
                     {f.wert});
        // conn was opened before the change, so this also shows that the check reads the rows from
        // the file as they are now.
        EXPECT_EQ(kette_pruefen(*conn), f.erwartet);
    }
}

TEST(KetteManipuliert, EntfernteEingefuegteUndNeuesteBuchung) {
    test::TempOrdner ordner;
    {
        const QString pfad = ordner.pfad("entfernt.db");
        auto conn = vier_buchungen(pfad);
        manipulieren(pfad, "DELETE FROM kassenbuch WHERE belegnr = 2");
        // With booking 2 gone, 3 follows 1 but still carries the hash of 2.
        EXPECT_EQ(kette_pruefen(*conn), std::vector<std::int64_t>{3});
    }
    {
        // A forger who links the insert correctly to its predecessor is still caught by the
        // successor.
        const QString pfad = ordner.pfad("eingefuegt.db");
        auto conn = vier_buchungen(pfad);
        const QString h2 =
            kasse::detail::zeilen_hash(*conn->eine("SELECT * FROM kassenbuch WHERE belegnr = 2"));
        // 2.5 sorts between 2 and 3, which makes the forged row the predecessor of booking 3. It
        // fits booking 2, so only the link from 3 fails.
        manipulieren(
            pfad,
            "INSERT INTO kassenbuch (belegnr, datum, buchungstext, betrag_cent, richtung, konto, "
            "hash_vorgaenger) VALUES (2.5, '2025-04-02', 'Bar entnommen', 9000, 'ausgabe', "
            "'kasse', ?)",
            {h2});
        EXPECT_EQ(kette_pruefen(*conn), std::vector<std::int64_t>{3});
        // The journal does not filter by the chain: the forged row is listed along with the four
        // real ones, and kette_pruefen alone tells that something is wrong.
        EXPECT_EQ(journal(*conn).size(), 5u);
    }
    {
        // Nothing carries the newest booking's hash, so its change cannot show.
        const QString pfad = ordner.pfad("neueste.db");
        auto conn = vier_buchungen(pfad);
        manipulieren(pfad, "UPDATE kassenbuch SET betrag_cent = 1 WHERE belegnr = 4");
        EXPECT_TRUE(kette_pruefen(*conn).empty());
    }
}

// A backup whose cash book was changed behind the program's back is refused before anything is
// replaced; an intact one is handed back open for restoring.
TEST(KetteManipuliert, SicherungMitGebrochenerKetteWirdAbgewiesen) {
    test::TempOrdner ordner;
    auto conn = verbinden(ordner.pfad("verein.db"));
    const QString gut = ordner.pfad("gut.db");
    const QString schlecht = ordner.pfad("schlecht.db");
    // The returned connection is dropped at once, which closes the file before it is changed or
    // checked as a backup.
    vier_buchungen(gut);
    vier_buchungen(schlecht);
    manipulieren(schlecht, "UPDATE kassenbuch SET betrag_cent = 14500 WHERE belegnr = 2");

    // sicherung_pruefen returns the opened backup; reading its four bookings shows that it is the
    // file's own book and not the empty one behind conn.
    EXPECT_EQ(journal(*sicherung_pruefen(*conn, gut)).size(), 4u);
    try {
        sicherung_pruefen(*conn, schlecht);
        ADD_FAILURE() << "angenommen";
    } catch (const DatenbankFehler& e) {
        EXPECT_EQ(e.nachricht(), "Die Datei '" + schlecht +
                                     "' kann nicht eingespielt werden: Die Hash-Kette ihres "
                                     "Kassenbuchs ist gebrochen bei Beleg(en) 3.");
    }
    // The same book in an encrypted backup: its decrypted copy is checked, the user's file named.
    const QString enc = ordner.pfad("schlecht.kolmbar-sicherung");
    const QString passphrase = "Kassenbuch 2025";
    {
        Verbindung quelle(schlecht);
        // The broken book can be backed up without an error; the chain is judged when the backup
        // is to be restored. The connection to the source lives only in this block.
        backup_verschluesselt(quelle, enc, passphrase, {.opslimit = 1, .memlimit = 8192});
    }
    EntschluesselteSicherung klar(*conn, enc, passphrase);
    try {
        // The check reads the decrypted copy at klar.pfad(), while the third argument gives the
        // name for the message, so the user sees the file they chose and not a temporary path.
        sicherung_pruefen(*conn, klar.pfad(), enc);
        ADD_FAILURE() << "angenommen";
    } catch (const DatenbankFehler& e) {
        EXPECT_EQ(e.nachricht(), "Die Datei '" + enc +
                                     "' kann nicht eingespielt werden: Die Hash-Kette ihres "
                                     "Kassenbuchs ist gebrochen bei Beleg(en) 3.");
    }
    // Neither the accepted nor the refused backups have put anything into the open book.
    EXPECT_TRUE(journal(*conn).empty());
}

TEST(Anfangsbestand, RegelnUndSaldoText) {
    auto conn = test::frische_db();
    // Returns the message of a refusal, or a fixed text if nothing was thrown, so that a wrongly
    // accepted call shows up as a plain text difference. Other exception types pass through and
    // fail the test.
    auto fehler = [&](const std::function<void()>& f) -> QString {
        try {
            f();
        } catch (const UngueltigerWert& e) {
            return e.nachricht();
        }
        return "(kein Fehler)";
    };
    // Works out the balance anew on each call, so the same expression can be compared after every
    // step.
    auto text = [&](Konto k) { return kontostand_text(kontostand(*conn, k)); };
    EXPECT_EQ(text(Konto::bank), "Bank: 0,00 EUR - ohne Anfangsbestand, noch keine Buchungen");

    buchen(*conn, "2026-01-05", "Kontofuehrung", 1250, Richtung::ausgabe, {.konto = Konto::bank});
    EXPECT_EQ(text(Konto::bank),
              "Bank: -12,50 EUR - ohne Anfangsbestand, nur die Buchungen ab 05.01.2026");
    // Bookings of the account before the opening balance's day would be counted twice.
    EXPECT_EQ(fehler([&] { anfangsbestand_buchen(*conn, Konto::bank, "2026-01-06", 50000); }),
              "Das Konto Bank hat schon Buchungen vor dem 06.01.2026 (die erste am 05.01.2026) - "
              "der Anfangsbestand muss am Tag der ersten Buchung oder davor liegen.");
    EXPECT_EQ(fehler([&] { anfangsbestand_buchen(*conn, Konto::bank, "2026-01-01", 0); }),
              "Ein Anfangsbestand von 0,00 EUR wird nicht gebucht - ohne Anfangsbestand beginnt "
              "das Konto ohnehin bei 0,00 EUR.");
    // The reserved category only through its own path, and not offered for other bookings.
    EXPECT_EQ(fehler([&] {
                  buchen(*conn, "2026-01-01", "Start", 100, Richtung::einnahme,
                         {.konto = Konto::bank, .kategorie = ANFANGSBESTAND});
              }),
              "Die Kategorie 'Anfangsbestand' ist dem Anfangsbestand vorbehalten - bitte ueber "
              "'Anfangsbestand...' buchen.");
    EXPECT_FALSE(kategorien(*conn).contains(ANFANGSBESTAND));
    // Only the bank charge is in the book: the refused opening balances and the refused use of the
    // category wrote nothing.
    EXPECT_EQ(anzahl(*conn, "kassenbuch"), 1);

    // Receipt numbers follow the order of entry and not the date: the opening balance is dated
    // before booking 1 and still gets number 2.
    const std::int64_t anfang = anfangsbestand_buchen(*conn, Konto::bank, "2026-01-01", 50000);
    EXPECT_EQ(anfang, 2);
    EXPECT_EQ(conn->wert("SELECT buchungstext || ' ' || richtung || ' ' || konto FROM kassenbuch "
                         "WHERE belegnr = 2")
                  .toString(),
              "Anfangsbestand Bank einnahme bank");
    buchen(*conn, "2026-01-04", "Porto", 250, Richtung::ausgabe, {.konto = Konto::bank});
    buchen(*conn, "2026-01-05", "Zinsen", 250, Richtung::einnahme, {.konto = Konto::bank});
    // 50000 - 1250 - 250 + 250 = 48750 cents. The opening balance is named separately and is not
    // among the 3 bookings.
    EXPECT_EQ(text(Konto::bank),
              "Bank: 487,50 EUR (Anfangsbestand 500,00 EUR am 01.01.2026 und 3 Buchungen bis "
              "05.01.2026)");
    EXPECT_EQ(text(Konto::kasse), "Kasse: 0,00 EUR - ohne Anfangsbestand, noch keine Buchungen");

    EXPECT_EQ(fehler([&] { anfangsbestand_buchen(*conn, Konto::bank, "2026-01-01", 100); }),
              "Das Konto Bank hat bereits einen Anfangsbestand (Beleg 2 am 01.01.2026, 500,00 EUR) "
              "- fuer einen anderen zuerst diesen stornieren.");
    EXPECT_EQ(fehler([&] {
                  buchen(*conn, "2025-12-31", "Nachzuegler", 100, Richtung::ausgabe,
                         {.konto = Konto::bank});
              }),
              "Das Konto Bank hat einen Anfangsbestand am 01.01.2026 (Beleg 2) - Buchungen vor "
              "diesem Tag sind nicht moeglich.");
    // The other account is not bound by it.
    buchen(*conn, "2025-12-31", "Bar", 100, Richtung::einnahme);
    // Five rows so far: the charge, the opening balance, two more bank bookings and one in cash.
    // The reversal becomes 6 and the new opening balance 7, hence belege + 2 below.
    const std::int64_t belege = anzahl(*conn, "kassenbuch");

    // A reversed opening balance no longer counts; an overdrawn account opens as an expense.
    stornieren(*conn, anfang, "2026-01-06");
    EXPECT_FALSE(anfangsbestand(*conn, Konto::bank));
    // The reversed opening balance and its reversal are left out of the text altogether, otherwise
    // it would start at 01.01.2026 and not at 04.01.2026.
    EXPECT_EQ(text(Konto::bank),
              "Bank: -12,50 EUR - ohne Anfangsbestand, nur die Buchungen ab 04.01.2026");
    const std::int64_t neu = anfangsbestand_buchen(*conn, Konto::bank, "2026-01-01", -20000);
    EXPECT_EQ(neu, belege + 2);
    EXPECT_EQ(
        conn->wert("SELECT richtung || ' ' || betrag_cent FROM kassenbuch WHERE belegnr = ?", {neu})
            .toString(),
        "ausgabe 20000");
    // -20000 - 1250 - 250 + 250 = -21250 cents. The reversal dated 06.01.2026 is not counted, so
    // the last day named remains 05.01.2026.
    EXPECT_EQ(text(Konto::bank),
              "Bank: -212,50 EUR (Anfangsbestand -200,00 EUR am 01.01.2026 und 3 Buchungen bis "
              "05.01.2026)");
    // The table holds the positive amount 20000 with the direction ausgabe; anfangsbestand joins
    // the two back into a signed value.
    EXPECT_EQ(anfangsbestand(*conn, Konto::bank)->betrag_cent, -20000);
    EXPECT_TRUE(kette_pruefen(*conn).empty());
    // Opening balances and the reversal are logged as bookings too, so there is one such entry per
    // row, and the refused calls have left none.
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM audit_log WHERE aktion = 'kassenbuch_buchung'")
                  .toLongLong(),
              anzahl(*conn, "kassenbuch"));
}

TEST(Anfangsbestand, OhneWeitereBuchungenUndEineBuchung) {
    auto conn = test::frische_db();
    anfangsbestand_buchen(*conn, Konto::kasse, "2026-02-01", 12345);
    EXPECT_EQ(kontostand_text(kontostand(*conn, Konto::kasse)),
              "Kasse: 123,45 EUR (Anfangsbestand 123,45 EUR am 01.02.2026, noch keine weiteren "
              "Buchungen)");
    // A booking on the day of the opening balance itself is allowed; only earlier days are closed.
    // 12345 - 345 = 12000 cents, and a single booking takes the singular in the text.
    buchen(*conn, "2026-02-01", "Kaffee", 345, Richtung::ausgabe);
    EXPECT_EQ(kontostand_text(kontostand(*conn, Konto::kasse)),
              "Kasse: 120,00 EUR (Anfangsbestand 123,45 EUR am 01.02.2026 und 1 Buchung bis "
              "01.02.2026)");
}

/*
 * Follows bank statement lines that the reconciliation left unassigned through their manual
 * booking and back. abgleich() reads the statement into a Bericht, vorschlagen() derives a
 * proposal from one Eintrag, in_kasse_buchen() or als_spende_erfassen() books it, and
 * weiterbuchung_aufheben() takes the booking back. Line and booking are tied by the entry's
 * fingerprint, so a later read of the same statement recognises what is booked. The refusal tests
 * also look at the tables afterwards, because a refused line must leave no trace.
 */
#include "kolmbar/camt/weiterbuchen.h"

#include "hilfen/camt_auszug.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/manuell.h"
#include "kolmbar/euer/euer.h"
#include "kolmbar/kasse/kasse.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kolmbar;
using namespace kolmbar::camt;
using namespace kolmbar::test;

namespace {

const QString KONTO = QStringLiteral("DE02120300000000202051");

// googletest builds a new fixture object for each test, so database and folder start fresh. The
// literal receipt numbers in the tests (Beleg 1, 2, 3) depend on that.
class Weiterbuchen : public ::testing::Test {
  protected:
    void SetUp() override {
        conn = frische_db();
        stammdaten_anlegen(*conn);
        // The umlaut is deliberate: the statement below spells the same person "MUELLER HANS", so
        // a match has to bridge case, name order and ue for ü.
        hans = mitglied_anlegen(
            *conn, {.vorname = QString::fromUtf8("Hans"), .nachname = QString::fromUtf8("Müller")});
        // There is no WHERE clause, so this reaches whoever is in the table at this moment, which
        // is Hans. Members that a test adds later keep the address their helper gave them.
        conn->ausfuehren(
            "UPDATE mitglieder SET strasse = 'Weg 3', plz = '12345', ort = 'Murnfeld'");
        // Committed here so that a rollback inside a refused booking cannot take the member along,
        // and so that in_transaktion() later speaks about the tested call alone.
        conn->commit();
    }

    // A statement with a bank fee, a donation by transfer and a contribution-free remainder.
    QString auszug() {
        const QString pfad = ordner.pfad("auszug.xml");
        // Amounts are in cents and must differ, since zeile() finds an entry by its amount alone.
        // The second entry sets no direction and takes the helper's default, which has to be a
        // credit: the first test expects Richtung::einnahme for it.
        datei_schreiben(pfad, statement({{.betrag = 1250,
                                          .richtung = "DBIT",
                                          .zweck = "Kontofuehrungsentgelt Dezember",
                                          .datum = "2026-12-01",
                                          .partei = "Volksbank Murnfeld"},
                                         {.betrag = 5000,
                                          .zweck = "Spende Jugendarbeit",
                                          .datum = "2026-12-02",
                                          .partei = "MUELLER HANS"}},
                                        KONTO));
        return pfad;
    }

    // The reference points into the report passed in, so that report has to outlive it. With two
    // entries of equal amount the first one would be returned.
    const Eintrag& zeile(const Bericht& b, Cent betrag) {
        const auto it =
            std::find_if(b.nicht_zugeordnet.begin(), b.nicht_zugeordnet.end(),
                         [&](const Eintrag& e) { return e.umsatz.betrag_cent == betrag; });
        EXPECT_NE(it, b.nicht_zugeordnet.end());
        return *it;
    }

    // Expenses and income of the year over all spheres, by position.
    QStringList euer_positionen() {
        // Renders each position as label, income and expense in cents, for example "Kassenbuch:
        // Sonstiges +0 -1250"; the minus is part of the format, not a sign of the amount. Looping
        // directly over a data member of the returned Euer keeps the whole temporary alive until
        // the loop ends. The year is fixed to that of the statement's dates.
        QStringList p;
        for (const auto& [name, s] : euer::euer_erstellen(*conn, 2026).sphaeren)
            for (const euer::Position& pos : s.positionen)
                p << QStringLiteral("%1 +%2 -%3")
                         .arg(pos.bezeichnung)
                         .arg(pos.einnahmen_cent)
                         .arg(pos.ausgaben_cent);
        return p;
    }

    // Turns a refusal into its message, so that tests can compare text. If nothing is thrown, the
    // placeholder comes back and the comparison fails with a readable value; exceptions of other
    // types pass through to googletest.
    QString fehler(const std::function<void()>& f) {
        try {
            f();
        } catch (const Fehler& e) {
            return e.nachricht();
        }
        return "(kein Fehler)";
    }

    int zahl(const QString& sql) { return conn->wert(sql).toInt(); }

    std::unique_ptr<Verbindung> conn;
    std::int64_t hans = 0;
    TempOrdner ordner;
};

// The whole way of a fee and a donation: booked from the statement, counted in the EUeR, never
// booked twice when the statement comes again, and after the undo open again and gone from the
// EUeR.
TEST_F(Weiterbuchen, VomAuszugInKasseUndSpendeUndZurueck) {
    const QString pfad = auszug();
    const Bericht b = abgleich(*conn, pfad, {.validieren = false});
    ASSERT_EQ(b.nicht_zugeordnet.size(), 2u);
    // Both references stay usable to the end of the test, because later reads fill reports of
    // their own. The undo below takes its fingerprints from here.
    const Eintrag& gebuehr = zeile(b, 1250);
    const Eintrag& spende = zeile(b, 5000);

    const Vorschlag v = vorschlagen(*conn, gebuehr);
    EXPECT_EQ(v.datum, "2026-12-01");
    EXPECT_EQ(v.betrag_cent, 1250);
    EXPECT_EQ(v.richtung, Richtung::ausgabe);
    // The proposed text joins counterparty and purpose with a colon. The bank is no member, hence
    // the empty mitglied_id in the next check.
    EXPECT_EQ(v.buchungstext, "Volksbank Murnfeld: Kontofuehrungsentgelt Dezember");
    EXPECT_FALSE(v.mitglied_id);
    const Vorschlag s = vorschlagen(*conn, spende);
    EXPECT_EQ(s.richtung, Richtung::einnahme);
    EXPECT_EQ(s.spender_name, "MUELLER HANS");
    EXPECT_EQ(s.mitglied_id, hans);

    // The options name no account. The query further down expects 'bank', so the booking must land
    // on the bank account by itself and not on the cash box.
    const Weiterbuchung k = in_kasse_buchen(
        *conn, gebuehr, b.datei, {.buchungstext = v.buchungstext, .kategorie = "Sonstiges"});
    EXPECT_EQ(k.ergebnis, "Kassenbuch Beleg 1 (Sonstiges)");
    EXPECT_EQ(k.belegnr, 1);
    const Weiterbuchung d = als_spende_erfassen(*conn, spende, b.datei, {.mitglied_id = hans});
    EXPECT_EQ(d.ergebnis, QStringLiteral("Spende Nr. %1").arg(*d.spende_id));
    // The stored donor is the member's own name, not the spelling on the statement, because the
    // donation was recorded with a member id.
    EXPECT_EQ(conn->wert("SELECT datum || ' ' || betrag_cent || ' ' || art || ' ' || spender_name "
                         "FROM spenden")
                  .toString(),
              QString::fromUtf8("2026-12-02 5000 geld Hans Müller"));
    EXPECT_EQ(conn->wert("SELECT konto || ' ' || richtung || ' ' || datum || ' ' || betrag_cent "
                         "FROM kassenbuch")
                  .toString(),
              "bank ausgabe 2026-12-01 1250");
    // The donation sits in the spenden table alone and therefore counts as "ohne Kassenbuch",
    // while the fee arrives through the cash book. Each amount shows up once.
    EXPECT_EQ(euer_positionen(), QStringList({"Geldspenden (ohne Kassenbuch) +5000 -0",
                                              "Kassenbuch: Sonstiges +0 -1250"}));

    // Read again: both lines are known, nothing is booked a second time.
    Bericht wieder = abgleich(*conn, pfad, {.validieren = false});
    // Booked lines stay in nicht_zugeordnet and are marked by their hint. The zuordnung text is
    // filled in by weiterbuchungen_eintragen(), which changes the report in place.
    ASSERT_EQ(wieder.nicht_zugeordnet.size(), 2u);
    for (const Eintrag& e : wieder.nicht_zugeordnet)
        EXPECT_TRUE(e.hinweis.startsWith("Bereits verbucht")) << e.hinweis.toStdString();
    EXPECT_TRUE(zeile(wieder, 1250).hinweis.contains("Kassenbuch Beleg 1 (Sonstiges)"));
    weiterbuchungen_eintragen(*conn, wieder);
    EXPECT_EQ(zeile(wieder, 1250).zuordnung, "Kassenbuch Beleg 1 (Sonstiges)");
    EXPECT_EQ(zeile(wieder, 5000).zuordnung, d.ergebnis);
    // The third attempt sends the line already recorded as a donation to the cash book. The lock
    // thus belongs to the statement line and not to the kind of booking.
    for (const auto& f : std::vector<std::function<void()>>{
             [&] { in_kasse_buchen(*conn, zeile(wieder, 1250), b.datei, {.buchungstext = "x"}); },
             [&] {
                 als_spende_erfassen(*conn, zeile(wieder, 5000), b.datei, {.mitglied_id = hans});
             },
             [&] { in_kasse_buchen(*conn, zeile(wieder, 5000), b.datei, {.buchungstext = "x"}); }})
        EXPECT_TRUE(fehler(f).startsWith("Dieser Umsatz ist bereits verbucht"))
            << fehler(f).toStdString();
    EXPECT_EQ(zahl("SELECT count(*) FROM kassenbuch"), 1);
    EXPECT_EQ(zahl("SELECT count(*) FROM spenden"), 1);

    // The two kinds are undone differently: the cash book keeps Beleg 1 and adds Beleg 2 against
    // it, whereas the donation row is deleted. A second undo finds no booking for the fingerprint
    // and is refused.
    EXPECT_EQ(weiterbuchung_aufheben(*conn, gebuehr.fingerprint),
              "Kassenbuch Beleg 1 mit Beleg 2 storniert");
    EXPECT_EQ(weiterbuchung_aufheben(*conn, spende.fingerprint),
              QStringLiteral("Spende Nr. %1 geloescht").arg(*d.spende_id));
    EXPECT_TRUE(fehler([&] {
                    weiterbuchung_aufheben(*conn, spende.fingerprint);
                }).startsWith("Dieser Umsatz ist weder ins Kassenbuch noch als Spende"));
    EXPECT_EQ(zahl("SELECT count(*) FROM camt_umsaetze WHERE aufgehoben = 0"), 0);
    // The fee and its reversal cancel out, 1250 - 1250 = 0, but both rows exist, so the position
    // remains with zeros. The donation's position is gone together with its row.
    EXPECT_EQ(euer_positionen(), QStringList({"Kassenbuch: Sonstiges +0 -0"}));

    // Open again: a new run leaves the lines over without the duplicate hint, and they book anew.
    const Bericht offen = abgleich(*conn, pfad, {.validieren = false});
    for (const Eintrag& e : offen.nicht_zugeordnet)
        EXPECT_FALSE(e.hinweis.startsWith("Bereits verbucht")) << e.hinweis.toStdString();
    // Receipt numbers go on counting: 1 was the fee and 2 its reversal, so the new booking of the
    // same line gets 3.
    EXPECT_EQ(in_kasse_buchen(*conn, zeile(offen, 1250), offen.datei, {.buchungstext = "Gebuehr"})
                  .belegnr,
              3);
    EXPECT_TRUE(kasse::kette_pruefen(*conn).empty());
    // Two first bookings plus the renewed one make three; the three refused attempts in between
    // add no entry.
    EXPECT_EQ(zahl("SELECT count(*) FROM audit_log WHERE aktion = 'camt_weitergebucht'"), 3);
    EXPECT_EQ(zahl("SELECT count(*) FROM audit_log WHERE aktion = 'camt_weiterbuchung_aufgehoben'"),
              2);
    // The reconciliation's protocol lists them with the assignments.
    QStringList aktionen;
    for (const ProtokollEintrag& p : zuordnungs_protokoll(*conn)) aktionen << p.aktion;
    EXPECT_EQ(aktionen.count("camt_weitergebucht"), 3);
    EXPECT_EQ(aktionen.count("camt_weiterbuchung_aufgehoben"), 2);
    EXPECT_TRUE(aktionen.contains("camt_abgleich"));
}

// Each case starts from a bookable credit and changes at most one thing. The last two leave it
// unchanged, so it passes the checks on the line and is refused further down, where a partial
// write would be easiest to leave behind.
TEST_F(Weiterbuchen, AbgelehnteZeilenSchreibenNichts) {
    // The cases share one fingerprint, so a link left over from one of them could surface in the
    // next as a refusal for being booked already.
    auto eintrag = [](std::function<void(Umsatz&)> aendern) {
        Eintrag e;
        e.fingerprint = "fp-1";
        e.umsatz.betrag_cent = 3000;
        e.umsatz.richtung = "CRDT";
        e.umsatz.buchungsstatus = "BOOK";
        e.umsatz.datum = "2026-11-03";
        e.umsatz.gegenpartei = "Erika Muster";
        aendern(e.umsatz);
        return e;
    };
    // spende picks the function under test: true for als_spende_erfassen(), false for
    // in_kasse_buchen().
    struct Fall {
        const char* name;
        Eintrag eintrag;
        bool spende;
        QString meldung;  // the start of the refusal
    };
    const Fall faelle[] = {
        {"Vormerkung", eintrag([](Umsatz& u) { u.buchungsstatus = "PDNG"; }), false,
         "Vormerkung (Status 'PDNG')"},
        {"Fremdwaehrung", eintrag([](Umsatz& u) { u.waehrung = "USD"; }), false,
         "Umsatz in USD - nur Euro-Umsaetze"},
        {"Sammelposten", eintrag([](Umsatz& u) { u.ohne_einzelbetrag = true; }), true,
         "Die Bank nennt fuer diesen Posten einer Sammelbuchung keinen eigenen Betrag"},
        {"Belastung als Spende", eintrag([](Umsatz& u) { u.richtung = "DBIT"; }), true,
         "Eine Belastung (Geld ging vom Vereinskonto ab) ist keine Spende"},
        {"Rueckgabe als Spende", eintrag([](Umsatz& u) { u.rueckgabe = true; }), true,
         "Eine Gutschrift mit Rueckgabe- oder Storno-Kennzeichen ist keine Spende"},
        // The donation layer's own refusal: an external donor needs an address for receipts.
        {"Spender ohne Anschrift", eintrag([](Umsatz&) {}), true, "spender_adresse ist Pflicht"},
        // The cash book's own refusal.
        {"Unbekannte Kategorie", eintrag([](Umsatz&) {}), false,
         "Unbekannte Kassen-Kategorie: 'Gibtsnicht'"},
    };
    // The donation cases pass a donor without an address and the cash cases an unknown category.
    // The earlier cases therefore also prove an order: status, currency, missing amount, direction
    // and return flag are checked before donor and category.
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const QString meldung = fehler([&] {
            if (f.spende)
                als_spende_erfassen(*conn, f.eintrag, "a.xml", {.spender_name = "Erika Muster"});
            else
                in_kasse_buchen(*conn, f.eintrag, "a.xml",
                                {.buchungstext = "Text", .kategorie = "Gibtsnicht"});
        });
        EXPECT_TRUE(meldung.startsWith(f.meldung)) << meldung.toStdString();
    }
    EXPECT_EQ(zahl("SELECT count(*) FROM camt_umsaetze"), 0);
    EXPECT_EQ(zahl("SELECT count(*) FROM kassenbuch"), 0);
    EXPECT_EQ(zahl("SELECT count(*) FROM spenden"), 0);
    EXPECT_EQ(zahl("SELECT count(*) FROM audit_log"), 0);
    // A refusal must also close the transaction it opened; otherwise the next commit on this
    // connection could write half a booking.
    EXPECT_FALSE(conn->in_transaktion());
}

// A member is proposed when the mandate's IBAN or the name points to exactly one person; otherwise
// the field stays empty. The steps below change one input at a time.
TEST_F(Weiterbuchen, MitgliedNurWennEindeutig) {
    const auto erika = mitglied_anlegen(*conn);  // Erika Muster
    // Written in groups of four here and without spaces in the entry below, so the comparison must
    // not depend on the spacing.
    mandat_anlegen(*conn, erika, {.iban = "DE89 3704 0044 0532 0130 00"});
    Eintrag e;
    e.fingerprint = "fp-2";
    e.umsatz.betrag_cent = 2000;
    e.umsatz.richtung = "CRDT";
    e.umsatz.buchungsstatus = "BOOK";
    e.umsatz.datum = "2026-11-03";
    e.umsatz.gegenpartei = "Familie Muster";
    e.umsatz.gegenpartei_iban = "DE89370400440532013000";
    EXPECT_EQ(vorschlagen(*conn, e).mitglied_id, erika);  // by the mandate's IBAN
    // Without the IBAN just the name is left, and "Familie Muster" does not name one person. This
    // also shows that the hit before came from the IBAN.
    e.umsatz.gegenpartei_iban.reset();
    EXPECT_FALSE(vorschlagen(*conn, e).mitglied_id);
    e.umsatz.gegenpartei = "Muster, Erika";
    EXPECT_EQ(vorschlagen(*conn, e).mitglied_id, erika);
    mitglied_anlegen(*conn);  // a second Erika Muster
    EXPECT_FALSE(vorschlagen(*conn, e).mitglied_id);
}

TEST_F(Weiterbuchen, AufhebenBeiBestaetigungAbgelehntUndNachStornoNurDerLink) {
    const Bericht b = abgleich(*conn, auszug(), {.validieren = false});
    const Eintrag& gebuehr = zeile(b, 1250);
    const Eintrag& spende = zeile(b, 5000);
    const Weiterbuchung d = als_spende_erfassen(*conn, spende, b.datei, {.mitglied_id = hans});
    // Inserted by hand with a fixed id, so that the refusal's text can be compared including the
    // number 7.
    conn->ausfuehren(
        "INSERT INTO zuwendungsbestaetigungen (id, typ, empfaenger_name, empfaenger_adresse, "
        "summe_cent, ausgestellt_am) VALUES (7, 'einzel', 'Hans', 'Weg 1', 5000, '2026-12-10')");
    conn->ausfuehren("UPDATE spenden SET bestaetigung_id = 7 WHERE id = ?", {*d.spende_id});
    // The rows must be committed before the undo is tried, so that they do not hang on what the
    // refused call does with its transaction.
    conn->commit();
    // Caught here instead of through fehler() to pin the type SpendenFehler. ADD_FAILURE is needed
    // because a call that does not throw would otherwise pass unnoticed.
    try {
        weiterbuchung_aufheben(*conn, spende.fingerprint);
        ADD_FAILURE() << "Aufheben haette abgelehnt werden muessen";
    } catch (const SpendenFehler& e) {
        EXPECT_EQ(e.nachricht(), QStringLiteral("Spende %1 ist durch die Zuwendungsbestaetigung 7 "
                                                "bestaetigt - erst die Bestaetigung stornieren, "
                                                "dann die Spende korrigieren.")
                                     .arg(*d.spende_id));
    }
    // The refused undo keeps both the link and the donation, so the line still counts as booked.
    EXPECT_TRUE(weiterbuchung(*conn, spende.fingerprint));
    EXPECT_EQ(zahl("SELECT count(*) FROM spenden"), 1);

    // Reversed in the cash book tab already: the undo only opens the line.
    const Weiterbuchung k = in_kasse_buchen(*conn, gebuehr, b.datei, {.buchungstext = "Gebuehr"});
    kasse::stornieren(*conn, *k.belegnr, heute_iso());
    EXPECT_EQ(weiterbuchung_aufheben(*conn, gebuehr.fingerprint),
              "Kassenbuch Beleg 1 war bereits mit Beleg 2 storniert");
    // Two rows are the booking and the reversal made by hand. A third would mean the undo had
    // reversed the receipt again.
    EXPECT_EQ(zahl("SELECT count(*) FROM kassenbuch"), 2);
    EXPECT_FALSE(weiterbuchung(*conn, gebuehr.fingerprint));
}

// The bank account's opening balance bounds what the statement can book.
TEST_F(Weiterbuchen, ZeileVorDemAnfangsbestandAbgelehnt) {
    // The fee is dated 2026-12-01, one day before this balance. The balance itself takes receipt
    // number 1, which the refusal quotes.
    kasse::anfangsbestand_buchen(*conn, Konto::bank, "2026-12-02", 50000);
    const Bericht b = abgleich(*conn, auszug(), {.validieren = false});
    EXPECT_EQ(fehler([&] {
                  in_kasse_buchen(*conn, zeile(b, 1250), b.datei, {.buchungstext = "Gebuehr"});
              }),
              "Das Konto Bank hat einen Anfangsbestand am 02.12.2026 (Beleg 1) - Buchungen vor "
              "diesem Tag sind nicht moeglich.");
    EXPECT_EQ(zahl("SELECT count(*) FROM camt_umsaetze"), 0);
}

}  // namespace

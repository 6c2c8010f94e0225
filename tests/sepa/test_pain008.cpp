/*
 * Tests the export of membership dues as a SEPA direct debit file in pain.008 format, from
 * database rows through the written XML to the recorded run. Most cases follow one path: fill a
 * fresh database, call pain008_erzeugen, read the file back with XSD validation, then compare the
 * XML, the result object and the tables with each other. The refusal cases check the message and
 * that neither files nor rows appear. An exported claim stays locked to its run, so the order of
 * the exports inside a test decides which claims the next one still finds. Due dates depend on the
 * current day and are computed when the test runs.
 */
#include "kolmbar/sepa/pain008.h"

#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/importer.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/sepa_regeln.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

using namespace kolmbar;
using namespace kolmbar::sepa;
using namespace kolmbar::test;

namespace {

QString iso(const QDate& d) {
    return d.toString(Qt::ISODate);
}

// The expected dates come from einzugstermin itself and not from literals, so the tests hold on
// any day they are run. A test that needs an independent value compares the result with
// geschaeftstag_in.
QString frst_tag(std::optional<QDate> wunsch = std::nullopt) {
    return iso(einzugstermin(Sequenz::FRST, wunsch, {}));
}
QString rcur_tag(std::optional<QDate> wunsch = std::nullopt) {
    return iso(einzugstermin(Sequenz::RCUR, wunsch, {}));
}

// A TARGET day at least `tage` days ahead, late enough for every lead time.
QDate geschaeftstag_in(int tage) {
    // The start day itself counts: if it is a TARGET day the loop does not run, otherwise the date
    // moves forward one day at a time and never back.
    QDate d = QDate::currentDate().addDays(tage);
    while (!ist_target_tag(d)) d = d.addDays(1);
    return d;
}

// Fixture with one database and one temporary folder per test. The helpers lean on EXPECT, so a
// failed check inside them is recorded while the test goes on.
class Pain008 : public ::testing::Test {
  protected:
    // Also called by hand inside loops to get a fresh database for each round. It replaces only
    // conn; ordner and the files in it survive, so a later round can meet a file of an earlier
    // one. The nullopt leaves the creditor without a BIC, which the file then shows as
    // NOTPROVIDED.
    void SetUp() override {
        conn = frische_db();
        stammdaten_anlegen(*conn, std::nullopt);
    }

    // The export folder is not created here. The refusal test relies on that when it checks that
    // the folder does not exist.
    QString pfad(const QString& name = "lauf.xml") const { return ordner.pfad("export/" + name); }

    // Reads the file back and checks it against the official XSD of its version.
    std::unique_ptr<XmlDatei> pruefen(const Pain008Ergebnis& erg) {
        auto datei = std::make_unique<XmlDatei>(erg.datei);
        EXPECT_TRUE(datei->gelesen());
        EXPECT_EQ(datei->namespace_uri(), erg.namespace_uri);
        // The schema is picked by the version the export reports, not the one the test asked for,
        // so a wrong version in the result also shows up here. An empty list means the validator
        // had nothing to report.
        EXPECT_EQ(datei->xsd_fehler(xsd_quelle(erg.version + ".xsd")), QStringList());
        return datei;
    }

    // Meant for COUNT queries. Several tests add up such counts and compare the sum with 0, which
    // works because a count cannot be negative.
    int anzahl(const QString& sql, const std::vector<Wert>& p = {}) {
        return conn->wert(sql, p).toInt();
    }

    // Runs f and turns the expected exception into a string, so that a refusal can be compared as
    // text. Only Fehler and types derived from it are caught; anything else leaves the helper and
    // fails the test.
    template <typename F>
    QString fehlermeldung(F&& f) {
        try {
            f();
        } catch (const Fehler& e) {
            return e.nachricht();
        }
        // A marker that matches none of the expected messages, so a call that wrongly succeeds
        // fails the comparison instead of passing unnoticed.
        return "(kein Fehler)";
    }

    std::unique_ptr<Verbindung> conn;
    TempOrdner ordner;
};

}  // namespace

TEST_F(Pain008, BeideVersionenMitFrstUndRcurNotprovidedUndBereinigtenTexten) {
    // One round gives the short form and one the full name; both have to come back as the full
    // version name in the result.
    for (const char* v : {"02", "pain.008.001.08"}) {
        SCOPED_TRACE(v);
        // Without a new database the second round would find the claims of the first one locked in
        // its run. The file path stays the same, so the second round also writes over an existing
        // lauf.xml.
        SetUp();
        // Input chosen to exercise the text clean-up: ö becomes oe, & becomes +, and letters
        // without a replacement become a space, with runs of spaces reduced to one. So "Jörg
        // Dvořák & Søn" ends up as "Joerg Dvo k + S n". The IBAN loses its spaces and is put in
        // capitals.
        auto frst = zahler_anlegen(*conn, {.vorname = "Jörg", .nachname = "Dvořák"},
                                   {.referenz = QString("M_000001-01"),
                                    .kontoinhaber = "Jörg Dvořák & Søn",
                                    .iban = "de89 3704 0044 0532 0130 00"},
                                   {.betrag = 1250});
        // The BIC in small letters with spaces has to arrive as INGADEFFXXX. The last use one
        // month ago keeps the mandate well inside the 36 months, so no lapse warning may join the
        // list checked below.
        auto rcur = zahler_anlegen(*conn, {.vorname = "Anna", .nachname = "Zander"},
                                   {.kontoinhaber = "Anna Zander",
                                    .iban = "DE02500105170137075030",
                                    .bic = QString("inga de ff xxx"),
                                    .sequenz = "RCUR",
                                    .letzte_nutzung = iso(QDate::currentDate().addMonths(-1))},
                                   {.von = "2026-01-01", .bis = "2026-03-31", .betrag = 1500});
        auto rcur2 =
            zahler_anlegen(*conn, {.vorname = "Ben", .nachname = "Zander"},
                           {.kontoinhaber = "Ben Zander", .sequenz = "RCUR"}, {.betrag = 4000});

        auto erg = pain008_erzeugen(*conn, pfad(), {.version = QString(v)});
        const QString version = QString(v).endsWith("02") ? "pain.008.001.02" : "pain.008.001.08";
        // The two versions name the BIC element differently. The name of the other version is kept
        // as well, to prove further down that it occurs nowhere in the file.
        const QString bic = version.endsWith("02") ? "BIC" : "BICFI";
        const QString anderer_bic = bic == "BIC" ? "BICFI" : "BIC";
        EXPECT_EQ(erg.version, version);
        EXPECT_EQ(erg.namespace_uri, version.endsWith("02") ? NAMESPACE_02 : NAMESPACE_08);
        EXPECT_EQ(erg.anzahl, 3);
        // 1250 + 1500 + 4000 = 6750 cents; the header of the file shows the same sum as 67.50.
        EXPECT_EQ(erg.summe_cent, 6750);
        EXPECT_EQ(erg.datei, pfad());
        EXPECT_EQ(erg.faelligkeiten, (std::map<Sequenz, QString>{{Sequenz::FRST, frst_tag()},
                                                                 {Sequenz::RCUR, rcur_tag()}}));
        EXPECT_TRUE(erg.uebersprungen.empty());
        // Compares the whole list, so an additional warning fails the test too. This one appears
        // because the database holds no announced date.
        EXPECT_EQ(erg.warnungen,
                  QStringList{"Fuer diesen Einzug wurde in Kolmbar keine Vorabankuendigung "
                              "erzeugt. Die Mitglieder "
                              "muessen den Termin mindestens 14 Kalendertage vorher kennen "
                              "(z.B. Beitragsordnung/Jahresbrief)."});

        auto x = pruefen(erg);
        // XPath does not see layout, so the first lines are compared as raw text. That pins the
        // XML declaration, the indentation and the line breaks.
        const QStringList zeilen = QString::fromUtf8(datei_lesen(erg.datei)).split('\n');
        EXPECT_EQ(zeilen[0], "<?xml version='1.0' encoding='UTF-8'?>");
        EXPECT_EQ(zeilen[1], "<Document xmlns=\"" + erg.namespace_uri +
                                 "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">");
        EXPECT_EQ(zeilen[2], "  <CstmrDrctDbtInitn>");
        EXPECT_EQ(zeilen[3], "    <GrpHdr>");
        EXPECT_EQ(zeilen[4], "      <MsgId>" + erg.msg_id + "</MsgId>");
        EXPECT_EQ(zeilen.last(), "");  // the file ends with a line break

        // In XPath 1.0 a name without a prefix matches only elements without a namespace. The
        // document has a default namespace, so each step needs the p: prefix.
        const QString grp = "/p:Document/p:CstmrDrctDbtInitn/p:GrpHdr/";
        EXPECT_EQ(x->text(grp + "p:NbOfTxs"), "3");
        EXPECT_EQ(x->text(grp + "p:CtrlSum"), "67.50");
        EXPECT_EQ(x->text(grp + "p:InitgPty/p:Nm"), "Turnverein Murnfeld + Soehne e.V.");
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                        .match(x->text(grp + "p:CreDtTm"))
                        .hasMatch());

        const QString pmt = "/p:Document/p:CstmrDrctDbtInitn/p:PmtInf";
        // Claims are grouped into one payment block per sequence, FRST before RCUR. This is an
        // ASSERT because the paths below address the blocks by position as [1] and [2].
        ASSERT_EQ(x->anzahl(pmt), 2);
        EXPECT_EQ(x->texte(pmt + "/p:PmtTpInf/p:SeqTp"), QStringList({"FRST", "RCUR"}));
        EXPECT_EQ(x->texte(pmt + "/p:PmtTpInf/p:SvcLvl/p:Cd"), QStringList({"SEPA", "SEPA"}));
        EXPECT_EQ(x->texte(pmt + "/p:PmtTpInf/p:LclInstrm/p:Cd"), QStringList({"CORE", "CORE"}));
        EXPECT_EQ(x->texte(pmt + "/p:NbOfTxs"), QStringList({"1", "2"}));
        // Each block carries its own total: 1250 cents in the first, 1500 + 4000 = 5500 in the
        // second. Together they must give the total in the group header.
        EXPECT_EQ(x->texte(pmt + "/p:CtrlSum"), QStringList({"12.50", "55.00"}));
        EXPECT_EQ(x->texte(pmt + "/p:ReqdColltnDt"), QStringList({frst_tag(), rcur_tag()}));
        EXPECT_TRUE(x->text(pmt + "[1]/p:PmtInfId").startsWith("PMT-FRST-"));
        // The ISO 20022 type of this field allows at most 35 characters, so the generated id has
        // to stay within that.
        EXPECT_EQ(x->text(pmt + "[2]/p:PmtInfId").size(), 34);
        EXPECT_EQ(x->texte(pmt + "/p:CdtrAcct/p:Id/p:IBAN"),
                  QStringList({"DE02120300000000202051", "DE02120300000000202051"}));
        EXPECT_EQ(x->texte(pmt + "/p:CdtrAgt/p:FinInstnId/p:Othr/p:Id"),
                  QStringList({"NOTPROVIDED", "NOTPROVIDED"}));
        EXPECT_EQ(x->texte(pmt + "/p:CdtrSchmeId/p:Id/p:PrvtId/p:Othr/p:Id"),
                  QStringList({"DE98ZZZ09999999999", "DE98ZZZ09999999999"}));
        EXPECT_EQ(x->texte(pmt + "/p:CdtrSchmeId/p:Id/p:PrvtId/p:Othr/p:SchmeNm/p:Prtry"),
                  QStringList({"SEPA", "SEPA"}));
        EXPECT_EQ(x->anzahl("//p:" + anderer_bic), 0);

        const QString tx1 = pmt + "[1]/p:DrctDbtTxInf";
        EXPECT_EQ(x->text(tx1 + "/p:InstdAmt"), "12.50");
        EXPECT_EQ(x->text(tx1 + "/p:InstdAmt/@Ccy"), "EUR");
        // The underscore of M_000001-01 becomes a space in the file only. The transaction row
        // checked further down keeps the reference as it was stored.
        EXPECT_EQ(x->text(tx1 + "/p:DrctDbtTx/p:MndtRltdInf/p:MndtId"), "M 000001-01");
        EXPECT_EQ(x->text(tx1 + "/p:DrctDbtTx/p:MndtRltdInf/p:DtOfSgntr"),
                  MandatDaten().unterschrift);
        EXPECT_EQ(x->text(tx1 + "/p:DbtrAgt/p:FinInstnId/p:Othr/p:Id"), "NOTPROVIDED");
        EXPECT_EQ(x->text(tx1 + "/p:Dbtr/p:Nm"), "Joerg Dvo k + S n");
        EXPECT_EQ(x->text(tx1 + "/p:DbtrAcct/p:Id/p:IBAN"), "DE89370400440532013000");
        EXPECT_EQ(x->text(tx1 + "/p:RmtInf/p:Ustrd"),
                  "Mitgliedsbeitrag 2026-01-01 bis 2026-12-31 Joerg Dvo k");
        const QString tx2 = pmt + "[2]/p:DrctDbtTxInf[1]";
        EXPECT_EQ(x->text(tx2 + "/p:DbtrAgt/p:FinInstnId/p:" + bic), "INGADEFFXXX");
        EXPECT_EQ(x->text(tx2 + "/p:Dbtr/p:Nm"), "Anna Zander");

        // The run and its transactions, in file order and with the file's end-to-end ids.
        auto lauf = conn->eine("SELECT * FROM sepa_laeufe WHERE id = ?", {erg.lauf_id});
        ASSERT_TRUE(lauf);
        // The run row has room for one date although the file has one per sequence. With both
        // sequences present it is the RCUR date; in the test with FRST alone it is the FRST date.
        EXPECT_EQ(lauf->text("ausfuehrung_am"), rcur_tag());
        EXPECT_EQ(lauf->zahl("anzahl"), 3);
        EXPECT_EQ(lauf->zahl("summe_cent"), 6750);
        EXPECT_EQ(lauf->text("datei_pfad"), pfad());
        EXPECT_EQ(lauf->text("msg_id"), erg.msg_id);
        EXPECT_EQ(lauf->text("status"), "erzeugt");
        auto tx = conn->alle("SELECT * FROM sepa_transaktionen WHERE sepa_lauf_id = ? ORDER BY id",
                             {erg.lauf_id});
        ASSERT_EQ(tx.size(), 3u);
        QStringList e2e;
        for (const auto& t : tx) {
            e2e << t.text("end_to_end_id");
            EXPECT_EQ(t.text("status"), "offen");
        }
        // Rows sorted by id must give the same sequence of end-to-end ids as the file, so that row
        // and file entry can be matched by position as well as by id.
        EXPECT_EQ(e2e, x->texte("//p:EndToEndId"));
        EXPECT_EQ(tx[0].zahl("sollstellung_id"), frst.sollstellung_id);
        EXPECT_EQ(tx[0].text("mandatsreferenz"), "M_000001-01");
        EXPECT_EQ(tx[0].text("sequenz"), "FRST");
        EXPECT_EQ(tx[1].zahl("sollstellung_id"), rcur.sollstellung_id);
        EXPECT_EQ(tx[2].zahl("sollstellung_id"), rcur2.sollstellung_id);
        EXPECT_EQ(tx[2].zahl("betrag_cent"), 4000);

        // The export moves the first-time mandate on to RCUR, hence 3 and not 2. The last use is
        // the day of the export, not the due date.
        EXPECT_EQ(
            anzahl(
                "SELECT COUNT(*) FROM sepa_mandate WHERE sequenz = 'RCUR' AND letzte_nutzung = ? "
                "AND geaendert_am IS NOT NULL",
                {QDate::currentDate().toString(Qt::ISODate)}),
            3);
        // The details are compared as text, so key order and spacing of the JSON are fixed along
        // with the values.
        EXPECT_EQ(conn->wert("SELECT details FROM audit_log WHERE aktion = 'sepa_export' AND "
                             "tabelle = 'sepa_laeufe' "
                             "AND datensatz_id = ?",
                             {erg.lauf_id})
                      .toString(),
                  QString(R"({"anzahl": 3, "summe_cent": 6750, "version": "%1"})").arg(version));
        EXPECT_FALSE(conn->in_transaktion());
    }
}

TEST_F(Pain008, NurFrstMitBicTeilzahlungLangeIdsUndWunschtermin) {
    // SetUp has already stored master data without a BIC; this second call puts the BIC in place
    // that the creditor agent must show below.
    stammdaten_anlegen(*conn, QString("GENODEF1XXX"));
    // The call below passes no version, so the stored setting has to decide, again in its short
    // form.
    wert_setzen(*conn, "sepa_pain_version", "02");
    auto lang = zahler_anlegen(*conn, {.nachname = "Lang"}, {}, {.betrag = 3000, .id = 1234567});
    auto teil = zahler_anlegen(*conn, {.nachname = "Teil"}, {.bic = QString("GENODEF1XXX")});
    // A part payment lowers what is collected: the default claim of 60.00 EUR less 20.00 leaves
    // 40.00 in the file and 4000 cents in the transaction row.
    beitraege::zahlung_erfassen(*conn, teil.sollstellung_id, 2000, "2026-01-20");
    // A Saturday far ahead moves to the next TARGET day.
    QDate samstag = QDate::currentDate().addDays(40);
    while (samstag.dayOfWeek() != 6) samstag = samstag.addDays(1);

    // The blanks around the date test that the input is trimmed before it is parsed.
    auto erg = pain008_erzeugen(*conn, pfad(), {.ausfuehrung_am = " " + iso(samstag) + " "});
    auto x = pruefen(erg);
    EXPECT_EQ(erg.version, "pain.008.001.02");
    EXPECT_EQ(erg.faelligkeiten, (std::map<Sequenz, QString>{{Sequenz::FRST, frst_tag(samstag)}}));
    // Checks the expected value itself by a second route: counting forward from the Saturday to
    // the next TARGET day must reach the same date as einzugstermin.
    EXPECT_EQ(frst_tag(samstag), iso(geschaeftstag_in(int(QDate::currentDate().daysTo(samstag)))));
    EXPECT_EQ(conn->wert("SELECT ausfuehrung_am FROM sepa_laeufe").toString(), frst_tag(samstag));
    EXPECT_EQ(x->anzahl("//p:PmtInf"), 1);
    EXPECT_EQ(x->text("//p:CdtrAgt/p:FinInstnId/p:BIC"), "GENODEF1XXX");
    EXPECT_EQ(x->texte("//p:InstdAmt"), QStringList({"30.00", "40.00"}));
    EXPECT_EQ(erg.summe_cent, 7000);
    EXPECT_EQ(x->text("//p:PmtInf/p:CtrlSum"), "70.00");
    const QString e2e = x->texte("//p:EndToEndId").value(0);
    // With a seven-digit claim id the prefix "E2E-1234567-" takes 12 characters, and the rest has
    // to be fitted into the remaining 23 to keep the limit of 35. The claim id must stay whole, as
    // other checks read it back out of this field.
    EXPECT_EQ(e2e.size(), 35);
    EXPECT_TRUE(e2e.startsWith("E2E-1234567-")) << e2e.toStdString();
    EXPECT_EQ(conn->wert("SELECT betrag_cent FROM sepa_transaktionen WHERE sollstellung_id = ?",
                         {teil.sollstellung_id})
                  .toLongLong(),
              4000);
    (void)lang;
}

// Walks through one announcement in stages on the same database. Each successful export locks its
// claims, so A goes with the first file, B with the second and C with the third.
TEST_F(Pain008, Vorabankuendigung) {
    const QDate termin = geschaeftstag_in(30);
    // The stored date sets the earliest day allowed for the collection and is also the default
    // when the call names none.
    wert_setzen(*conn, ANGEKUENDIGT_SCHLUESSEL, iso(termin));
    auto a = zahler_anlegen(*conn, {.vorname = "Anna", .nachname = "A"}, {}, {.betrag = 5000});
    auto b = zahler_anlegen(*conn, {.vorname = "Bernd", .nachname = "B"}, {}, {.betrag = 2500});
    // The item record maps claim id to announced cents. A is open with exactly its announced 5000;
    // B was announced with 2000 but is open with 2500, and a higher amount counts as not
    // announced.
    wert_setzen(
        *conn, ANGEKUENDIGTE_POSTEN_SCHLUESSEL,
        QString(R"({"%1": 5000, "%2": 2000})").arg(a.sollstellung_id).arg(b.sollstellung_id));

    EXPECT_EQ(fehlermeldung([&] {
                  pain008_erzeugen(*conn, pfad(), {.ausfuehrung_am = iso(termin.addDays(-1))});
              }),
              QString("Das Einzugsdatum %1 liegt VOR dem in der Vorabankuendigung genannten Termin "
                      "%2. Bitte den "
                      "angekuendigten Termin (oder spaeter) verwenden.")
                  .arg(iso(termin.addDays(-1)), iso(termin)));

    // B grew after the letters: left out by default, with its remaining amount.
    auto erg = pain008_erzeugen(*conn, pfad());
    pruefen(erg);
    EXPECT_TRUE(erg.warnungen.isEmpty());
    EXPECT_EQ(erg.faelligkeiten.at(Sequenz::FRST), iso(termin));
    EXPECT_EQ(erg.anzahl, 1);
    ASSERT_EQ(erg.uebersprungen.size(), 1u);
    // B is listed here whether it is left out or collected anyway. Only uebersprungen tells the
    // two apart, as the export with einschliessen shows below.
    ASSERT_EQ(erg.nicht_angekuendigt.size(), 1u);
    const auto& u = erg.uebersprungen[0];
    EXPECT_EQ(u.sollstellung_id, b.sollstellung_id);
    EXPECT_EQ(u.name, "Bernd B");
    EXPECT_EQ(u.grund, "nicht in der Vorabankuendigung zum " + iso(termin) +
                           " enthalten (oder hoeherer Betrag)");
    // The amount is filled in for claims that were not announced. For claims skipped because of
    // their mandate date it stays empty.
    EXPECT_EQ(u.betrag_cent, 2500);

    // Only B is left now, and it is not announced.
    EXPECT_EQ(fehlermeldung([&] { pain008_erzeugen(*conn, pfad("zwei.xml")); }),
              "Keine einzugsfaehigen Posten: 1 Posten wurden NICHT vorab angekuendigt. Bitte "
              "zuerst eine neue "
              "Vorabankuendigung erzeugen (Frist beachten) oder - nur wenn die Mitglieder "
              "anderweitig informiert "
              "wurden - einschliessen.");

    // The option lets B through at its full 2500 cents, but the decision is not silent: the
    // warning names the claim and the amount.
    auto mit = pain008_erzeugen(*conn, pfad("zwei.xml"),
                                {.nicht_angekuendigte = NichtAngekuendigt::einschliessen});
    pruefen(mit);
    EXPECT_EQ(mit.anzahl, 1);
    EXPECT_TRUE(mit.uebersprungen.empty());
    ASSERT_EQ(mit.nicht_angekuendigt.size(), 1u);
    EXPECT_EQ(
        mit.warnungen,
        QStringList{QString("Bernd B: Posten %1 (25.00 EUR) wurde NICHT vorab angekuendigt - "
                            "trotzdem eingezogen (Ankuendigung muss anderweitig erfolgt sein).")
                        .arg(b.sollstellung_id)});

    // An announcement from before the item record: collected, with a warning.
    auto c = zahler_anlegen(*conn, {.nachname = "C"});
    wert_setzen(*conn, ANGEKUENDIGTE_POSTEN_SCHLUESSEL, "");
    auto alt = pain008_erzeugen(*conn, pfad("drei.xml"));
    // A and B already sit in earlier runs, so C is the only claim left to collect.
    EXPECT_EQ(alt.anzahl, 1);
    EXPECT_EQ(
        alt.warnungen,
        QStringList{"Die Vorabankuendigung stammt aus einer aelteren Version - welche Posten "
                    "angekuendigt wurden, ist nicht gespeichert. Bitte selbst pruefen, dass jeder "
                    "Posten angekuendigt wurde."});
    (void)c;
}

// The same unusable mandate is tried twice: alone it makes the whole export fail, next to a usable
// claim it is merely skipped with the same reason.
TEST_F(Pain008, MandatNachEinzugstagUndAbgelaufenesMandat) {
    const QString tag = frst_tag();
    auto neu = zahler_anlegen(*conn, {.vorname = "Nora", .nachname = "Neu"},
                              {.unterschrift = "2999-01-01"});
    const QString grund =
        "Mandat unterschrieben am 2999-01-01 / Eintritt 2020-01-01 liegt nach dem Einzugstag " +
        tag;
    EXPECT_EQ(fehlermeldung([&] { pain008_erzeugen(*conn, pfad()); }),
              "Keine einzugsfaehigen Posten: alle Mandate/Eintritte liegen nach dem Einzugstag "
              "bzw. wurden nicht "
              "angekuendigt. " +
                  grund);

    // 37 months before the due date is just past the limit of 36. The lapse leads to a warning
    // only; the claim is still collected, and Otto's is the one transaction recorded.
    const QString alt_genutzt = iso(QDate::fromString(rcur_tag(), Qt::ISODate).addMonths(-37));
    auto alt = zahler_anlegen(
        *conn, {.vorname = "Otto", .nachname = "Alt"},
        {.referenz = QString("M-ALT"), .sequenz = "RCUR", .letzte_nutzung = alt_genutzt});
    auto erg = pain008_erzeugen(*conn, pfad());
    pruefen(erg);
    EXPECT_EQ(erg.anzahl, 1);
    ASSERT_EQ(erg.uebersprungen.size(), 1u);
    EXPECT_EQ(erg.uebersprungen[0].sollstellung_id, neu.sollstellung_id);
    EXPECT_EQ(erg.uebersprungen[0].grund, grund);
    EXPECT_FALSE(erg.uebersprungen[0].betrag_cent);
    EXPECT_TRUE(erg.warnungen.contains(
        "Mandat M-ALT (Otto Alt): seit " + alt_genutzt +
        " ungenutzt - nach 36 Monaten ohne Einzug verfaellt ein SEPA-Mandat. Bitte "
        "neues Mandat einholen."));
    EXPECT_EQ(conn->wert("SELECT sollstellung_id FROM sepa_transaktionen").toLongLong(),
              alt.sollstellung_id);
}

// A claim in a run that is neither booked nor cancelled may not be collected twice. The message
// gives the number of locked claims, so the user does not take the empty result for missing dues.
TEST_F(Pain008, ZweiterExportNenntGesperrtePosten) {
    zahler_anlegen(*conn, {.nachname = "A"});
    zahler_anlegen(*conn, {.nachname = "B"});
    pain008_erzeugen(*conn, pfad());
    EXPECT_EQ(fehlermeldung([&] { pain008_erzeugen(*conn, pfad("zwei.xml")); }),
              "Keine offenen Sollstellungen mit aktivem Mandat gefunden. (2 Posten stehen bereits "
              "in einem erzeugten, "
              "noch nicht verbuchten SEPA-Lauf - erst verbuchen oder den Lauf stornieren, falls "
              "die Datei NICHT "
              "eingereicht wurde.)");
    EXPECT_FALSE(QFile::exists(pfad("zwei.xml")));
    EXPECT_EQ(anzahl("SELECT COUNT(*) FROM sepa_laeufe"), 1);
}

TEST_F(Pain008, AblehnungenAendernNichts) {
    // One row per refusal. The rows cover options, master data and validation, and they all go
    // through the same checks in the loop below.
    struct Fall {
        const char* name;
        // Damages the data before the export. It may be left empty, which is why the loop tests it
        // before the call: calling an empty std::function throws.
        std::function<void(Verbindung&)> vorbereiten;
        // The options carry the bad input for the other rows. The cut-off 2025-12-31 is valid but
        // lies before the default claim, which starts on 2026-01-01, so nothing is due.
        Pain008Optionen opt;
        QString meldung;
    } faelle[] = {
        {"Version",
         {},
         {.version = QString("03")},
         "Unbekannte pain.008-Version '03' - unterstuetzt werden: pain.008.001.02, "
         "pain.008.001.08"},
        {"keine Stammdaten",
         [](Verbindung& c) { c.ausfuehren("DELETE FROM verein_stammdaten"); },
         {},
         "Vereins-Stammdaten fehlen (Einstellungen ausfuellen)."},
        {"Name",
         [](Verbindung& c) { c.ausfuehren("UPDATE verein_stammdaten SET name = ' '"); },
         {},
         "SEPA-Export nicht moeglich: 'name' fehlt in den Vereins-Stammdaten."},
        {"Glaeubiger-ID",
         [](Verbindung& c) { c.ausfuehren("UPDATE verein_stammdaten SET glaeubiger_id = NULL"); },
         {},
         "SEPA-Export nicht moeglich: 'glaeubiger_id' fehlt in den Vereins-Stammdaten."},
        {"IBAN",
         [](Verbindung& c) { c.ausfuehren("UPDATE verein_stammdaten SET iban = '', name = 'X'"); },
         {},
         "SEPA-Export nicht moeglich: 'iban' fehlt in den Vereins-Stammdaten."},
        {"Stichtag",
         {},
         {.stichtag = QString("2026-02-30")},
         "Stichtag ist kein gueltiges Kalenderdatum: '2026-02-30'"},
        {"Einzugsdatum",
         {},
         {.ausfuehrung_am = QString("1.3.2026")},
         "Einzugsdatum muss im ISO-Format JJJJ-MM-TT angegeben werden: '1.3.2026'"},
        {"nichts faellig",
         {},
         {.stichtag = QString("2025-12-31")},
         "Keine offenen Sollstellungen mit aktivem Mandat gefunden."},
        {"XSD",
         [](Verbindung& c) { c.ausfuehren("UPDATE sepa_mandate SET iban = 'kaputt!'"); },
         {},
         "pain.008-XSD-Validierung (pain.008.001.08) fehlgeschlagen: "},
    };
    for (auto& f : faelle) {
        SCOPED_TRACE(f.name);
        SetUp();
        zahler_anlegen(*conn);
        if (f.vorbereiten) {
            f.vorbereiten(*conn);
            // Commits the preparation, so that a rollback during the refused export cannot undo
            // it.
            conn->commit();
        }
        const QString meldung = fehlermeldung([&] { pain008_erzeugen(*conn, pfad(), f.opt); });
        // Compares the start only, because the validation message goes on with the text of the XSD
        // validator. That row passes no version, so its message also shows that 08 is the default.
        EXPECT_TRUE(meldung.startsWith(f.meldung)) << meldung.toStdString();
        // The folder is shared by all rounds, so this holds only if none of the refusals so far
        // got as far as creating it.
        EXPECT_FALSE(QDir(ordner.pfad("export")).exists());
        EXPECT_EQ(anzahl("SELECT COUNT(*) FROM sepa_laeufe") +
                      anzahl("SELECT COUNT(*) FROM sepa_transaktionen") +
                      anzahl("SELECT COUNT(*) FROM audit_log WHERE aktion = 'sepa_export'"),
                  0);
        // The mandate must not move to RCUR or gain a last use through a refused export; otherwise
        // the next real collection would go out with the wrong sequence.
        EXPECT_EQ(anzahl("SELECT COUNT(*) FROM sepa_mandate WHERE sequenz = 'FRST' AND "
                         "letzte_nutzung IS NULL"),
                  1);
    }
}

TEST_F(Pain008, XsdFehlerNenntDieMeldungenDesValidators) {
    zahler_anlegen(*conn, {}, {.iban = "kaputt!"});
    try {
        pain008_erzeugen(*conn, pfad(), {.version = QString("02")});
        // Reached only if the broken IBAN was accepted. FAIL ends the test here, so the part
        // without validation does not run.
        FAIL();
    } catch (const SepaFehler& e) {
        EXPECT_TRUE(e.nachricht().startsWith(
            "pain.008-XSD-Validierung (pain.008.001.02) fehlgeschlagen: Element "));
        EXPECT_TRUE(e.nachricht().contains("IBAN")) << e.what();
        // The value appears in capitals because the IBAN is normalised before the document is
        // validated.
        EXPECT_TRUE(e.nachricht().contains("'KAPUTT!'")) << e.what();
    }
    // Without validation the same document is written as it is.
    auto erg = pain008_erzeugen(*conn, pfad(), {.validieren = false});
    // The claim can be exported now only because the refused attempt above left no run that would
    // lock it.
    EXPECT_EQ(XmlDatei(erg.datei).text("//p:DbtrAcct/p:Id/p:IBAN"), "KAPUTT!");
}

TEST_F(Pain008, SchreibfehlerLaesstDieDatenbankUnberuehrt) {
    zahler_anlegen(*conn);
    // A plain file takes the place of the target folder, so the folder for lauf.xml cannot be
    // created and writing fails.
    datei_schreiben(ordner.pfad("blockiert"), "keine Ordner hier");
    EXPECT_THROW(pain008_erzeugen(*conn, ordner.pfad("blockiert/lauf.xml")), DateiFehler);
    EXPECT_EQ(anzahl("SELECT COUNT(*) FROM sepa_laeufe") +
                  anzahl("SELECT COUNT(*) FROM sepa_transaktionen"),
              0);
    EXPECT_EQ(
        anzahl(
            "SELECT COUNT(*) FROM sepa_mandate WHERE sequenz = 'FRST' AND letzte_nutzung IS NULL"),
        1);
    EXPECT_FALSE(conn->in_transaktion());

    // A failure while recording the run leaves no file behind.
    conn->ausfuehren(
        "CREATE TRIGGER kein_lauf BEFORE INSERT ON sepa_transaktionen "
        "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
    // The trigger has to be committed first, or the rollback of the failing export would remove it
    // as well.
    conn->commit();
    EXPECT_THROW(pain008_erzeugen(*conn, pfad()), DatenbankFehler);
    EXPECT_FALSE(QFile::exists(pfad()));
    // The trigger strikes at the transaction rows, not at the run itself, so an empty table shows
    // that run and transactions stand or fall together.
    EXPECT_EQ(anzahl("SELECT COUNT(*) FROM sepa_laeufe"), 0);
}

// A file that existed before its run was committed could be submitted although a crash took the
// run back; so at the commit the file still carries its hidden draft name.
TEST_F(Pain008, DateiErscheintErstNachDemCommit) {
    zahler_anlegen(*conn);
    conn->commit();
    // Created after the commit above, so the first entry it records belongs to the export and not
    // to the preparation.
    CommitBeobachter beobachter(*conn, ordner.pfad("export"));
    const auto erg = pain008_erzeugen(*conn, pfad());
    // Has to stop the test if no commit was seen, because front() on an empty container is
    // undefined.
    ASSERT_FALSE(beobachter.beim_commit().empty());
    EXPECT_EQ(beobachter.beim_commit().front(), QStringList());
    EXPECT_TRUE(QFile::exists(erg.datei));
    // Hidden files are included in the listing, so a draft left behind after the rename would show
    // up next to lauf.xml.
    EXPECT_EQ(QDir(ordner.pfad("export")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"lauf.xml"}));
    EXPECT_EQ(anzahl("SELECT COUNT(*) FROM ausstehende_dateien"), 0);
}

// A direct-debit file named like the open database (or reached through a link) would replace it.
TEST_F(Pain008, DieDatenbankIstKeinZiel) {
    zahler_anlegen(*conn);
    conn->commit();
    // Each path stands for another way to reach the open database. After every refusal no run may
    // be recorded, and at the end SQLite must still find the database intact.
    for (const QString& ziel : datenbank_ziele(conn->pfad(), ordner.pfad("links"))) {
        EXPECT_THROW(pain008_erzeugen(*conn, ziel), DateiFehler) << ziel.toStdString();
        EXPECT_EQ(anzahl("SELECT COUNT(*) FROM sepa_laeufe"), 0);
    }
    EXPECT_EQ(anzahl("SELECT COUNT(*) FROM ausstehende_dateien"), 0);
    EXPECT_EQ(conn->wert("PRAGMA integrity_check").toString(), "ok");
}

// Calls the validation directly with a document that fits no pain.008 schema. The two rows differ
// only in the schema path, which separates a schema that cannot be found from one that is found
// and rejects the document.
TEST(Pain008Validierung, FehlendesSchemaErzeugtKeineDatei) {
    const xml::Dokument doc = xml::lesen("<Document/>", {});
    struct Fall {
        QString schema;
        QString meldung_beginnt;
    } faelle[] = {
        {":/resources/fehlt.xsd",
         "pain.008-XSD-Validierung (pain.008.001.08) nicht moeglich: das Schema fehlt im "
         "Programm. Es wurde keine Datei erzeugt."},
        {":/resources/pain.008.001.08.xsd",
         "pain.008-XSD-Validierung (pain.008.001.08) fehlgeschlagen: "},
    };
    for (const Fall& f : faelle) {
        const PainVersion version{.schluessel = "pain.008.001.08", .schema = f.schema};
        try {
            pain008_validieren(doc, version);
            // Unlike FAIL this does not leave the function, so the second row is still checked.
            ADD_FAILURE() << f.schema.toStdString();
        } catch (const SepaFehler& e) {
            EXPECT_TRUE(e.nachricht().startsWith(f.meldung_beginnt)) << e.nachricht().toStdString();
        }
    }
}

TEST_F(Pain008, GrosserLaufWirdZeileFuerZeileWieInDerDateiVerbucht) {
    // More rows than fit in the blocks the run is recorded in, and a mandate that pays two claims.
    std::vector<std::int64_t> mandate;
    // Every third payer starts as RCUR, which fills both blocks of the file: 35 RCUR and 68 FRST.
    // The amounts 100 to 202 are all different, so a row booked with the amount of another claim
    // would be noticed.
    for (int i = 0; i < 103; ++i)
        mandate.push_back(
            zahler_anlegen(*conn, {.nachname = QString("Zahler %1").arg(i, 3, 10, QChar('0'))},
                           {.sequenz = i % 3 ? "FRST" : "RCUR"}, {.betrag = 100 + i})
                .mandat_id);
    const auto doppelt = zahler_anlegen(*conn, {.nachname = "Doppelt"});
    // A second claim on the same mandate: 103 + 2 = 105 claims, but only 104 mandates.
    sollstellung_anlegen(*conn, doppelt.mitglied_id, {.von = "2026-02-01", .betrag = 7});
    mandate.push_back(doppelt.mandat_id);

    auto erg = pain008_erzeugen(*conn, pfad());
    ASSERT_EQ(erg.anzahl, 105);
    auto x = pruefen(erg);
    QStringList erwartet;
    // Takes the claim id out of the file's own end-to-end id: field 1 between the hyphens, so
    // "E2E-1234567-..." gives 1234567. The expected list thus comes from the file alone and the
    // other one from the table alone.
    for (const QString& e2e : x->texte("//p:DrctDbtTxInf/p:PmtId/p:EndToEndId"))
        erwartet << e2e + ' ' + e2e.section('-', 1, 1);
    QStringList verbucht;
    for (const Zeile& z : conn->alle("SELECT end_to_end_id, sollstellung_id FROM "
                                     "sepa_transaktionen WHERE sepa_lauf_id = ? ORDER BY id",
                                     {erg.lauf_id}))
        verbucht << z[0].toString() + ' ' + z[1].toString();
    // Compares the lists in order, so rows that are complete but swapped also fail.
    EXPECT_EQ(verbucht, erwartet);
    EXPECT_EQ(anzahl("SELECT COUNT(*) FROM sepa_transaktionen t JOIN sollstellungen s "
                     "ON s.id = t.sollstellung_id WHERE t.betrag_cent = s.betrag_cent"),
              105);

    // Counts mandates, not claims, so the mandate with two claims appears once and the expected
    // number is 104.
    EXPECT_EQ(anzahl("SELECT COUNT(*) FROM sepa_mandate WHERE sequenz = 'RCUR' AND "
                     "letzte_nutzung = ?",
                     {QDate::currentDate().toString(Qt::ISODate)}),
              int(mandate.size()));
}

// Before the file is written: the lapsed mandates once each with a count, and what goes into the
// file and what not, from the same checks that write it; nothing is written by the check.
TEST_F(Pain008, VorpruefungNenntVerfalleneMandateVorDemSchreiben) {
    // 40 months before the due date, clearly past the 36. The round trip through QDate is needed
    // because rcur_tag returns text.
    const QString alt_genutzt = iso(QDate::fromString(rcur_tag(), Qt::ISODate).addMonths(-40));
    auto alt = zahler_anlegen(
        *conn, {.vorname = "Otto", .nachname = "Alt"},
        {.referenz = QString("M-ALT"), .sequenz = "RCUR", .letzte_nutzung = alt_genutzt},
        {.betrag = 1000});
    // The second claim of the lapsed mandate separates the two counts: one mandate with 2 items in
    // the text, but one warning per claim.
    sollstellung_anlegen(*conn, alt.mitglied_id,
                         {.von = "2025-01-01", .bis = "2025-12-31", .betrag = 500});
    zahler_anlegen(*conn, {.vorname = "Nora", .nachname = "Neu"}, {.unterschrift = "2999-01-01"});
    zahler_anlegen(*conn, {.vorname = "Ida", .nachname = "Jung"}, {}, {.betrag = 2000});

    const Pain008Vorpruefung v = pain008_vorpruefen(*conn);
    EXPECT_FALSE(QFile::exists(pfad()));
    EXPECT_EQ(anzahl("SELECT COUNT(*) FROM sepa_laeufe"), 0);
    ASSERT_EQ(v.verfallend.size(), 1u);
    EXPECT_EQ(v.verfallend[0].posten, 2);
    // Fixes the whole text. The total is 1000 + 500 + 2000 = 3500 cents; Nora's claim is not in
    // it. Amounts use a decimal comma here, while the file uses a point.
    EXPECT_EQ(vorpruefung_text(v),
              "1 Mandat(e) seit ueber 36 Monaten ohne Einzug - nach 36 Monaten ohne Einzug "
              "verfaellt ein SEPA-Mandat. Ihre Posten kommen trotzdem in die Datei; bitte fuer "
              "diese Mitglieder neue Mandate einholen:\n"
              "- M-ALT (Otto Alt): ungenutzt seit " +
                  alt_genutzt +
                  ", 2 Posten\n\n"
                  "In die Datei kommen 3 Lastschrift(en), Summe 35,00 EUR (FRST am " +
                  frst_tag() + ", RCUR am " + rcur_tag() +
                  ").\n"
                  "Nicht in die Datei kommen 1 Posten:\n"
                  "- Nora Neu: Mandat unterschrieben am 2999-01-01 / Eintritt 2020-01-01 liegt "
                  "nach dem Einzugstag " +
                  frst_tag());

    // The file then says the same.
    const Pain008Ergebnis erg = pain008_erzeugen(*conn, pfad());
    EXPECT_EQ(erg.anzahl, 3);
    EXPECT_EQ(erg.summe_cent, 3500);
    // The check and the export must agree word for word, so that the user is not told one thing
    // before writing and another after it.
    for (const QString& w : v.verfallswarnungen) EXPECT_TRUE(erg.warnungen.contains(w));
    EXPECT_EQ(v.verfallswarnungen.size(), 2);  // one per claim, as the run warns

    // Nothing lapsed and nothing left out: the plain statement alone.
    conn = frische_db();
    stammdaten_anlegen(*conn, std::nullopt);
    zahler_anlegen(*conn);
    EXPECT_EQ(vorpruefung_text(pain008_vorpruefen(*conn)),
              "In die Datei kommen 1 Lastschrift(en), Summe 60,00 EUR (FRST am " + frst_tag() +
                  ").\nNicht in die Datei kommt kein Posten.");
}

// A mandate taken over from an old member list with its last use is collected as recurring and
// does not warn; without the last use its signature date makes it look lapsed.
TEST_F(Pain008, UebernommenesMandatMitLetzterNutzungWarntNicht) {
    // Three months ago lies inside the 36 months, while the signature of 2012 lies far outside.
    // Only the last use therefore separates the two members, whose other dates and IBAN are equal.
    const QString genutzt = iso(QDate::currentDate().addMonths(-3));
    test::datei_schreiben(ordner.pfad("liste.csv"),
                          ("Nr;Vorname;Nachname;Eintritt;IBAN;Mandatsdatum;Letzte Nutzung\n"
                           "1;Alma;Alt;1.1.2010;DE89370400440532013000;1.2.2012;" +
                           genutzt +
                           "\n"
                           "2;Bodo;Bald;1.1.2010;DE89370400440532013000;1.2.2012;\n")
                              .toUtf8());
    const auto bericht = importer::mitglieder_importieren(*conn, ordner.pfad("liste.csv"));
    ASSERT_EQ(bericht.angelegt, 2) << bericht.fehler.join('\n').toStdString();
    // The importer already points out the mandate without a last use, so the problem is visible
    // before any collection.
    EXPECT_EQ(bericht.hinweise.size(), 1);  // Bodo's mandate
    for (auto id : bericht.mitglied_ids) sollstellung_anlegen(*conn, id);

    const Pain008Vorpruefung v = pain008_vorpruefen(*conn);
    ASSERT_EQ(v.verfallend.size(), 1u);
    EXPECT_EQ(v.verfallend[0].name, "Bodo Bald");
    // Both sequences appear because Alma's imported last use makes her mandate recurring, while
    // Bodo's still counts as a first collection.
    EXPECT_EQ(v.faelligkeiten, (std::map<Sequenz, QString>{{Sequenz::FRST, frst_tag()},
                                                           {Sequenz::RCUR, rcur_tag()}}));
}

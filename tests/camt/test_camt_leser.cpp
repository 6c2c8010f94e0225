/*
 * Checks how camt files become an Auszug with its Umsatz records, and which files are refused with
 * which message. Small documents are assembled in memory by ntry() and auszug() and read through
 * lesen(), while larger cases come from files in the test data folder. Two reading routes exist,
 * camt_lesen_bytes in one pass and camt_lesen_ueber_dokument through a whole document;
 * beschreiben() and ergebnis() turn the outcome of either into text so that both can be compared,
 * errors included. The tests share no state and can run in any order.
 */
#include "kolmbar/camt/camt_leser.h"

#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace kolmbar;
using namespace kolmbar::camt;
using namespace kolmbar::test;

namespace {

// The reader picks the version from this namespace, and the version decides how an entry's status
// is read, so the same entry can give different results under the two constants.
const char* NS_02 = "urn:iso:std:iso:20022:tech:xsd:camt.053.001.02";
const char* NS_08 = "urn:iso:std:iso:20022:tech:xsd:camt.053.001.08";

// A statement with one container around the given entries (not schema-valid on purpose: the
// tests read with validation off unless they say otherwise).
QByteArray auszug(const char* ns, const QString& eintraege, const QString& container = "Stmt",
                  const QString& wurzel = "BkToCstmrStmt") {
    // The placeholders are numbered by argument, not by position: %3 and %4 each occur twice, for
    // the opening and the closing tag. The arg() overload with several strings fills them all in
    // one pass, so a percent sign inside the entries is not taken for a placeholder.
    return QStringLiteral(
               "<?xml version=\"1.0\"?><Document xmlns=\"%1\"><%4><GrpHdr><MsgId>T-1"
               "</MsgId></GrpHdr><%3><Id>S1</Id><Acct><Id><IBAN>DE02120300000000202051"
               "</IBAN></Id></Acct>%2</%3></%4></Document>")
        .arg(QString::fromLatin1(ns), eintraege, container, wurzel)
        .toUtf8();
}

// Builds the content of an entry without the Ntry tags, which the caller adds. It is a credit of
// 60.00 unless amt says otherwise; innen follows CdtDbtInd, so it may start with RvslInd or Sts as
// the schema orders them.
QString ntry(const QString& innen, const QString& amt = "<Amt Ccy=\"EUR\">60.00</Amt>") {
    return amt + "<CdtDbtInd>CRDT</CdtDbtInd>" + innen;
}

// Validation is off by default, because the documents from auszug() lack elements that the schema
// demands and would be refused before the point under test is reached.
Auszug lesen(const QByteArray& bytes, bool validieren = false) {
    return camt_lesen_bytes(bytes, "t.xml", validieren);
}

// Only a CamtFehler counts as a refusal; any other exception escapes and fails the calling test.
// The fixed text at the end makes an accepted document fail the comparison visibly.
QString fehler_beim_lesen(const QByteArray& bytes, bool validieren = false) {
    try {
        lesen(bytes, validieren);
    } catch (const CamtFehler& e) {
        return e.nachricht();
    }
    return "(kein Fehler)";
}

TEST(CamtBetrag, LiestNurZiffernMitHoechstensZweiNachkommastellen) {
    // Surplus decimals are accepted when they are zeros, so "120.500" gives 12050, while "120.505"
    // below would lose half a cent and is refused. White space around the number and leading zeros
    // do no harm.
    const std::vector<std::pair<QString, Cent>> gut = {
        {"120.500", 12050}, {"0.1", 10},     {" 60 ", 6000},
        {"0.00", 0},        {"007.50", 750}, {"999999999.99", 99999999999}};
    // The variable is called cent_ because a plain cent would hide the function called in the same
    // expression.
    for (const auto& [text, cent_] : gut) EXPECT_EQ(cent(text), cent_) << text.toStdString();

    // Signs are refused because the direction of an entry stands in CdtDbtInd, not in the amount.
    // The size limit lies far below what 64 bits hold: 999999999.99 still passes above,
    // 1000000000.01 does not.
    const std::vector<std::pair<QString, QString>> schlecht = {
        {"120.505", "Betrag hat mehr als 2 Nachkommastellen: '120.505'"},
        {"abc", "Betrag nicht lesbar: 'abc'"},
        {"-5.00", "Betrag nicht lesbar: '-5.00'"},
        {"+5.00", "Betrag nicht lesbar: '+5.00'"},
        {"1e3", "Betrag nicht lesbar: '1e3'"},
        {"5.", "Betrag nicht lesbar: '5.'"},
        {".5", "Betrag nicht lesbar: '.5'"},
        {"1,50", "Betrag nicht lesbar: '1,50'"},
        {"99999999999999999999.00", "Betrag zu gross: '99999999999999999999.00'"},
        {"1000000000.01", "Betrag zu gross: '1000000000.01'"},
        {"", "Betrag fehlt im Kontoauszug."}};
    for (const auto& [text, meldung] : schlecht) {
        try {
            cent(text);
            // This line is reached only when cent() accepted the text. ADD_FAILURE does not end
            // the test, so the remaining texts are still tried.
            ADD_FAILURE() << "angenommen: " << text.toStdString();
        } catch (const CamtFehler& e) {
            EXPECT_EQ(e.nachricht(), meldung);
        }
    }
    // An absent amount is refused just like the empty text in the table; it must not pass as 0.
    EXPECT_THROW(cent(std::nullopt), CamtFehler);
}

TEST(CamtLeser, ErkenntVersionAmNamespaceUndLiestStatusJeVersion) {
    const QString e = ntry("<Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>2026-12-15</Dt></BookgDt>");
    const Auszug a08 = lesen(auszug(NS_08, "<Ntry>" + e + "</Ntry>"));
    EXPECT_EQ(a08.version, "camt.053.001.08");
    EXPECT_EQ(a08.umsaetze.at(0).buchungsstatus, "BOOK");
    // A proprietary status is no status code.
    const Auszug prtry =
        lesen(auszug(NS_08, "<Ntry>" + ntry("<Sts><Prtry>GEBUCHT</Prtry></Sts>") + "</Ntry>"));
    EXPECT_EQ(prtry.umsaetze.at(0).buchungsstatus, "");
    // In version .02 the status is the text of Sts itself: the .08 form below it, read without
    // the schema, is no booked entry; nor is any other element written inside Sts.
    struct Fall {
        const char* sts;
        const char* status;
    };
    // Only text directly inside Sts counts, trimmed at both ends. In the fourth case " PDNG " is
    // the element's own text and BOOK belongs to the child, so the result is PDNG and not a
    // mixture of both.
    const Fall faelle02[] = {{"<Sts><Cd>BOOK</Cd></Sts>", ""},
                             {"<Sts>\n  <Cd>BOOK</Cd>\n</Sts>", ""},
                             {"<Sts><Prtry>BOOK</Prtry></Sts>", ""},
                             {"<Sts> PDNG <Cd>BOOK</Cd></Sts>", "PDNG"},
                             {"<Sts> BOOK </Sts>", "BOOK"}};
    for (const Fall& f : faelle02) {
        SCOPED_TRACE(f.sts);
        const QByteArray bytes = auszug(NS_02, "<Ntry>" + ntry(f.sts) + "</Ntry>");
        // Each case runs through both reading routes, since each has to separate own text from
        // child text in its own way.
        EXPECT_EQ(lesen(bytes).umsaetze.at(0).buchungsstatus, f.status);
        EXPECT_EQ(camt_lesen_ueber_dokument(bytes, "t.xml", false).umsaetze.at(0).buchungsstatus,
                  f.status);
    }

    // The message names the root as {namespace}Document, which tells a payment file from a
    // statement although both roots are called Document. A root without a namespace appears
    // without braces, as the next check shows.
    const QString pain =
        fehler_beim_lesen("<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:pain.008.001.02\"/>");
    EXPECT_EQ(pain,
              "Kein unterstuetztes camt-Dokument (Wurzelelement "
              "'{urn:iso:std:iso:20022:tech:xsd:pain.008.001.02}Document'). Unterstuetzt: "
              "camt.053.001.02, camt.053.001.08, camt.052.001.02, camt.052.001.08, "
              "camt.054.001.08");
    EXPECT_TRUE(fehler_beim_lesen("<Auszug/>").contains("(Wurzelelement 'Auszug')"));
    // A version the program does not read yet gets the same refusal.
    EXPECT_TRUE(fehler_beim_lesen("<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053."
                                  "001.04\"/>")
                    .startsWith("Kein unterstuetztes camt-Dokument"));
    // The intraday report of version .08 reads its status as a code, like the statement.
    const Auszug r08 = lesen(auszug("urn:iso:std:iso:20022:tech:xsd:camt.052.001.08",
                                    "<Ntry>" + ntry("<Sts><Cd>PDNG</Cd></Sts>") + "</Ntry>", "Rpt",
                                    "BkToCstmrAcctRpt"));
    EXPECT_EQ(r08.version, "camt.052.001.08");
    EXPECT_EQ(r08.umsaetze.at(0).buchungsstatus, "PDNG");
}

TEST(CamtLeser, TeiltSammlerInDetailsUndNimmtEinzelbetraege) {
    // Three details: the .08 form TxDtls/Amt, the older AmtDtls/TxAmt, and one without its own
    // amount, which must never carry the batch total as if it were its own.
    const Auszug a = camt_lesen(testdatei("camt/053_08_zwei_konten.xml"));
    // Three records come from the details of the first statement's batch and one from the second
    // statement: records are counted per detail, not per entry.
    ASSERT_EQ(a.umsaetze.size(), 4u);
    const Umsatz& erst = a.umsaetze[0];
    EXPECT_EQ(erst.betrag_cent, 6000);
    EXPECT_EQ(erst.end_to_end_id, "K-7-000001-2026");
    EXPECT_EQ(erst.mandatsreferenz, "M-000001-01");
    EXPECT_EQ(erst.gegenpartei, "Anna Becker");
    EXPECT_EQ(erst.gegenpartei_iban, "DE89370400440532013000");
    EXPECT_EQ(erst.datum, "2026-12-15");
    EXPECT_FALSE(erst.ohne_einzelbetrag);
    EXPECT_EQ(a.umsaetze[1].betrag_cent, 7000);
    EXPECT_EQ(a.umsaetze[1].gegenpartei, QString::fromUtf8("Bernd Jäger"));
    EXPECT_EQ(a.umsaetze[2].betrag_cent, 5000);
    EXPECT_EQ(a.umsaetze[2].verwendungszweck, "Beitrag Clara Wolf");

    // The second statement: an account given as Othr/Id, a debit to a supplier, NOTPROVIDED, and
    // a booking date only as date-time.
    const Umsatz& last = a.umsaetze[3];
    EXPECT_EQ(last.betrag_cent, 2550);
    EXPECT_EQ(last.richtung, "DBIT");
    EXPECT_EQ(last.gegenpartei, "Druckerei Blatt");
    EXPECT_EQ(last.gegenpartei_iban, "DE75512108001245126199");
    // The file says NOTPROVIDED, the standard's filler for a missing id. It has to be read as
    // absent, otherwise unrelated payments would appear to share one reference.
    EXPECT_FALSE(last.end_to_end_id);
    EXPECT_EQ(last.datum, "2026-12-15");
    // An account given as Othr/Id leaves konto_iban empty. The IBAN of the first statement must
    // not carry over to this record.
    EXPECT_FALSE(last.konto_iban);
    EXPECT_EQ(erst.konto_iban, "DE02120300000000202051");

    // With several statements in a file, the single iban field holds the account of the first one,
    // while stmt_ids keeps both ids in file order.
    EXPECT_EQ(a.iban, "DE02120300000000202051");
    ASSERT_EQ(a.stmt_ids.size(), 2u);
    EXPECT_EQ(a.stmt_ids[1], "2026-12-15-002");
    EXPECT_EQ(a.erstellt, "2026-12-15T04:35:00.0+01:00");
    EXPECT_EQ(a.msg_id, "052D2026121504321");

    // A detail of a batch without any amount of its own.
    const Auszug b = camt_lesen(testdatei("camt/054_08_sammler.xml"));
    EXPECT_EQ(b.typ, "054");
    ASSERT_EQ(b.umsaetze.size(), 2u);
    EXPECT_EQ(b.umsaetze[0].betrag_cent, 6000);
    // The amount of this detail is not known, and the flag says so; callers must look at it before
    // they trust betrag_cent.
    EXPECT_TRUE(b.umsaetze[1].ohne_einzelbetrag);
}

TEST(CamtLeser, EinzelnesDetailBehaeltBuchungsbetrag) {
    const QString e = ntry(
        "<Sts>BOOK</Sts><NtryDtls><TxDtls><AmtDtls><TxAmt><Amt Ccy=\"EUR\">"
        "55.00</Amt></TxAmt></AmtDtls></TxDtls></NtryDtls>");
    const Auszug a = lesen(auszug(NS_02, "<Ntry>" + e + "</Ntry>"));
    ASSERT_EQ(a.umsaetze.size(), 1u);
    // The entry says 60.00 and its only detail 55.00. With a single detail the entry amount wins,
    // as that is what moved on the account; details supply their own amounts only when a batch is
    // split.
    EXPECT_EQ(a.umsaetze[0].betrag_cent, 6000);
    EXPECT_FALSE(a.umsaetze[0].ohne_einzelbetrag);
}

TEST(CamtLeser, RueckgabeGrundGebuehrUndStorno) {
    const Auszug a = camt_lesen(testdatei("camt/053_02_ruecklastschrift.xml"));
    ASSERT_EQ(a.umsaetze.size(), 2u);
    const Umsatz& r = a.umsaetze[0];
    EXPECT_TRUE(r.storno) << "RvslInd 1";
    EXPECT_TRUE(r.rueckgabe);
    EXPECT_EQ(r.rueckgabe_grund, "MS03 - Rueckgabe - Grund vom Kunden nicht angegeben");
    // The fee is part of the entry amount checked next: 60.00 returned plus 3.00 fee makes 63.00.
    EXPECT_EQ(r.gebuehr_cent, 300);
    EXPECT_EQ(r.betrag_cent, 6300) << "a lone detail keeps the entry amount";
    EXPECT_EQ(r.datum, "2026-12-16") << "value date when the booking date is missing";
    EXPECT_EQ(r.gegenpartei, "Anna Becker");
    // An entry without details, date or references.
    const Umsatz& leer = a.umsaetze[1];
    EXPECT_EQ(leer.datum, "");
    EXPECT_EQ(leer.verwendungszweck, "");
    EXPECT_FALSE(leer.end_to_end_id);

    // One entry and what must be read from it. An empty grund means that no reason was given at
    // all, which is different from a reason with empty text.
    struct Fall {
        QString innen;
        bool storno, rueckgabe;
        std::optional<QString> grund;
        Cent gebuehr;
    };
    // A reversal flag alone sets storno, in upper case too; it takes a detail, even an empty one,
    // to make the entry a return as well. In the third case RtrInf makes a return although RvslInd
    // is false, and the fee is the 1.50 from the charge record. In the fourth the total of 4.00 is
    // preferred to the single charge of 3.00, and the trimmed free text serves as the reason.
    const std::vector<Fall> faelle = {
        {"<RvslInd>TRUE</RvslInd><Sts>BOOK</Sts>", true, false, std::nullopt, 0},
        {"<RvslInd>true</RvslInd><Sts>BOOK</Sts><NtryDtls><TxDtls/></NtryDtls>", true, true,
         std::nullopt, 0},
        {"<RvslInd>false</RvslInd><Sts>BOOK</Sts><NtryDtls><TxDtls><RtrInf><Rsn><Cd>AC04</Cd>"
         "</Rsn></RtrInf><Chrgs><Rcrd><Amt Ccy=\"EUR\">1.50</Amt></Rcrd></Chrgs></TxDtls>"
         "</NtryDtls>",
         false, true, QString("AC04"), 150},
        {"<Sts>BOOK</Sts><NtryDtls><TxDtls><Chrgs><TtlChrgsAndTaxAmt Ccy=\"EUR\">4.00"
         "</TtlChrgsAndTaxAmt><Amt Ccy=\"EUR\">3.00</Amt></Chrgs><RtrInf><AddtlInf> Konto "
         "erloschen </AddtlInf></RtrInf></TxDtls></NtryDtls>",
         false, true, QString("Konto erloschen"), 400},
    };
    for (const Fall& f : faelle) {
        // at(0) throws if no record was read, so a lost entry fails the test instead of reading
        // past the end of the vector.
        const Umsatz u = lesen(auszug(NS_02, "<Ntry>" + ntry(f.innen) + "</Ntry>")).umsaetze.at(0);
        EXPECT_EQ(u.storno, f.storno) << f.innen.toStdString();
        EXPECT_EQ(u.rueckgabe, f.rueckgabe) << f.innen.toStdString();
        EXPECT_EQ(u.rueckgabe_grund, f.grund) << f.innen.toStdString();
        EXPECT_EQ(u.gebuehr_cent, f.gebuehr) << f.innen.toStdString();
    }
}

TEST(CamtLeser, WirklicheDateiformen) {
    // BOM, prefixes, all on one line, a pending entry in a report without balances.
    const Auszug a = camt_lesen(testdatei("camt/052_02_praefix_eine_zeile.xml"));
    EXPECT_EQ(a.typ, "052");
    ASSERT_EQ(a.umsaetze.size(), 1u);
    // The pending status has to survive reading, because the decision about booking depends on it.
    EXPECT_EQ(a.umsaetze[0].buchungsstatus, "PDNG");
    EXPECT_EQ(a.umsaetze[0].gegenpartei, QString::fromUtf8("Dieter Müller"));
    EXPECT_EQ(a.umsaetze[0].datum, "2026-12-17");

    // Elements of another namespace are not the bank's.
    const QString fremd = ntry(
        "<Sts>BOOK</Sts><NtryDtls><TxDtls xmlns:x=\"urn:x\"><RltdPties>"
        "<Dbtr><x:Nm>Falsch</x:Nm><Nm>Richtig</Nm></Dbtr></RltdPties>"
        "</TxDtls></NtryDtls>");
    // Both names sit in the same Dbtr element and the foreign one comes first, so a comparison by
    // local name alone would return "Falsch".
    EXPECT_EQ(lesen(auszug(NS_02, "<Ntry>" + fremd + "</Ntry>")).umsaetze.at(0).gegenpartei,
              "Richtig");

    // Foreign currency: the EUR amount of a foreign payment on a EUR account; a CHF account.
    const Auszug fx = camt_lesen(testdatei("camt/053_08_fremdwaehrung.xml"));
    ASSERT_EQ(fx.umsaetze.size(), 2u);
    EXPECT_EQ(fx.umsaetze[0].betrag_cent, 9210);
    EXPECT_EQ(fx.umsaetze[0].waehrung, "EUR");
    EXPECT_EQ(fx.umsaetze[1].waehrung, "CHF");
    // The accounts are listed in file order, and each amount keeps its own currency; nothing is
    // converted.
    EXPECT_EQ(fx.konten, (std::vector<QString>{"DE02120300000000202051", "CH9300762011623852957"}));
}

TEST(CamtLeser, SchemaWidrigeDateiNurOhneValidierung) {
    const QString pfad = testdatei("camt/053_02_ungueltig.xml");
    // Without validation a missing or invalid direction is no error but becomes an empty text, so
    // code that uses richtung must expect that.
    const Auszug a = camt_lesen(pfad, false);
    ASSERT_EQ(a.umsaetze.size(), 1u);
    EXPECT_EQ(a.umsaetze[0].richtung, "");
    EXPECT_EQ(a.umsaetze[0].end_to_end_id, "E2E-1");
    try {
        camt_lesen(pfad, true);
        // FAIL() leaves the test by returning, not by throwing, so the catch block below does not
        // swallow it.
        FAIL();
    } catch (const CamtFehler& e) {
        EXPECT_TRUE(e.nachricht().startsWith("camt.053.001.02-XSD-Validierung fehlgeschlagen: "))
            << e.nachricht().toStdString();
    }
    // A file broken throughout names its first faults, not megabytes of them.
    QByteArray viele = datei_lesen(testdatei("camt/053_02_ruecklastschrift.xml"));
    // The 7 is the length of "</Ntry>", so bis points just behind the first entry and mid(von, bis
    // - von) covers it with both tags.
    const qsizetype von = viele.indexOf("<Ntry>"), bis = viele.indexOf("</Ntry>") + 7;
    // Twenty copies go in behind the original, giving the first entry 21 times. The lower-case
    // currency below then breaks the schema in every amount, enough faults for the message to be
    // cut short with " weitere".
    viele.insert(bis, viele.mid(von, bis - von).repeated(20));
    viele.replace("Ccy=\"EUR\"", "Ccy=\"euro\"");
    try {
        lesen(viele, true);
        FAIL();
    } catch (const CamtFehler& e) {
        EXPECT_TRUE(e.nachricht().contains(" weitere")) << e.nachricht().left(300).toStdString();
        EXPECT_LT(e.nachricht().size(), 4000);
    }
    // The counterpart to the refusals above: these files pass the same validation, so it does not
    // simply reject whatever it is given.
    for (const char* datei : {"053_08_zwei_konten.xml", "053_02_ruecklastschrift.xml",
                              "052_02_praefix_eine_zeile.xml", "054_08_sammler.xml"})
        EXPECT_NO_THROW(camt_lesen(testdatei(QStringLiteral("camt/") + datei), true)) << datei;
}

TEST(CamtLeser, FeindlichesXmlWirdAbgelehnt) {
    // Fully expanded, lol2 would be only 30 characters long, ten times "lol". A limit on the
    // expanded size would therefore not explain the refusal.
    const QByteArray lachen =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
        "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]><Document xmlns=\"" +
        QByteArray(NS_02) + "\">&lol2;</Document>";
    // If the reader resolved the external entity, the content could show up in the error text; the
    // check for "root:" below looks for that.
    const QByteArray extern_ =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<Document xmlns=\"" +
        QByteArray(NS_02) + "\">&x;</Document>";
    for (const QByteArray& b : {lachen, extern_}) {
        const QString m = fehler_beim_lesen(b);
        EXPECT_TRUE(m.startsWith("camt-Datei nicht lesbar: ")) << m.toStdString();
        EXPECT_FALSE(m.contains("root:")) << m.toStdString();
    }
    // A file cut off in mid-tag and, below, a path that does not exist share the same opening
    // words, so a caller handles both alike.
    EXPECT_TRUE(fehler_beim_lesen("<Document").startsWith("camt-Datei nicht lesbar: "));
    try {
        camt_lesen("/gibt/es/nicht.xml");
        FAIL();
    } catch (const CamtFehler& e) {
        EXPECT_TRUE(e.nachricht().startsWith("camt-Datei nicht lesbar: "));
    }
}

// Writes the fields of an Auszug into one text for comparison. A field added to Auszug or Umsatz
// must be added here too, or a difference between the two routes in that field goes unnoticed.
QString beschreiben(const Auszug& a) {
    // Absent values become "-" and present ones are put in angle brackets, so an absent text and
    // an empty one, "<>", stay different.
    auto o = [](const std::optional<QString>& t) { return t ? "<" + *t + ">" : QString("-"); };
    QStringList z = {a.datei, a.version, a.typ, o(a.iban), o(a.erstellt), o(a.msg_id)};
    for (const auto& id : a.stmt_ids) z << o(id);
    for (const auto& k : a.konten) z << k;
    for (const Umsatz& u : a.umsaetze)
        z << QStringList{QString::number(u.betrag_cent),
                         u.waehrung,
                         u.richtung,
                         u.buchungsstatus,
                         QString::number(u.storno),
                         u.datum,
                         u.valuta,
                         o(u.end_to_end_id),
                         o(u.mandatsreferenz),
                         "<" + u.verwendungszweck + ">",
                         u.gegenpartei,
                         o(u.gegenpartei_iban),
                         QString::number(u.rueckgabe),
                         o(u.rueckgabe_grund),
                         QString::number(u.gebuehr_cent),
                         o(u.konto_iban),
                         QString::number(u.ohne_einzelbetrag)}
                 .join("|");
    return z.join("\n");
}

// Turns a refusal into text as well, so two routes agree only if they fail with the same words.
// The parameter hides the helper lesen() above.
QString ergebnis(const std::function<Auszug()>& lesen) {
    try {
        return beschreiben(lesen());
    } catch (const CamtFehler& e) {
        return "Fehler: " + e.nachricht();
    }
}

// The one-pass reading must give what the reading through a whole document gives, refusals
// included: text in pieces, references, CDATA, comments, mixed content and white space between
// elements, prefixes, other namespaces, invalid and hostile files.
TEST(CamtLeser, EinDurchgangWieUeberDasDokument) {
    // 16000 characters of text, long enough that a streaming parser may deliver it in several
    // pieces, which have to be joined again.
    const QString lang = QString("Beitrag ").repeated(2000);
    // Each entry aims at one difficulty. The first splits its text with entities, CDATA, a comment
    // and a processing instruction, and spells EUR with a character reference, since &#85; is U.
    // The second interrupts its status with a foreign element and repeats EndToEndId. The third
    // has an escaped currency on a batch detail. The fourth has three decimals and must be refused
    // by both routes. The last has only white space between two foreign elements.
    const QStringList eintraege = {
        ntry("<Sts>BOOK</Sts><NtryDtls><TxDtls><RmtInf><Ustrd>A &amp; B &#228; <![CDATA[<x> & "
             "]]>C<!-- nicht -->D<?pi nicht?>E</Ustrd><Ustrd> zwei </Ustrd></RmtInf></TxDtls>"
             "</NtryDtls>",
             "<Amt Ccy=\"E&#85;R\">\n 60.00 </Amt>"),
        ntry("<Sts>BO<x:Cd xmlns:x=\"urn:x\">zz</x:Cd>OK</Sts><NtryDtls><TxDtls><RmtInf><Ustrd>" +
             lang +
             "</Ustrd></RmtInf><Refs><EndToEndId>E1</EndToEndId><EndToEndId>E2"
             "</EndToEndId></Refs></TxDtls></NtryDtls>"),
        ntry("<Sts>BOOK</Sts><NtryDtls><TxDtls><Amt Ccy=\"EUR\">1.00</Amt></TxDtls><TxDtls>"
             "<Amt Ccy=\"E&amp;R\">2.00</Amt></TxDtls></NtryDtls>"),
        ntry("<Sts>BOOK</Sts>", "<Amt Ccy=\"EUR\">1.234</Amt>"),
        ntry("<Sts>BOOK</Sts><NtryDtls><TxDtls><RmtInf><Ustrd>a<x:b xmlns:x=\"urn:x\"/> \n "
             "<x:c xmlns:x=\"urn:x\"/>b</Ustrd><Ustrd> </Ustrd></RmtInf></TxDtls></NtryDtls>"),
    };
    std::vector<QByteArray> dateien;
    for (const QString& e : eintraege) dateien.push_back(auszug(NS_02, "<Ntry>" + e + "</Ntry>"));
    // Two entries in one document show whether anything collected for the first is left over when
    // the second is read.
    dateien.push_back(
        auszug(NS_02, "<Ntry>" + eintraege[0] + "</Ntry><Ntry>" + eintraege[1] + "</Ntry>"));
    for (const char* datei :
         {"053_08_zwei_konten.xml", "053_02_ruecklastschrift.xml", "052_02_praefix_eine_zeile.xml",
          "054_08_sammler.xml", "053_02_ungueltig.xml", "053_08_fremdwaehrung.xml"})
        dateien.push_back(datei_lesen(testdatei(QStringLiteral("camt/") + datei)));
    // Takes the file added last, so the order of the list above decides which one is altered here.
    QByteArray praefix = dateien.back();
    praefix.replace("<Document xmlns=", "<c:Document xmlns:c=");
    dateien.push_back(praefix);
    // From here on the documents are ones to refuse: one that is never closed, a declared and an
    // undeclared entity, a payment namespace and a root with an undeclared prefix.
    dateien.push_back("<Document xmlns=\"" + QByteArray(NS_08) + "\"><BkToCstmrStmt>");
    dateien.push_back("<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x \"y\">]><Document xmlns=\"" +
                      QByteArray(NS_02) + "\">&x;</Document>");
    dateien.push_back("<Document xmlns=\"" + QByteArray(NS_02) + "\">&x;</Document>");
    dateien.push_back("<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:pain.008.001.02\"/>");
    dateien.push_back("<a:Document xmlns=\"" + QByteArray(NS_02) + "\"/>");
    for (const QByteArray& bytes : dateien)
        for (const bool validieren : {false, true})
            EXPECT_EQ(
                ergebnis([&] { return camt_lesen_bytes(bytes, "t.xml", validieren); }),
                ergebnis([&] { return camt_lesen_ueber_dokument(bytes, "t.xml", validieren); }))
                << validieren << " " << bytes.left(400).toStdString();
}

TEST(CamtLeser, Camt053LesenLehntBerichtAb) {
    try {
        // camt_lesen accepts this very file in WirklicheDateiformen; this function takes
        // statements only and points the caller to the general ones.
        camt053_lesen(testdatei("camt/052_02_praefix_eine_zeile.xml"));
        FAIL();
    } catch (const CamtFehler& e) {
        EXPECT_EQ(e.nachricht(),
                  "Kein camt.053-Dokument (erkannt: camt.052.001.02) - fuer "
                  "camt.052 bitte camt_lesen()/abgleich() verwenden.");
    }
}

}  // namespace

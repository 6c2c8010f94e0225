/*
 * Builds a small camt XML statement by joining one Ntry element per booking and placing them all
 * in a single account frame. Texts go in as they are, so callers pass values already fit for XML.
 */
#include "hilfen/camt_auszug.h"

namespace kolmbar::test {

QByteArray statement(const std::vector<Buchung>& buchungen, const QString& iban, const QString& ns,
                     const QString& msg_id) {
    // Account reports use other element names than statements: camt.052 gives Rpt, any other
    // namespace Stmt.
    const bool bericht = ns.startsWith("camt.052");
    QString e;
    for (const Buchung& b : buchungen) {
        e += QStringLiteral("<Ntry><Amt Ccy=\"%1\">%2</Amt><CdtDbtInd>%3</CdtDbtInd>")
                 .arg(b.waehrung, betrag_str(b.betrag), b.richtung);
        if (b.rueckgabe) e += "<RvslInd>true</RvslInd>";
        e += "<Sts>" + b.status + "</Sts>";
        if (!b.datum.isEmpty()) e += "<BookgDt><Dt>" + b.datum + "</Dt></BookgDt>";
        e += "<BkTxCd/><NtryDtls><TxDtls><Refs>";
        if (b.e2e) e += "<EndToEndId>" + *b.e2e + "</EndToEndId>";
        if (b.mref) e += "<MndtId>" + *b.mref + "</MndtId>";
        e += "</Refs>";
        if (b.gebuehr) e += "<Chrgs><Amt Ccy=\"EUR\">" + betrag_str(*b.gebuehr) + "</Amt></Chrgs>";
        // Names the other side of the payment: the debtor for money coming in, otherwise the
        // creditor.
        e += "<RltdPties><" + QString(b.richtung == "CRDT" ? "Dbtr" : "Cdtr") + "><Nm>" + b.partei +
             "</Nm></" + QString(b.richtung == "CRDT" ? "Dbtr" : "Cdtr") + "></RltdPties>";
        if (!b.zweck.isEmpty()) e += "<RmtInf><Ustrd>" + b.zweck + "</Ustrd></RmtInf>";
        if (b.rueckgabe) e += "<RtrInf><Rsn><Cd>" + b.grund + "</Cd></Rsn></RtrInf>";
        e += "</TxDtls></NtryDtls></Ntry>";
    }
    // One arg() call fills all places in a single pass, so a "%1" inside a booking's text stays
    // untouched.
    return QStringLiteral(
               "<?xml version=\"1.0\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:%1\">"
               "<%2><GrpHdr><MsgId>%5</MsgId></GrpHdr><%3><Id>S</Id><Acct><Id><IBAN>%4</IBAN>"
               "</Id></Acct>%6</%3></%2></Document>")
        .arg(ns, bericht ? "BkToCstmrAcctRpt" : "BkToCstmrStmt", bericht ? "Rpt" : "Stmt", iban,
             msg_id, e)
        .toUtf8();
}

}  // namespace kolmbar::test

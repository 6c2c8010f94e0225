/*
 * Turns a few synthetic bank entries into a camt XML document and writes it to disk. Both public
 * functions work the same way: they collect the entries and the totals of the booked ones, then
 * hand both to bauen(), which builds header, account and balances, lets eintrag_schreiben() add
 * one Ntry per entry, checks the schema if asked and only then saves. The layout flags of
 * CamtVersion are the ones the reader in camt_leser.cpp follows, so a change to an element here
 * has to be matched there. The database is only queried for the club's master data and for the
 * collection run to mirror.
 */
#include "kolmbar/camt/beispiel.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/camt_leser.h"
#include "kolmbar/formate/xml.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

namespace kolmbar::camt {

namespace {

// A ZusatzUmsatz plus what only a returned debit needs. Callers rely on the defaults:
// push_back({u}) makes an ordinary entry without return data or a fee.
struct Eintrag {
    ZusatzUmsatz u;
    bool ruecklauf = false;
    Cent gebuehr_cent = 0;
};

// The reference points into the static list of camt_versionen(), so it stays valid after the call.
const CamtVersion& version_nach_text(const QString& text) {
    for (const auto& v : camt_versionen())
        if (v.version == text) return v;
    throw CamtFehler(QStringLiteral("Unbekannte camt-Version '%1'.").arg(text));
}

// Counts code points, not UTF-16 units: the length limits of the schema count characters, and a
// cut by units could split a surrogate pair and leave invalid text.
QString gekuerzt(const QString& text, qsizetype n) {
    const QList<uint> zeichen = text.toUcs4();
    if (zeichen.size() <= n) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(zeichen.constData()), n);
}

void betrag(xml::Element eltern, const char* name, Cent cent) {
    eltern.kind(name, betrag_str(cent)).attribut("Ccy", QStringLiteral("EUR"));
}

// The indicator is fixed to credit, so cent is expected to be zero or more.
void saldo(xml::Element c, const char* code, Cent cent, const QString& tag) {
    auto bal = c.kind("Bal");
    bal.kind("Tp").kind("CdOrPrtry").kind("Cd", QString::fromLatin1(code));
    betrag(bal, "Amt", cent);
    bal.kind("CdtDbtInd", QStringLiteral("CRDT"));
    bal.kind("Dt").kind("Dt", tag);
}

// The schema prescribes the sequence of child elements, so the calls below have to stay in this
// order. Booking and value date are both set to tag.
void eintrag_schreiben(xml::Element c, const CamtVersion& v, const Eintrag& e, const QString& tag) {
    const ZusatzUmsatz& u = e.u;
    auto ntry = c.kind("Ntry");
    betrag(ntry, "Amt", u.betrag_cent);
    ntry.kind("CdtDbtInd", u.richtung);
    // The reader takes this flag as storno, which marks the transaction as a return even without
    // RtrInf.
    if (e.ruecklauf) ntry.kind("RvslInd", QStringLiteral("true"));
    // Version .08 nests the status code one level deeper; in .02 it is the text of Sts itself, and
    // the reader looks for it in just one of the two places.
    if (v.sts_choice)
        ntry.kind("Sts").kind("Cd", u.status);
    else
        ntry.kind("Sts", u.status);
    ntry.kind("BookgDt").kind("Dt", tag);
    ntry.kind("ValDt").kind("Dt", tag);
    auto domn = ntry.kind("BkTxCd").kind("Domn");
    domn.kind("Cd", QStringLiteral("PMNT"));
    auto fmly = domn.kind("Fmly");
    // The family has to agree with the subfamily: ESDD and UPDD belong to direct debits, and
    // whatever else is given goes out as a received credit transfer.
    const bool lastschrift =
        u.unterfamilie == QLatin1String("ESDD") || u.unterfamilie == QLatin1String("UPDD");
    fmly.kind("Cd", lastschrift ? QStringLiteral("RDDT") : QStringLiteral("RCDT"));
    fmly.kind("SubFmlyCd", u.unterfamilie);

    auto tx = ntry.kind("NtryDtls").kind("TxDtls");
    auto refs = tx.kind("Refs");
    // NOTPROVIDED is the customary marker for a missing reference; ntry_lesen() turns it back into
    // an absent value.
    refs.kind("EndToEndId", u.end_to_end_id.value_or(QStringLiteral("NOTPROVIDED")));
    if (u.mandatsreferenz) refs.kind("MndtId", *u.mandatsreferenz);
    // Both layouts state the total, which the reader tries first. The single amount sits directly
    // below Chrgs in .02 and inside a Rcrd in .08.
    if (e.gebuehr_cent > 0) {
        auto chrgs = tx.kind("Chrgs");
        betrag(chrgs, "TtlChrgsAndTaxAmt", e.gebuehr_cent);
        if (v.chrgs_rcrd)
            betrag(chrgs.kind("Rcrd"), "Amt", e.gebuehr_cent);
        else
            betrag(chrgs, "Amt", e.gebuehr_cent);
    }
    const bool gutschrift = u.richtung == QLatin1String("CRDT");
    auto pties = tx.kind("RltdPties");
    // The counterparty of a credit is the debtor who paid, that of a debit the creditor. Writing
    // the other role would lose name and IBAN of a credit on reading.
    auto rolle = pties.kind(gutschrift ? "Dbtr" : "Cdtr");
    (v.party_choice ? rolle.kind("Pty") : rolle).kind("Nm", gekuerzt(u.partei, 70));
    if (u.partei_iban)
        pties.kind(gutschrift ? "DbtrAcct" : "CdtrAcct").kind("Id").kind("IBAN", *u.partei_iban);
    // The schema wants at least one character in a remittance line.
    if (!u.zweck.isEmpty()) tx.kind("RmtInf").kind("Ustrd", gekuerzt(u.zweck, 140));
    // Reads back as the reason "MS03 - Rueckgabe - Grund vom Kunden nicht angegeben".
    if (e.ruecklauf) {
        auto rtr = tx.kind("RtrInf");
        rtr.kind("Rsn").kind("Cd", QStringLiteral("MS03"));
        rtr.kind("AddtlInf", QStringLiteral("Rueckgabe - Grund vom Kunden nicht angegeben"));
    }
}

// Builds, validates and writes the document; nothing is written when anything fails before.
QString bauen(Verbindung& conn, const QString& ziel, const CamtVersion& v,
              const std::vector<Eintrag>& eintraege, const QString& tag, Cent haben, Cent soll,
              bool validieren) {
    const auto stamm = stammdaten_lesen(conn);
    if (!stamm)
        throw CamtFehler(
            QStringLiteral("Vereins-Stammdaten fehlen (fuer Konto-IBAN der Beispieldatei)."));
    // The IBAN element takes the compact upper-case form only, while the stored one may be grouped
    // with spaces.
    QString iban = stamm->text(QStringLiteral("iban")).remove(QLatin1Char(' ')).toUpper();
    if (iban.isEmpty()) iban = QStringLiteral("DE00000000000000000000");
    const QString jetzt =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // An intraday report differs from a statement in the prefix of its id and in its second
    // balance, which is an interim one (ITBD) instead of the closing one (CLBD).
    const bool bericht = v.typ == QLatin1String("052");

    xml::Dokument doc(QStringLiteral("Document"), v.namespace_uri);
    auto nachricht = doc.wurzel().kind(v.wurzel.constData());
    auto kopf = nachricht.kind("GrpHdr");
    // The prefix marks the document as a sample; the random part gives two files made on the same
    // day different message ids.
    kopf.kind("MsgId", BEISPIEL_MSGID_PRAEFIX +
                           QUuid::createUuid().toString(QUuid::Id128).left(12).toUpper());
    kopf.kind("CreDtTm", jetzt);
    auto c = nachricht.kind(v.container.constData());
    c.kind("Id", (bericht ? QStringLiteral("RPT-DEMO-") : QStringLiteral("STMT-DEMO-")) + tag);
    c.kind("ElctrncSeqNb", QStringLiteral("1"));
    c.kind("CreDtTm", jetzt);
    auto acct = c.kind("Acct");
    acct.kind("Id").kind("IBAN", iban);
    acct.kind("Ccy", QStringLiteral("EUR"));
    acct.kind("Ownr").kind("Nm", gekuerzt(stamm->text(QStringLiteral("name")), 70));
    constexpr Cent ANFANG = 100000;
    saldo(c, "OPBD", ANFANG, tag);
    // Example: debits of 5000 and 3000 cents, the second returned with a fee of 300, and the
    // foreign credit of 5000 give haben 13000 and soll 3300, so the balance closes at 109700.
    saldo(c, bericht ? "ITBD" : "CLBD", ANFANG + haben - soll, tag);
    for (const Eintrag& e : eintraege) eintrag_schreiben(c, v, e, tag);

    // Has to come before the file is touched: a schema error throws here and leaves an existing
    // target as it was.
    if (validieren) xsd_validieren(doc, v);
    const QByteArray inhalt = doc.serialisieren();
    ziel_pruefen(ziel);
    const QString ordner = QFileInfo(ziel).absolutePath();
    if (!QDir().mkpath(ordner))
        throw DateiFehler(QStringLiteral("Ordner '%1' kann nicht angelegt werden.").arg(ordner));
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed write
    // leaves no half-written sample behind.
    QSaveFile datei(ziel);
    if (!datei.open(QIODevice::WriteOnly) || datei.write(inhalt) != inhalt.size() ||
        !datei.commit())
        throw DateiFehler(QStringLiteral("Beispieldatei '%1' kann nicht geschrieben werden: %2")
                              .arg(ziel, datei.errorString()));
    return ziel;
}

// The booked extra entries as credits and debits: a debit lowers the closing balance.
std::pair<Cent, Cent> zusatz_summen(const std::vector<ZusatzUmsatz>& zusatz) {
    // Pending entries are still written to the document but do not move the balance. A direction
    // other than DBIT counts as a credit.
    Cent haben = 0, soll = 0;
    for (const auto& u : zusatz)
        if (u.status == QLatin1String("BOOK"))
            (u.richtung == QLatin1String("DBIT") ? soll : haben) += u.betrag_cent;
    return {haben, soll};
}

}  // namespace

// The totals start with the extra entries and grow with the run's, so each booked entry has to be
// added to haben or soll exactly once.
QString beispiel_camt053_erzeugen(Verbindung& conn, const QString& ziel_datei,
                                  const Beispiel053Optionen& opt) {
    // version_nach_text() would also accept the camt.052 and camt.054 versions, so the choice is
    // narrowed first.
    if (opt.version != QLatin1String("camt.053.001.02") &&
        opt.version != QLatin1String("camt.053.001.08"))
        throw CamtFehler(QStringLiteral("Unbekannte camt.053-Version '%1' (camt.053.001.02 oder "
                                        "camt.053.001.08).")
                             .arg(opt.version));
    const CamtVersion& v = version_nach_text(opt.version);
    // bauen() checks this again, but only after the queries; here missing master data is reported
    // before a missing run.
    if (!stammdaten_lesen(conn))
        throw CamtFehler(
            QStringLiteral("Vereins-Stammdaten fehlen (fuer Konto-IBAN der Beispieldatei)."));

    std::vector<Eintrag> eintraege;
    auto [haben, soll] = zusatz_summen(opt.zusatz_gutschriften);
    QString tag = heute_iso();
    if (opt.mit_lauf_umsaetzen) {
        // Both queries give NULL when there is no run: the first for an unknown id, MAX(id) for an
        // empty table.
        const QVariant lauf =
            opt.lauf_id ? conn.wert(QStringLiteral("SELECT id FROM sepa_laeufe WHERE id = ?"),
                                    {*opt.lauf_id})
                        : conn.wert(QStringLiteral("SELECT MAX(id) FROM sepa_laeufe"));
        if (lauf.isNull())
            throw CamtFehler(QStringLiteral("Kein SEPA-Lauf vorhanden - erst pain.008 erzeugen."));
        const std::int64_t lauf_id = lauf.toLongLong();
        // The run's execution date replaces today's for the balances and for the extra entries
        // too.
        tag = conn.wert(QStringLiteral("SELECT ausfuehrung_am FROM sepa_laeufe WHERE id = ?"),
                        {lauf_id})
                  .toString();
        // A mandate reference may occur in several mandate rows; MIN(id) picks one, so a
        // transaction is not multiplied by the join. The LEFT JOIN keeps transactions without a
        // mandate, which then carry the member's name and no IBAN.
        const auto zeilen = conn.alle(
            QStringLiteral("SELECT t.end_to_end_id, t.mandatsreferenz, t.betrag_cent, m.vorname, "
                           "m.nachname, ma.kontoinhaber, ma.iban FROM sepa_transaktionen t "
                           "JOIN sollstellungen s ON s.id = t.sollstellung_id "
                           "JOIN mitglieder m ON m.id = s.mitglied_id "
                           "LEFT JOIN sepa_mandate ma ON ma.id = (SELECT MIN(id) FROM "
                           "sepa_mandate WHERE mandatsreferenz = t.mandatsreferenz) "
                           "WHERE t.sepa_lauf_id = ? ORDER BY t.id"),
            {lauf_id});
        if (zeilen.empty())
            throw CamtFehler(QStringLiteral("SEPA-Lauf %1 hat keine protokollierten "
                                            "Transaktionen (sepa_transaktionen).")
                                 .arg(lauf_id));
        ZusatzUmsatz letzte;
        for (const Zeile& z : zeilen) {
            ZusatzUmsatz u;
            u.betrag_cent = z.zahl(QStringLiteral("betrag_cent"));
            u.end_to_end_id = z.text(QStringLiteral("end_to_end_id"));
            u.mandatsreferenz = z.text(QStringLiteral("mandatsreferenz"));
            const QString name = z.text(QStringLiteral("vorname")) + QLatin1Char(' ') +
                                 z.text(QStringLiteral("nachname"));
            u.zweck = QStringLiteral("Mitgliedsbeitrag %1 Mandat %2").arg(name, *u.mandatsreferenz);
            u.partei = z.opt_text(QStringLiteral("kontoinhaber")).value_or(name);
            u.partei_iban = z.opt_text(QStringLiteral("iban"));
            u.unterfamilie = QStringLiteral("ESDD");
            haben += u.betrag_cent;
            eintraege.push_back({u});
            letzte = u;
        }
        // The return copies the last debit, so it keeps the end-to-end id and mandate by which it
        // can be traced to its claim. The bank takes back amount and fee in one sum: 3000 cents
        // with a fee of 300 become a debit of 3300, with the 300 also stated as charges.
        Eintrag rueck{letzte, true, opt.ruecklauf_gebuehr_cent};
        rueck.u.betrag_cent = letzte.betrag_cent + opt.ruecklauf_gebuehr_cent;
        rueck.u.richtung = QStringLiteral("DBIT");
        rueck.u.zweck = QStringLiteral("RETOURE Mitgliedsbeitrag MS03");
        rueck.u.unterfamilie = QStringLiteral("UPDD");
        soll += rueck.u.betrag_cent;
        eintraege.push_back(rueck);

        // Has neither a reference nor a mandate, so the sample also holds a credit that points to
        // no claim.
        ZusatzUmsatz fremd;
        fremd.betrag_cent = 5000;
        fremd.zweck = QStringLiteral("Spende Vereinsfest - herzlichen Dank");
        fremd.partei = QStringLiteral("Baeckerei Kruemel");
        haben += 5000;
        eintraege.push_back({fremd});
    } else if (opt.zusatz_gutschriften.empty()) {
        throw CamtFehler(
            QStringLiteral("Beispieldatei ohne Inhalt: weder SEPA-Lauf-Umsaetze noch "
                           "zusatz_gutschriften angegeben."));
    }
    for (const auto& u : opt.zusatz_gutschriften) eintraege.push_back({u});
    return bauen(conn, ziel_datei, v, eintraege, tag, haben, soll, opt.validieren);
}

// An absent list and an empty one differ: absent selects the two built-in entries, while an empty
// list is refused. With the built-in ones only the 2500 cents count, as the 12000 are pending, and
// the balance ends at 102500.
QString beispiel_camt052_erzeugen(Verbindung& conn, const QString& ziel_datei,
                                  const Beispiel052Optionen& opt) {
    std::vector<ZusatzUmsatz> gutschriften;
    if (opt.gutschriften) {
        gutschriften = *opt.gutschriften;
    } else {
        ZusatzUmsatz spende;
        spende.betrag_cent = 2500;
        spende.zweck = QStringLiteral("Spende Sommerfest");
        spende.partei = QStringLiteral("Kaffeeroesterei Bohne");
        ZusatzUmsatz vormerkung;
        vormerkung.betrag_cent = 12000;
        vormerkung.zweck = QStringLiteral("Beitrag (Vormerkung)");
        vormerkung.partei = QStringLiteral("Max Mustermann");
        vormerkung.status = QStringLiteral("PDNG");
        gutschriften = {spende, vormerkung};
    }
    if (gutschriften.empty())
        throw CamtFehler(
            QStringLiteral("Beispieldatei ohne Inhalt: weder SEPA-Lauf-Umsaetze noch "
                           "zusatz_gutschriften angegeben."));
    std::vector<Eintrag> eintraege;
    for (const auto& u : gutschriften) eintraege.push_back({u});
    return bauen(conn, ziel_datei, version_nach_text(QStringLiteral("camt.052.001.02")), eintraege,
                 heute_iso(), zusatz_summen(gutschriften).first, zusatz_summen(gutschriften).second,
                 opt.validieren);
}

}  // namespace kolmbar::camt

// The simulated bank's files, written and read without the program's XML code: the statements it
// sends (camt.053.001.02, camt.053.001.08, camt.052.001.02) and the pain.008 files it receives.

#include "simulation/sim_intern.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace kolmbar::simulation::detail {

// Takes the sign off first, because % on a negative number leaves a negative remainder that would
// spoil the two-digit padding. 5 gives 0.05 and -150 gives -1.50.
QString cent_text(Cent c) {
    const QString vorzeichen = c < 0 ? QStringLiteral("-") : QString();
    const Cent b = c < 0 ? -c : c;
    return vorzeichen + QString::number(b / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(b % 100, 2, 10, QLatin1Char('0'));
}

namespace {

// Works on the digits as text, so no floating-point rounding can creep into an amount. A text
// without a point counts as whole units: 12 becomes 1200.
Cent cent_aus(const QString& text) {
    const QStringList teile = text.trimmed().split(QLatin1Char('.'));
    Cent c = teile.value(0).toLongLong() * 100;
    // Padding comes before cutting, so 12.5 is read as 1250 and not 1205. Digits after the second
    // are dropped without rounding: 12.345 gives 1234.
    if (teile.size() > 1) c += teile[1].leftJustified(2, QLatin1Char('0')).left(2).toLongLong();
    return c;
}

// Digits of an IBAN rearranged for the check (letters as two digits), mod 97.
int mod97(const QString& text) {
    // Reducing after every digit keeps the value small, so a number far too long for an integer
    // type can still be checked.
    int rest = 0;
    for (const QChar c : text) {
        // Letters count from A = 10, so D becomes the digits 1 and 3. Both are fed in one after
        // the other, like ordinary digits.
        const QString teil =
            c.isDigit() ? QString(c) : QString::number(c.toUpper().unicode() - u'A' + 10);
        for (const QChar d : teil) rest = (rest * 10 + d.digitValue()) % 97;
    }
    return rest;
}

// Thin layer over the XML writer that hides where versions .02 and .08 differ. It appends to a
// byte array owned by the caller, which must outlive it. Each auf needs its own zu: zu takes no
// name and closes whichever element was opened last, so a missing call shifts all the nesting that
// follows.
class Schreiber {
  public:
    Schreiber(QByteArray* ziel, bool v08) : w_(ziel), v08_(v08) {}
    QXmlStreamWriter& w() { return w_; }
    void text(const char* name, const QString& wert) {
        w_.writeTextElement(QString::fromLatin1(name), wert);
    }
    void betrag(const char* name, Cent c) {
        w_.writeStartElement(QString::fromLatin1(name));
        w_.writeAttribute(QStringLiteral("Ccy"), QStringLiteral("EUR"));
        w_.writeCharacters(cent_text(c));
        w_.writeEndElement();
    }
    void auf(const char* name) { w_.writeStartElement(QString::fromLatin1(name)); }
    void zu() { w_.writeEndElement(); }
    // A party: directly named in version .02, wrapped in Pty in .08.
    void partei(const char* rolle, const QString& name) {
        auf(rolle);
        if (v08_) auf("Pty");
        text("Nm", name.left(70));
        if (v08_) zu();
        zu();
    }
    // The indicator is fixed to CRDT and the amount carries its own sign, so c is expected not to
    // be negative.
    void saldo(const char* code, Cent c, const QString& tag) {
        auf("Bal");
        auf("Tp");
        auf("CdOrPrtry");
        text("Cd", QString::fromLatin1(code));
        zu();
        zu();
        betrag("Amt", c);
        text("CdtDbtInd", QStringLiteral("CRDT"));
        auf("Dt");
        text("Dt", tag);
        zu();
        zu();
    }

  private:
    QXmlStreamWriter w_;
    bool v08_;
};

bool ist_lastschrift(const MZeile& z) {
    return z.art == MZeile::Art::lastschrift || z.art == MZeile::Art::lastschrift_mandat;
}

// Writes one transaction inside an entry. eigener_betrag is set when the entry holds several
// transactions; with a single one, the entry's amount already says it all.
void details_schreiben(Schreiber& s, const MZeile& z, bool v08, bool eigener_betrag) {
    s.auf("TxDtls");
    s.auf("Refs");
    // When the reference travels in the remittance text, the structured field gets the
    // placeholder, so a reader has to find it in the text. MndtId is still written whenever a
    // mandate reference is present.
    s.text("EndToEndId", z.e2e && !z.eref_im_text ? *z.e2e : QStringLiteral("NOTPROVIDED"));
    if (z.mref) s.text("MndtId", *z.mref);
    s.zu();
    if (eigener_betrag) {
        s.auf("AmtDtls");
        s.auf("TxAmt");
        s.betrag("Amt", z.betrag);
        s.zu();
        s.zu();
    }
    if (z.gebuehr > 0 && z.gebuehr_als_chrgs) {
        s.auf("Chrgs");
        s.betrag("TtlChrgsAndTaxAmt", z.gebuehr);
        // Version .08 wraps the single charge in Rcrd, while .02 puts the amount directly under
        // Chrgs. The total comes first in both.
        if (v08) {
            s.auf("Rcrd");
            s.betrag("Amt", z.gebuehr);
            s.zu();
        } else {
            s.betrag("Amt", z.gebuehr);
        }
        s.zu();
    }
    s.auf("RltdPties");
    s.partei("Dbtr", z.name);
    s.auf("DbtrAcct");
    s.auf("Id");
    s.text("IBAN", z.iban);
    s.zu();
    s.zu();
    s.zu();
    QString zweck = z.zweck;
    // The three values go into one arg call, which replaces the markers in a single pass. With
    // chained calls, a %2 or %3 inside a reference would itself be filled in.
    if (z.eref_im_text && z.e2e)
        zweck = QStringLiteral("EREF+%1 MREF+%2 SVWZ+%3")
                    .arg(*z.e2e, z.mref.value_or(QString()), zweck);
    if (!zweck.isEmpty()) {
        s.auf("RmtInf");
        // Banks split long texts into lines of 140.
        for (qsizetype i = 0; i < zweck.size(); i += 140) s.text("Ustrd", zweck.mid(i, 140));
        s.zu();
    }
    if (z.art == MZeile::Art::rueckgabe) {
        s.auf("RtrInf");
        s.auf("Rsn");
        // grund starts with a four-character code. Longer values carry text from index 7 on; the
        // three characters in between act as a separator and are dropped.
        s.text("Cd", z.grund.left(4));
        s.zu();
        if (z.grund.size() > 4) s.text("AddtlInf", z.grund.mid(7));
        s.zu();
    }
    s.zu();
}

// Writes one booking for the whole group, which must not be empty. Date, direction and transaction
// code come from the first line alone, so the caller may only group lines that agree in these.
void eintrag_schreiben(Schreiber& s, const std::vector<const MZeile*>& gruppe, bool v08,
                       bool bericht) {
    const MZeile& erste = *gruppe.front();
    Cent summe = 0;
    // The sum stays unsigned in meaning: a return keeps its positive amount and is marked as
    // outgoing by DBIT.
    for (const MZeile* z : gruppe) summe += z->betrag;
    const bool rueck = erste.art == MZeile::Art::rueckgabe;
    s.auf("Ntry");
    s.betrag("Amt", summe);
    s.text("CdtDbtInd", rueck ? QStringLiteral("DBIT") : QStringLiteral("CRDT"));
    if (v08) {
        s.auf("Sts");
        s.text("Cd", QStringLiteral("BOOK"));
        s.zu();
    } else {
        s.text("Sts", QStringLiteral("BOOK"));
    }
    s.auf("BookgDt");
    s.text("Dt", erste.datum);
    s.zu();
    s.auf("ValDt");
    s.text("Dt", erste.datum);
    s.zu();
    s.auf("BkTxCd");
    s.auf("Domn");
    s.text("Cd", QStringLiteral("PMNT"));
    s.auf("Fmly");
    s.text("Cd", ist_lastschrift(erste) || rueck ? QStringLiteral("RDDT") : QStringLiteral("RCDT"));
    s.text("SubFmlyCd", rueck                    ? QStringLiteral("UPDD")
                        : ist_lastschrift(erste) ? QStringLiteral("ESDD")
                                                 : QStringLiteral("ESCT"));
    s.zu();
    s.zu();
    s.zu();
    s.auf("NtryDtls");
    for (const MZeile* z : gruppe) details_schreiben(s, *z, v08, gruppe.size() > 1);
    s.zu();
    s.zu();
    (void)bericht;
}

}  // namespace

// Builds a German IBAN with valid check digits, keeping the last ten digits of konto. The check
// runs over the bank and account digits followed by DE00, and 98 minus the remainder gives the
// digits. For konto 0 the remainder is 71, so the result is DE27500105170000000000.
QString iban_bilden(std::uint64_t konto) {
    const QString bban =
        QStringLiteral("50010517%1").arg(konto % 10000000000ULL, 10, 10, QLatin1Char('0'));
    const int pruef = 98 - mod97(bban + QStringLiteral("DE00"));
    return QStringLiteral("DE%1%2").arg(pruef, 2, 10, QLatin1Char('0')).arg(bban);
}

// Builds a complete statement or intraday report; the version string decides both the element
// names and the layout. The pointers in zeilen are only read and must stay valid during the call.
QByteArray camt_dokument(const QString& version, const QString& konto, const QString& id,
                         const QString& tag, const std::vector<const MZeile*>& zeilen,
                         bool sammel) {
    const bool v08 = version.endsWith(QLatin1String(".08"));
    const bool bericht = version.startsWith(QLatin1String("camt.052"));
    QByteArray xml;
    Schreiber s(&xml, v08);
    s.w().setAutoFormatting(true);
    s.w().writeStartDocument();
    s.w().writeStartElement(QStringLiteral("Document"));
    s.w().writeDefaultNamespace(QStringLiteral("urn:iso:std:iso:20022:tech:xsd:") + version);
    s.auf(bericht ? "BkToCstmrAcctRpt" : "BkToCstmrStmt");
    s.auf("GrpHdr");
    s.text("MsgId", QStringLiteral("SIMBANK-") + id);
    s.text("CreDtTm", tag + QStringLiteral("T18:00:00"));
    s.zu();
    s.auf(bericht ? "Rpt" : "Stmt");
    s.text("Id", id);
    s.text("ElctrncSeqNb", QStringLiteral("1"));
    s.text("CreDtTm", tag + QStringLiteral("T18:00:00"));
    s.auf("Acct");
    s.auf("Id");
    s.text("IBAN", konto);
    s.zu();
    s.text("Ccy", QStringLiteral("EUR"));
    s.zu();
    constexpr Cent ANFANG = 100000000;
    Cent ende = ANFANG;
    // The closing balance must match the entries, so returns are subtracted. A credit of 5000 and
    // a return of 2000 lead from 100000000 to 100003000, written as 1000030.00.
    for (const MZeile* z : zeilen)
        ende += z->art == MZeile::Art::rueckgabe ? -z->betrag : z->betrag;
    s.saldo("OPBD", ANFANG, tag);
    s.saldo(bericht ? "ITBD" : "CLBD", ende, tag);
    // With sammel, neighbouring direct debits of the same date share one entry. Debits dated
    // Monday, Monday, Tuesday give two entries, and a transfer between two debits also splits
    // them, since the order of zeilen is kept.
    for (std::size_t i = 0; i < zeilen.size();) {
        std::vector<const MZeile*> gruppe{zeilen[i]};
        std::size_t j = i + 1;
        if (sammel && ist_lastschrift(*zeilen[i]))
            while (j < zeilen.size() && ist_lastschrift(*zeilen[j]) &&
                   zeilen[j]->datum == zeilen[i]->datum)
                gruppe.push_back(zeilen[j++]);
        eintrag_schreiben(s, gruppe, v08, bericht);
        i = j;
    }
    s.zu();
    s.zu();
    s.w().writeEndElement();
    s.w().writeEndDocument();
    return xml;
}

// Reads the file as a stream and recognises fields by the end of their element path, so the root
// and message element names don't matter. Throws Verletzung if the file can't be opened or isn't
// well-formed.
PainDatei pain_lesen(const QString& pfad) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly))
        throw Verletzung(QStringLiteral("pain008"),
                         QStringLiteral("pain.008-Datei %1 nicht lesbar").arg(pfad));
    QXmlStreamReader r(&f);
    PainDatei d;
    QStringList pfad_jetzt;
    // The sequence type is remembered across elements, because it is read before the collection
    // date and the transactions it applies to. A later block with the same type replaces the
    // earlier date in termine.
    QString sequenz, termin;
    PainTransaktion t;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            pfad_jetzt << r.name().toString();
            const QString name = r.name().toString();
            // Starting from an empty record keeps a field that is absent here from inheriting the
            // previous transaction's value.
            if (name == QLatin1String("DrctDbtTxInf")) t = PainTransaktion{};
            const QString p = pfad_jetzt.join(QLatin1Char('/'));
            if (p.endsWith(QLatin1String("GrpHdr/CtrlSum")))
                d.kontrollsumme = cent_aus(r.readElementText());
            else if (p.endsWith(QLatin1String("PmtTpInf/SeqTp")))
                sequenz = r.readElementText();
            else if (p.endsWith(QLatin1String("PmtInf/ReqdColltnDt")))
                d.termine[sequenz] = r.readElementText();
            else if (p.endsWith(QLatin1String("PmtId/EndToEndId")))
                t.e2e = r.readElementText();
            else if (p.endsWith(QLatin1String("DrctDbtTxInf/InstdAmt")))
                t.betrag = cent_aus(r.readElementText());
            else if (p.endsWith(QLatin1String("MndtRltdInf/MndtId")))
                t.mref = r.readElementText();
            // readElementText consumed the end element.
            if (r.isEndElement()) pfad_jetzt.removeLast();
        } else if (r.isEndElement()) {
            // The transaction is stored only at its end tag, once its fields have been collected.
            if (r.name() == QLatin1String("DrctDbtTxInf")) {
                t.sequenz = sequenz;
                d.transaktionen.push_back(t);
            }
            pfad_jetzt.removeLast();
        }
    }
    // A parse error also ends the loop above, so without this check a truncated file would pass as
    // a shorter, complete one.
    if (r.hasError())
        throw Verletzung(QStringLiteral("pain008"),
                         QStringLiteral("pain.008-Datei %1: %2").arg(pfad, r.errorString()));
    return d;
}

}  // namespace kolmbar::simulation::detail

/*
 * Reads camt.052, .053 and .054 documents into an Auszug, a flat list of transactions with the
 * data of their account. camt_lesen_bytes() first tries direkt_lesen(), which parses and validates
 * in one pass over an xml::Baum; if that gives nothing, the bytes are read again through an
 * xml::Dokument, which produces the error message. Both ways end in the same template
 * inhalt_lesen(), which calls ntry_lesen() per entry, so a change to the mapping applies to both.
 * Amounts go through cent(), and one that can't be read refuses the whole document.
 */
#include "kolmbar/camt/camt_leser.h"

#include "kolmbar/basis/fehler.h"

#include <QFile>
#include <QFileInfo>

namespace kolmbar::camt {

namespace {

const QByteArray NS_PRAEFIX = "urn:iso:std:iso:20022:tech:xsd:";

// The single flag v08 sets the three layout switches together: status as a nested code, party name
// below Pty, and charges in Rcrd. The version string also yields the namespace and the schema's
// resource path, so it must match both exactly.
CamtVersion beschreibung(const char* version, const char* typ, const char* wurzel,
                         const char* container, bool v08) {
    const QString v = QString::fromLatin1(version);
    return CamtVersion{QString::fromLatin1(NS_PRAEFIX) + v,
                       v,
                       QString::fromLatin1(typ),
                       wurzel,
                       container,
                       v08,
                       v08,
                       v08,
                       QStringLiteral(":/resources/%1.xsd").arg(v)};
}

// Amounts above this are no club's money; the bound also keeps every sum far from overflow.
constexpr Cent HOECHSTBETRAG_CENT = 100'000'000'000;  // one billion euros

// The document's namespace: every path is looked up in it, elements of others are ignored. E is
// an element of either tree: xml::Element of a Dokument or xml::Knoten of a Baum.
template <typename E>
struct Pfade {
    QByteArray ns;

    // Takes the first match at each step and never goes back: if the first Refs lacks the wanted
    // child, a second Refs is not tried. An empty path gives e itself. The name is wrapped without
    // a copy, which works because the caller's characters outlive the lookup.
    std::optional<E> element(E e, std::initializer_list<const char*> pfad) const {
        std::optional<E> aktuell = e;
        for (const char* name : pfad) {
            aktuell =
                aktuell->kind_suchen(QByteArray::fromRawData(name, qsizetype(strlen(name))), ns);
            if (!aktuell) return std::nullopt;
        }
        return aktuell;
    }

    // Trimmed text; absent for a missing element or one without text.
    std::optional<QString> text(E e, std::initializer_list<const char*> pfad) const {
        auto ziel = element(e, pfad);
        if (!ziel) return std::nullopt;
        QString t = ziel->text().trimmed();
        if (t.isEmpty()) return std::nullopt;
        return t;
    }

    // The same for the element's own text only: in the older versions the status is the text of
    // Sts itself, and a code written below it in the newer form is no status there.
    std::optional<QString> eigener_text(E e, std::initializer_list<const char*> pfad) const {
        auto ziel = element(e, pfad);
        if (!ziel) return std::nullopt;
        QString t = ziel->eigener_text().trimmed();
        if (t.isEmpty()) return std::nullopt;
        return t;
    }

    std::vector<E> alle(E e, const char* name) const {
        return e.kinder_suchen(QByteArray(name), ns);
    }
};

// A date, or the date part of a date-time (some banks give only BookgDt/DtTm).
template <typename E>
std::optional<QString> datum_von(const Pfade<E>& p, E ntry, const char* wo) {
    if (auto d = p.text(ntry, {wo, "Dt"})) return d;
    // "2024-03-05T10:15:00" gives "2024-03-05". The text is not checked to be a date, which
    // matters when validation is switched off.
    if (auto dt = p.text(ntry, {wo, "DtTm"})) return dt->left(10);
    return std::nullopt;
}

// Blank pieces are dropped before joining, so they leave no double spaces: "Beitrag ", "" and
// "Mai" become "Beitrag Mai".
template <typename E>
QString zeilen_verbinden(const std::vector<E>& elemente) {
    QStringList teile;
    for (const auto& e : elemente) {
        const QString t = e.text().trimmed();
        if (!t.isEmpty()) teile << t;
    }
    return teile.join(QLatin1Char(' '));
}

// XML Schema writes a true boolean as "true" or "1"; other casing is accepted as well, for
// documents read without validation. An absent element means false.
bool ist_wahr(const std::optional<QString>& text) {
    if (!text) return false;
    return text->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           *text == QLatin1String("1");
}

// The amount of a detail when it is given in the entry's currency: the transaction amount of the
// older versions, or the detail's own Amt of version .08.
template <typename E>
std::optional<QString> detail_betrag(const Pfade<E>& p, E tx, const QString& waehrung) {
    // An amount in another currency is passed over, not converted, and the next path is tried. One
    // without a currency is taken to be in the entry's. For an entry in EUR, a TxAmt in USD is
    // skipped and an Amt in EUR below it is used.
    for (auto pfad : {std::initializer_list<const char*>{"AmtDtls", "TxAmt", "Amt"},
                      std::initializer_list<const char*>{"Amt"}}) {
        auto e = p.element(tx, pfad);
        if (!e) continue;
        const auto ccy = e->attributwert("Ccy");
        if (ccy && !ccy->isEmpty() && *ccy != waehrung) continue;
        QString t = e->text().trimmed();
        if (!t.isEmpty()) return t;
    }
    return std::nullopt;
}

// Gives one Umsatz per TxDtls, or a single one for an entry without details. What belongs to the
// entry as a whole is read once into basis, and each detail starts as a copy of it.
template <typename E>
std::vector<Umsatz> ntry_lesen(const Pfade<E>& p, const CamtVersion& v, E ntry,
                               const std::optional<QString>& konto) {
    Umsatz basis;
    basis.konto_iban = konto;
    auto amt = p.element(ntry, {"Amt"});
    // The entry's own amount is required even if its details carry theirs: cent() throws when it
    // is missing.
    basis.betrag_cent = cent(amt ? std::optional<QString>(amt->text()) : std::nullopt);
    if (amt) {
        const auto ccy = amt->attributwert("Ccy");
        if (ccy && !ccy->trimmed().isEmpty()) basis.waehrung = ccy->trimmed();
    }
    // A missing direction stays empty and is handled like a debit further down, where only CRDT is
    // asked for.
    basis.richtung = p.text(ntry, {"CdtDbtInd"}).value_or(QString());
    basis.buchungsstatus =
        (v.sts_choice ? p.text(ntry, {"Sts", "Cd"}) : p.eigener_text(ntry, {"Sts"}))
            .value_or(QString());
    basis.storno = ist_wahr(p.text(ntry, {"RvslInd"}));
    // The value date has to be read first, as it stands in for a missing booking date.
    basis.valuta = datum_von(p, ntry, "ValDt").value_or(QString());
    basis.datum = datum_von(p, ntry, "BookgDt").value_or(basis.valuta);

    std::vector<E> details;
    // Details are gathered over all NtryDtls blocks, so two blocks with one detail each count as a
    // batch too.
    for (const auto& nd : p.alle(ntry, "NtryDtls"))
        for (const auto& tx : p.alle(nd, "TxDtls")) details.push_back(tx);
    if (details.empty()) return {basis};

    // A lone detail keeps the entry's amount, the one that moved the account. In a batch that
    // amount is the sum: for 30.00 made up of 10.00 and 20.00, copying it to both would count
    // 60.00. A batch detail without a usable amount still holds the sum, so ohne_einzelbetrag has
    // to be looked at before its betrag_cent is used.
    const bool stapel = details.size() > 1;
    std::vector<Umsatz> ergebnis;
    ergebnis.reserve(details.size());
    for (const auto& tx : details) {
        Umsatz u = basis;
        if (stapel) {
            if (auto b = detail_betrag(p, tx, u.waehrung))
                u.betrag_cent = cent(b);
            else
                u.ohne_einzelbetrag = true;
        }
        // Each path below takes the first element of its name at every step, so the common
        // parents are looked up once.
        if (const auto refs = p.element(tx, {"Refs"})) {
            u.end_to_end_id = p.text(*refs, {"EndToEndId"});
            // The marker says that the payer gave no reference; kept as text, it would look like
            // an id shared by unrelated payments.
            if (u.end_to_end_id == QLatin1String("NOTPROVIDED")) u.end_to_end_id.reset();
            u.mandatsreferenz = p.text(*refs, {"MndtId"});
        }
        // The purpose may be spread over several RmtInf and Ustrd elements; the lines are joined
        // in the order found.
        std::vector<E> zeilen;
        for (const auto& rmt : p.alle(tx, "RmtInf"))
            for (const auto& z : p.alle(rmt, "Ustrd")) zeilen.push_back(z);
        u.verwendungszweck = zeilen_verbinden(zeilen);

        if (const auto parteien = p.element(tx, {"RltdPties"})) {
            auto name = [&](const char* rolle) {
                return v.party_choice ? p.text(*parteien, {rolle, "Pty", "Nm"})
                                      : p.text(*parteien, {rolle, "Nm"});
            };
            // The counterparty is the other side of the booking. For a debit the creditor's name
            // is preferred and the debtor's used if there is none; the IBAN is taken from the
            // creditor's account only.
            if (u.richtung == QLatin1String("CRDT")) {
                u.gegenpartei = name("Dbtr").value_or(QString());
                u.gegenpartei_iban = p.text(*parteien, {"DbtrAcct", "Id", "IBAN"});
            } else {
                auto gegen = name("Cdtr");
                if (!gegen) gegen = name("Dbtr");
                u.gegenpartei = gegen.value_or(QString());
                u.gegenpartei_iban = p.text(*parteien, {"CdtrAcct", "Id", "IBAN"});
            }
        }

        // Either sign is enough to make it a return. With the reversal flag alone the reason stays
        // absent.
        auto rtr = p.element(tx, {"RtrInf"});
        if (rtr || u.storno) {
            u.rueckgabe = true;
            if (rtr) {
                auto code = p.text(*rtr, {"Rsn", "Cd"});
                QString zusatz = zeilen_verbinden(p.alle(*rtr, "AddtlInf"));
                // Code and text are joined, as in "MS03 - Grund"; if only one of them is given, it
                // stands alone.
                if (code && !zusatz.isEmpty())
                    u.rueckgabe_grund = *code + QStringLiteral(" - ") + zusatz;
                else if (code)
                    u.rueckgabe_grund = code;
                else if (!zusatz.isEmpty())
                    u.rueckgabe_grund = zusatz;
            }
        }

        // The stated total comes first, then the single amount of the older layout, then that of
        // the first Rcrd. Several records are not added up.
        if (const auto gebuehren = p.element(tx, {"Chrgs"})) {
            auto g = p.text(*gebuehren, {"TtlChrgsAndTaxAmt"});
            if (!g) g = p.text(*gebuehren, {"Amt"});
            if (!g) g = p.text(*gebuehren, {"Rcrd", "Amt"});
            if (g) u.gebuehr_cent = cent(g);
        }
        ergebnis.push_back(std::move(u));
    }
    return ergebnis;
}

// Writes the name as {namespace}name, so the refusal shows when a document has the right root name
// but an unsupported namespace.
QString erweiterter_name(const xml::Element& e) {
    const QString ns = e.namespace_uri();
    return ns.isEmpty() ? e.name() : QStringLiteral("{%1}%2").arg(ns, e.name());
}

}  // namespace

// References and pointers into this list are handed out and kept during a read, so it must not
// change after its creation. A new version also needs its schema among the resources, under the
// name beschreibung() builds.
const std::vector<CamtVersion>& camt_versionen() {
    static const std::vector<CamtVersion> versionen = {
        beschreibung("camt.053.001.02", "053", "BkToCstmrStmt", "Stmt", false),
        beschreibung("camt.053.001.08", "053", "BkToCstmrStmt", "Stmt", true),
        beschreibung("camt.052.001.02", "052", "BkToCstmrAcctRpt", "Rpt", false),
        beschreibung("camt.052.001.08", "052", "BkToCstmrAcctRpt", "Rpt", true),
        beschreibung("camt.054.001.08", "054", "BkToCstmrDbtCdtNtfctn", "Ntfctn", true),
    };
    return versionen;
}

namespace {

// The namespace has to match in full, version number included; there is no fallback to a
// neighbouring version.
const CamtVersion* version_zu(const QString& name, const QString& ns) {
    if (name != QLatin1String("Document")) return nullptr;
    for (const auto& v : camt_versionen())
        if (v.namespace_uri == ns) return &v;
    return nullptr;
}

// Everything below the root, once the document is known to be read and valid.
template <typename E>
Auszug inhalt_lesen(E wurzel, const CamtVersion& v, const QString& datei) {
    // Without the expected message element the result has its version but no transactions; such a
    // document gets this far only when validation is off.
    const Pfade<E> p{v.namespace_uri.toUtf8()};
    Auszug a;
    a.datei = datei;
    a.version = v.version;
    a.typ = v.typ;
    auto nachricht = p.element(wurzel, {v.wurzel.constData()});
    if (!nachricht) return a;
    a.msg_id = p.text(*nachricht, {"GrpHdr", "MsgId"});
    for (const auto& c : p.alle(*nachricht, v.container.constData())) {
        // Adds one item per statement, absent ids included, so the positions match the statements.
        a.stmt_ids.push_back(p.text(c, {"Id"}));
        if (auto e = p.text(c, {"CreDtTm"})) a.erstellt = e;
        auto konto = p.text(c, {"Acct", "Id", "IBAN"});
        // With several statements iban ends up as the last account named, while konten lists each
        // account once in order of appearance: accounts A, B, A give iban A and konten A, B. The
        // transactions carry the account of their own statement, so they don't depend on either.
        if (konto) {
            a.iban = konto;
            if (std::find(a.konten.begin(), a.konten.end(), *konto) == a.konten.end())
                a.konten.push_back(*konto);
        }
        for (const auto& ntry : p.alle(c, "Ntry"))
            for (auto& u : ntry_lesen(p, v, ntry, konto)) a.umsaetze.push_back(std::move(u));
    }
    return a;
}

// The usual case, a readable statement of a known version that passes its schema, read in one
// pass without a Dokument. Absent for anything else: the reading through a Dokument then gives
// the refusal, in the order it checks.
std::optional<Auszug> direkt_lesen(const QByteArray& bytes, const QString& datei, bool validieren) {
    const CamtVersion* version = nullptr;
    std::optional<xml::Baum> baum;
    try {
        xml::LeseOptionen opt;
        opt.name = datei;
        opt.art = QStringLiteral("camt-Datei");
        baum = xml::Baum::lesen(
            bytes, opt, [&](const QString& name, const QString& ns) -> std::optional<QString> {
                // Runs once the root element is known and picks the schema from it. It also fills
                // version for the call of inhalt_lesen() below, which relies on a Baum being
                // returned only after a known version was found here.
                version = version_zu(name, ns);
                if (!version) return std::nullopt;
                return validieren ? version->xsd : QString();
            });
    } catch (const Fehler&) {
        // The error is dropped on purpose: the second reading meets the same problem and words it.
        return std::nullopt;
    }
    if (!baum) return std::nullopt;
    // Only LeerraumFehlt leads to the second reading. An error from cent() passes straight to the
    // caller, as both ways share that code and would end the same.
    try {
        return inhalt_lesen(baum->wurzel(), *version, datei);
    } catch (const xml::Baum::LeerraumFehlt&) {
        return std::nullopt;
    }
}

}  // namespace

const CamtVersion& camt_version_erkennen(const xml::Element& wurzel) {
    if (const CamtVersion* v = version_zu(wurzel.name(), wurzel.namespace_uri())) return *v;
    QStringList namen;
    for (const auto& v : camt_versionen()) namen << v.version;
    throw CamtFehler(
        QStringLiteral("Kein unterstuetztes camt-Dokument (Wurzelelement '%1'). Unterstuetzt: %2")
            .arg(erweiterter_name(wurzel), namen.join(QStringLiteral(", "))));
}

// An absent error list counts like an empty one. A DateiFehler is turned into a CamtFehler, so
// callers meet one type whether the schema or the document is at fault.
void xsd_validieren(const xml::Dokument& doc, const CamtVersion& version) {
    std::optional<QStringList> fehler;
    try {
        fehler = doc.validieren(version.xsd);
    } catch (const DateiFehler& e) {
        throw CamtFehler(e.nachricht());
    }
    if (fehler && !fehler->isEmpty()) {
        // A file broken throughout would give a message of megabytes; the first ones tell.
        constexpr qsizetype HOECHSTENS = 10;
        QStringList gezeigt = fehler->mid(0, HOECHSTENS);
        // With 14 errors the message shows ten and ends in "... und 4 weitere".
        if (fehler->size() > HOECHSTENS)
            gezeigt << QStringLiteral("... und %1 weitere").arg(fehler->size() - HOECHSTENS);
        throw CamtFehler(QStringLiteral("%1-XSD-Validierung fehlgeschlagen: %2")
                             .arg(version.version, gezeigt.join(QStringLiteral("; "))));
    }
}

// Converts decimal text to cents on the digits alone, without floating point, so nothing is
// rounded. Signs, grouping and exponents are refused, as are ".5" and "5."; the direction of a
// booking is held by CdtDbtInd, not by a sign.
Cent cent(const std::optional<QString>& text) {
    if (!text) throw CamtFehler(QStringLiteral("Betrag fehlt im Kontoauszug."));
    const QString t = text->trimmed();
    if (t.isEmpty()) throw CamtFehler(QStringLiteral("Betrag fehlt im Kontoauszug."));
    auto unlesbar = [&] {
        return CamtFehler(QStringLiteral("Betrag nicht lesbar: '%1'").arg(*text));
    };
    const qsizetype punkt = t.indexOf(QLatin1Char('.'));
    const QString ganz = punkt < 0 ? t : t.left(punkt);
    QString bruch = punkt < 0 ? QString() : t.mid(punkt + 1);
    auto nur_ziffern = [](const QString& s) {
        for (QChar c : s)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        return true;
    };
    if (ganz.isEmpty() || !nur_ziffern(ganz) || !nur_ziffern(bruch) ||
        (punkt >= 0 && bruch.isEmpty()))
        throw unlesbar();
    while (bruch.size() > 2 && bruch.endsWith(QLatin1Char('0'))) bruch.chop(1);
    // Trailing zeros were cut before, so "12.500" passes as 12.50 while "12.505" is refused rather
    // than rounded.
    if (bruch.size() > 2)
        throw CamtFehler(QStringLiteral("Betrag hat mehr als 2 Nachkommastellen: '%1'").arg(*text));
    // Leading zeros go first, or the length check below would refuse a small amount padded with
    // them. One digit is kept, so "000" stays "0".
    QString ohne_nullen = ganz;
    while (ohne_nullen.size() > 1 && ohne_nullen.startsWith(QLatin1Char('0')))
        ohne_nullen.remove(0, 1);
    // Twelve digits of euros are already beyond the bound; longer text cannot overflow below.
    if (ohne_nullen.size() > 12)
        throw CamtFehler(QStringLiteral("Betrag zu gross: '%1'").arg(*text));
    // The fraction is padded to two digits on the right: "12.5" gives 12 * 100 + 50 = 1250, and
    // "12" gives 1200.
    const Cent wert =
        ohne_nullen.toLongLong() * 100 + bruch.leftJustified(2, QLatin1Char('0')).toLongLong();
    // The bound itself is allowed: 1000000000.00 passes, one cent more does not.
    if (wert > HOECHSTBETRAG_CENT)
        throw CamtFehler(QStringLiteral("Betrag zu gross: '%1'").arg(*text));
    return wert;
}

Auszug camt_lesen_bytes(const QByteArray& bytes, const QString& datei, bool validieren) {
    if (auto a = direkt_lesen(bytes, datei, validieren)) return std::move(*a);
    return camt_lesen_ueber_dokument(bytes, datei, validieren);
}

// Checks in a fixed order, which decides the message the user sees: readable XML, known version,
// schema, then the contents. Errors of the XML reader are rethrown as CamtFehler.
Auszug camt_lesen_ueber_dokument(const QByteArray& bytes, const QString& datei, bool validieren) {
    std::optional<xml::Dokument> doc;
    try {
        xml::LeseOptionen opt;
        opt.name = datei;
        opt.art = QStringLiteral("camt-Datei");
        doc.emplace(xml::lesen(bytes, opt));
    } catch (const Fehler& e) {
        throw CamtFehler(QStringLiteral("camt-Datei nicht lesbar: %1").arg(e.nachricht()));
    }
    const xml::Element wurzel = doc->wurzel();
    const CamtVersion& v = camt_version_erkennen(wurzel);
    if (validieren) xsd_validieren(*doc, v);
    return inhalt_lesen(wurzel, v, datei);
}

Auszug camt_lesen(const QString& pfad, bool validieren) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly))
        throw CamtFehler(QStringLiteral("camt-Datei nicht lesbar: %1").arg(f.errorString()));
    // A statement of a year is a few megabytes; the XML reader refuses anything absurdly large.
    // The buffer is taken at the file's size: a read of the bound would first allocate all of it.
    constexpr qint64 HOECHSTENS = 65LL * 1024 * 1024;
    const qint64 groesse = f.size();
    // A reported size of 0 does not prove a file empty, as special files show, so then up to the
    // bound is read.
    const QByteArray bytes = f.read(groesse > 0 && groesse < HOECHSTENS ? groesse : HOECHSTENS);
    // Only the file name goes on into the Auszug and the messages, not the folder.
    return camt_lesen_bytes(bytes, QFileInfo(pfad).fileName(), validieren);
}

// The type is checked after the complete reading, so a damaged document is reported as such before
// its type matters. Both camt.052 and camt.054 are refused here.
Auszug camt053_lesen(const QString& pfad, bool validieren) {
    Auszug a = camt_lesen(pfad, validieren);
    if (a.typ != QLatin1String("053"))
        throw CamtFehler(QStringLiteral("Kein camt.053-Dokument (erkannt: %1) - fuer camt.052 "
                                        "bitte camt_lesen()/abgleich() verwenden.")
                             .arg(a.version));
    return a;
}

}  // namespace kolmbar::camt

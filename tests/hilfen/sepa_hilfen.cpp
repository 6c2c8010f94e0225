/*
 * Fills the tables that contribution and SEPA tests start from, and reads generated XML back
 * independently of the code that wrote it. The builders each insert one row and commit;
 * zahler_anlegen chains three of them through the member's id. XmlDatei parses once in its
 * constructor, and its queries then work on the parsed tree. After a failed parse the queries
 * return empty results instead of crashing, so a test should check gelesen() first.
 */
#include "hilfen/sepa_hilfen.h"

#include <QDir>
#include <QFile>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace kolmbar::test {

// Like the other builders it commits, which also ends whatever the caller had pending on `conn`.
std::int64_t klasse_anlegen(Verbindung& conn, const KlasseDaten& k) {
    conn.ausfuehren(
        QStringLiteral("INSERT INTO beitragsklassen (name, betrag_cent, intervall, aktiv) "
                       "VALUES (?, ?, ?, ?)"),
        {k.name, k.betrag, k.intervall, k.aktiv});
    auto id = conn.letzte_id();
    conn.commit();
    return id;
}

std::int64_t mitglied_anlegen(Verbindung& conn, const MitgliedDaten& m) {
    conn.ausfuehren(
        QStringLiteral("INSERT INTO mitglieder (mitgliedsnummer, vorname, nachname, eintritt, "
                       "austritt, status, beitragsklasse_id) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {m.mitgliedsnummer, m.vorname, m.nachname, m.eintritt, m.austritt, m.status, m.klasse_id});
    auto id = conn.letzte_id();
    conn.commit();
    return id;
}

// Without a reference the member's id forms one, such as M-7 for member 7. Two mandates of the
// same member therefore need explicit references to differ.
std::int64_t mandat_anlegen(Verbindung& conn, std::int64_t mitglied_id, const MandatDaten& d) {
    conn.ausfuehren(
        QStringLiteral(
            "INSERT INTO sepa_mandate (mitglied_id, mandatsreferenz, kontoinhaber, iban, "
            "bic, unterschrift_datum, sequenz, letzte_nutzung, status) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {mitglied_id, d.referenz.value_or(QStringLiteral("M-%1").arg(mitglied_id)), d.kontoinhaber,
         d.iban, d.bic, d.unterschrift, d.sequenz, d.letzte_nutzung, d.status});
    auto id = conn.letzte_id();
    conn.commit();
    return id;
}

// Unlike the class, member and mandate inserts, this one names the id column, so a test can fix
// the id through `s.id`.
std::int64_t sollstellung_anlegen(Verbindung& conn, std::int64_t mitglied_id, const SollDaten& s) {
    conn.ausfuehren(
        QStringLiteral("INSERT INTO sollstellungen (id, mitglied_id, zeitraum_von, zeitraum_bis, "
                       "betrag_cent, faellig_am) VALUES (?, ?, ?, ?, ?, ?)"),
        {s.id, mitglied_id, s.von, s.bis, s.betrag, s.faellig});
    auto id = conn.letzte_id();
    conn.commit();
    return id;
}

// The row always has id 1, and REPLACE swaps it as a whole: columns not named here lose earlier
// values. The IBAN is stored with its spaces.
void stammdaten_anlegen(Verbindung& conn, const std::optional<QString>& bic) {
    conn.ausfuehren(
        QStringLiteral(
            "INSERT OR REPLACE INTO verein_stammdaten (id, name, glaeubiger_id, iban, bic) "
            "VALUES (1, ?, ?, ?, ?)"),
        {QStringLiteral("Turnverein Murnfeld & Söhne e.V."), QStringLiteral("DE98ZZZ09999999999"),
         QStringLiteral("DE02 1203 0000 0000 2020 51"), bic});
    conn.commit();
}

// The member comes first because mandate and claim refer to its id. Each step commits separately,
// so a failure midway leaves the earlier rows behind.
Zahler zahler_anlegen(Verbindung& conn, const MitgliedDaten& m, const MandatDaten& d,
                      const SollDaten& s) {
    Zahler z;
    z.mitglied_id = mitglied_anlegen(conn, m);
    z.mandat_id = mandat_anlegen(conn, z.mitglied_id, d);
    z.sollstellung_id = sollstellung_anlegen(conn, z.mitglied_id, s);
    return z;
}

// cleanPath shortens the ".." parts as text only; whether the file exists is not checked.
QString xsd_quelle(const QString& name) {
    return QDir::cleanPath(QStringLiteral(KOLMBAR_TESTDATEN "/../../resources/") + name);
}

struct XmlDatei::Daten {
    xmlDocPtr doc = nullptr;
    xmlXPathContextPtr ctx = nullptr;
    QString ns;
};

XmlDatei::XmlDatei(const QString& pfad) : d_(std::make_unique<Daten>()) {
    d_->doc = xmlReadFile(QFile::encodeName(pfad).constData(), nullptr, XML_PARSE_NONET);
    // `ctx` stays null here, and that is what texte() tests.
    if (!d_->doc) return;
    xmlNodePtr wurzel = xmlDocGetRootElement(d_->doc);
    if (wurzel && wurzel->ns)
        d_->ns = QString::fromUtf8(reinterpret_cast<const char*>(wurzel->ns->href));
    d_->ctx = xmlXPathNewContext(d_->doc);
    // XPath 1.0 has no default namespace: an unprefixed name matches only elements without one.
    // Documents with a default namespace are therefore queried as "p:Name".
    xmlXPathRegisterNs(d_->ctx, BAD_CAST "p", BAD_CAST d_->ns.toUtf8().constData());
}

// The XPath context refers to the document, so it is freed first.
XmlDatei::~XmlDatei() {
    if (d_->ctx) xmlXPathFreeContext(d_->ctx);
    if (d_->doc) xmlFreeDoc(d_->doc);
}

bool XmlDatei::gelesen() const {
    return d_->doc != nullptr;
}

QString XmlDatei::namespace_uri() const {
    return d_->ns;
}

namespace {

// libxml2 ends its messages with a line break, which trimmed() removes.
void fehler_sammeln(void* ziel, xmlErrorPtr fehler) {
    static_cast<QStringList*>(ziel)->append(QString::fromUtf8(fehler->message).trimmed());
}

}  // namespace

// Both libxml2 contexts write into the same list, so faults in the XSD and faults in the document
// appear together.
QStringList XmlDatei::xsd_fehler(const QString& xsd_pfad) const {
    QStringList fehler;
    if (!d_->doc) return {QStringLiteral("Datei nicht lesbar")};
    xmlSchemaParserCtxtPtr pctx = xmlSchemaNewParserCtxt(QFile::encodeName(xsd_pfad).constData());
    xmlSchemaSetParserStructuredErrors(pctx, fehler_sammeln, &fehler);
    xmlSchemaPtr schema = xmlSchemaParse(pctx);
    xmlSchemaFreeParserCtxt(pctx);
    if (!schema) return fehler << QStringLiteral("XSD nicht lesbar: ") + xsd_pfad;
    xmlSchemaValidCtxtPtr vctx = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(vctx, fehler_sammeln, &fehler);
    // The result is 0 only for a valid document. The fallback entry keeps the rule that an empty
    // list means valid, even when libxml2 fails without a message.
    if (xmlSchemaValidateDoc(vctx, d_->doc) != 0 && fehler.isEmpty())
        fehler << QStringLiteral("ungueltig");
    // The validation context uses the schema and has to go before it.
    xmlSchemaFreeValidCtxt(vctx);
    xmlSchemaFree(schema);
    return fehler;
}

// An expression with a syntax error gives the same empty list as one without matches.
QStringList XmlDatei::texte(const QString& xpath) const {
    QStringList ergebnis;
    if (!d_->ctx) return ergebnis;
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(BAD_CAST xpath.toUtf8().constData(), d_->ctx);
    // Only node sets are read: count(//p:X) yields a number and thus an empty list here. Use
    // anzahl() to count.
    if (obj && obj->nodesetval) {
        for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
            // The text of an element includes that of all its descendants. The string is allocated
            // by libxml2 and must be released with xmlFree.
            xmlChar* inhalt = xmlNodeGetContent(obj->nodesetval->nodeTab[i]);
            ergebnis << QString::fromUtf8(reinterpret_cast<const char*>(inhalt));
            xmlFree(inhalt);
        }
    }
    xmlXPathFreeObject(obj);
    return ergebnis;
}

int XmlDatei::anzahl(const QString& xpath) const {
    return int(texte(xpath).size());
}

// Several matches also give an empty string, as does a single empty element; anzahl() tells these
// cases apart.
QString XmlDatei::text(const QString& xpath) const {
    QStringList t = texte(xpath);
    return t.size() == 1 ? t.front() : QString();
}

}  // namespace kolmbar::test

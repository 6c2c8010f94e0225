#pragma once

#include "kolmbar/basis/geld.h"  // betrag_str: the amount text of statements
#include "kolmbar/formate/xml.h"

#include <QString>

#include <optional>
#include <vector>

// Bank statements in ISO 20022 cash-management formats, read into plain records for the
// reconciliation. The reader only reads: it writes nothing and never touches the file.
namespace kolmbar::camt {

struct CamtVersion {
    QString namespace_uri;
    QString version;       // "camt.053.001.08"
    QString typ;           // "053", "052" or "054"
    QByteArray wurzel;     // message element below Document
    QByteArray container;  // Stmt, Rpt or Ntfctn
    bool sts_choice;       // status as Sts/Cd instead of the plain Sts text
    bool party_choice;     // names below Pty
    bool chrgs_rcrd;       // charges written as Chrgs/Rcrd/Amt (only steers the sample writer)
    QString xsd;           // compiled-in schema resource
};

// In the order the refusal of an unknown document lists them.
const std::vector<CamtVersion>& camt_versionen();

// One transaction detail of an entry, or the entry itself when it has none.
struct Umsatz {
    Cent betrag_cent = 0;
    QString waehrung = QStringLiteral("EUR");
    QString richtung;        // CRDT, DBIT or empty
    QString buchungsstatus;  // BOOK, PDNG, other code or empty
    bool storno = false;
    QString datum;   // booking date, else value date, else empty
    QString valuta;  // value date or empty
    std::optional<QString> end_to_end_id;
    std::optional<QString> mandatsreferenz;
    QString verwendungszweck;
    QString gegenpartei;
    std::optional<QString> gegenpartei_iban;
    bool rueckgabe = false;
    std::optional<QString> rueckgabe_grund;
    Cent gebuehr_cent = 0;
    // The account of the statement this record came from (files may hold several accounts).
    std::optional<QString> konto_iban;
    // A detail of a batch whose own amount the bank did not give: betrag_cent is then the batch
    // total and must never be booked as this detail's amount.
    bool ohne_einzelbetrag = false;
};

struct Auszug {
    QString datei;
    QString version;
    QString typ;
    std::optional<QString> iban;
    std::vector<std::optional<QString>> stmt_ids;
    std::optional<QString> erstellt;
    // GrpHdr/MsgId; the sample writer's files are recognised by it.
    std::optional<QString> msg_id;
    // Every account IBAN of the file, in document order, each once.
    std::vector<QString> konten;
    std::vector<Umsatz> umsaetze;
};

// The prefix of the message id of the program's own sample statements.
inline const QString BEISPIEL_MSGID_PRAEFIX = QStringLiteral("CAMT-DEMO-");

// Reads a statement file; every problem is a CamtFehler with a German message, and nothing is
// returned then.
Auszug camt_lesen(const QString& pfad, bool validieren = true);
// The same from bytes already read; `datei` names them in the record.
Auszug camt_lesen_bytes(const QByteArray& bytes, const QString& datei, bool validieren = true);
// The same through a whole xml::Dokument, checked step by step: camt_lesen_bytes reads this way
// whenever its one pass gives up, so every refusal comes from here; and its one pass is tested
// against this.
Auszug camt_lesen_ueber_dokument(const QByteArray& bytes, const QString& datei,
                                 bool validieren = true);
// Only end-of-day statements (camt.053).
Auszug camt053_lesen(const QString& pfad, bool validieren = true);

const CamtVersion& camt_version_erkennen(const xml::Element& wurzel);
// CamtFehler with the validator's messages; nothing happens when the schema is not compiled in.
void xsd_validieren(const xml::Dokument& doc, const CamtVersion& version);

// "120.50" -> 12050; digits with an optional decimal part, no sign, at most two decimals that
// are not zero, and a sane upper bound.
Cent cent(const std::optional<QString>& text);

}  // namespace kolmbar::camt

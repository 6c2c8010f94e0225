#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/speicher/db.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Small SQL builders for the contribution and SEPA tests, and an independent reader for the
// generated XML files.
namespace kolmbar::test {

struct KlasseDaten {
    QString name = QStringLiteral("Standard");
    Cent betrag = 6000;
    QString intervall = QStringLiteral("jaehrlich");
    bool aktiv = true;
};
std::int64_t klasse_anlegen(Verbindung& conn, const KlasseDaten& k = {});

struct MitgliedDaten {
    QString vorname = QStringLiteral("Erika");
    QString nachname = QStringLiteral("Muster");
    QString eintritt = QStringLiteral("2020-01-01");
    std::optional<QString> austritt;
    QString status = QStringLiteral("aktiv");
    std::optional<std::int64_t> klasse_id;
    std::optional<QString> mitgliedsnummer;
};
std::int64_t mitglied_anlegen(Verbindung& conn, const MitgliedDaten& m = {});

struct MandatDaten {
    // Default "M-{mitglied_id}".
    std::optional<QString> referenz;
    QString kontoinhaber = QStringLiteral("Erika Muster");
    QString iban = QStringLiteral("DE89370400440532013000");
    std::optional<QString> bic;
    // A year ago: recent enough that no expiry warning arises.
    QString unterschrift = QDate::currentDate().addYears(-1).toString(Qt::ISODate);
    QString sequenz = QStringLiteral("FRST");
    std::optional<QString> letzte_nutzung;
    QString status = QStringLiteral("aktiv");
};
std::int64_t mandat_anlegen(Verbindung& conn, std::int64_t mitglied_id, const MandatDaten& d = {});

struct SollDaten {
    QString von = QStringLiteral("2026-01-01");
    QString bis = QStringLiteral("2026-12-31");
    Cent betrag = 6000;
    QString faellig = QStringLiteral("2026-01-15");
    std::optional<std::int64_t> id;
};
std::int64_t sollstellung_anlegen(Verbindung& conn, std::int64_t mitglied_id,
                                  const SollDaten& s = {});

// Master data with name, creditor id, IBAN and the given BIC (none when absent). Commits.
void stammdaten_anlegen(Verbindung& conn,
                        const std::optional<QString>& bic = QStringLiteral("GENODEF1XXX"));

// A member with an active mandate and one open claim.
struct Zahler {
    std::int64_t mitglied_id = 0;
    std::int64_t mandat_id = 0;
    std::int64_t sollstellung_id = 0;
};
Zahler zahler_anlegen(Verbindung& conn, const MitgliedDaten& m = {}, const MandatDaten& d = {},
                      const SollDaten& s = {});

// Path of an official XSD in the source tree (resources/).
QString xsd_quelle(const QString& name);

// A written XML file read back with libxml2 (network off), queried by XPath with the prefix "p" for
// the root's namespace.
class XmlDatei {
  public:
    explicit XmlDatei(const QString& pfad);
    ~XmlDatei();
    XmlDatei(const XmlDatei&) = delete;
    XmlDatei& operator=(const XmlDatei&) = delete;

    bool gelesen() const;
    QString namespace_uri() const;
    // Validator messages against the XSD file; empty when the file is valid.
    QStringList xsd_fehler(const QString& xsd_pfad) const;
    int anzahl(const QString& xpath) const;
    QStringList texte(const QString& xpath) const;
    // Text of the only match; empty when there is none.
    QString text(const QString& xpath) const;

  private:
    struct Daten;
    std::unique_ptr<Daten> d_;
};

}  // namespace kolmbar::test

#pragma once

#include "kolmbar/basis/fortschritt.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/camt/camt_leser.h"
#include "kolmbar/speicher/db.h"
#include "kolmbar/speicher/vorgaben.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kolmbar::camt {

// A claim still open ('offen' or 'teilbezahlt') with its member.
struct Posten {
    std::int64_t sollstellung_id = 0;
    std::int64_t mitglied_id = 0;
    Cent betrag_cent = 0;
    QString faellig_am, zeitraum_von, zeitraum_bis;
    // Claim amount minus all its payments.
    Cent rest_cent = 0;
    QString mitgliedsnummer, vorname, nachname;
};

// Every open claim, by due date and then claim id.
std::vector<Posten> offene_posten_lesen(Verbindung& conn);

struct RestUndStatus {
    Cent rest_cent = 0;
    QString status;
};
// CamtFehler "Sollstellung {id} nicht gefunden." for an unknown claim.
RestUndStatus rest_und_status(Verbindung& conn, std::int64_t sollstellung_id);

// One line of the report: a statement record and what became of it.
struct Eintrag {
    int nr = 0;  // position of the record in the statement, from 1
    Umsatz umsatz;
    QString fingerprint;
    // booked credits and processed returns; for a line left over, the cash book entry or donation
    // it was booked to by hand (weiterbuchen.h)
    QString zuordnung;
    std::optional<std::int64_t> sollstellung_id;
    std::optional<std::int64_t> zahlung_id;
    // booked credits
    QString methode, art;
    Cent differenz_cent = 0;
    Cent rest_cent = 0;
    // returns
    std::optional<QString> grund;
    Cent gebuehr_cent = 0;
    // lines left over: why nothing was booked
    QString hinweis;
};

struct Summen {
    Cent zugeordnet_cent = 0;
    Cent ruecklaeufer_cent = 0;
    Cent nicht_zugeordnet_cent = 0;
};

struct Bericht {
    QString datei;
    QString version;
    std::optional<QString> iban;
    bool vorschau = false;
    Cent toleranz_cent = 0;
    std::vector<Eintrag> zugeordnet;
    std::vector<Eintrag> ruecklaeufer;
    std::vector<Eintrag> nicht_zugeordnet;
    Summen summen;
    std::optional<QString> report_csv;
    std::optional<QString> report_pdf;
    // The run's bookings are committed but the report files could not be written: why.
    std::optional<QString> report_fehler;
    // Things the user should know about the file as a whole (an account that is not the club's).
    QStringList warnungen;
    // Cancelled through the progress callback: nothing was kept.
    bool abgebrochen = false;
};

// The settings page refuses the same bound when the tolerance is saved.
using kolmbar::TOLERANZ_HOECHSTENS_CENT;

struct AbgleichOptionen {
    bool validieren = true;
    bool gebuehr_als_forderung = false;
    // Absent: the setting camt_toleranz_cent.
    std::optional<long long> toleranz_cent;
    bool nur_vorschau = false;
    // The program's own sample statements only ever run as a preview, unless this is set (for a
    // practice database).
    bool beispieldatei_buchen = false;
    // Per statement record; returning false cancels the run, which then keeps nothing.
    Fortschritt fortschritt;
    // A path without extension: the run then writes <basis>.csv and <basis>.pdf at its end.
    std::optional<QString> report_basis;
    // Looks up open claims by querying the database for every credit instead of the index; the
    // reference the index is tested against.
    bool ohne_index = false;
};

// Books the credits and returns of a statement file that can be attributed without doubt and
// reports everything else. One transaction: it lands whole or not at all; a preview changes
// nothing (and commits what was pending on the connection before it).
Bericht abgleich(Verbindung& conn, const QString& camt_pfad, const AbgleichOptionen& opt = {});
// The same for a statement already read.
Bericht abgleich_auszug(Verbindung& conn, const Auszug& auszug, const AbgleichOptionen& opt = {});

// SHA-256 over the parts that identify one bank transaction, whatever file brings it.
QString umsatz_fingerprint(const Umsatz& u, const std::optional<QString>& konto_iban,
                           int vorkommen = 1);

}  // namespace kolmbar::camt

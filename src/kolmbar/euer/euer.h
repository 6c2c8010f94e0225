#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

// The income-surplus statement (EUeR) of one calendar year in the four tax spheres of a
// non-profit club, from the cash book, the contribution payments and the donations.
namespace kolmbar::euer {

// In the fixed order of every output.
inline const QStringList SPHAEREN_REIHENFOLGE = {
    QStringLiteral("ideell"), QStringLiteral("vermoegensverwaltung"),
    QStringLiteral("zweckbetrieb"), QStringLiteral("wirtschaftlich")};
QString sphaere_name(const QString& schluessel);

extern const QString RECHTSHINWEIS;

struct Position {
    QString bezeichnung;
    Cent einnahmen_cent = 0;
    Cent ausgaben_cent = 0;
    Cent saldo_cent = 0;
};

struct Sphaere {
    QString name;
    Cent einnahmen_cent = 0;
    Cent ausgaben_cent = 0;
    Cent ergebnis_cent = 0;
    std::vector<Position> positionen;  // by label
};

// A cash-book booking left out because a payment or donation records the same money.
struct Duplikat {
    std::int64_t belegnr = 0;
    QString art;  // "Zahlung" or "Spende"
    std::int64_t id = 0;
    QString datum;  // ISO, the booking's and its partner's
    Cent betrag_cent = 0;
};
// The record the money is counted through, for the outputs: "Zahlung Nr. 7".
QString gegenstueck(const Duplikat& d);

// § 64 Abs. 3 AO: above this gross income the commercial sphere is taxed.
struct Freigrenze {
    Cent grenze_cent = 0;
    Cent einnahmen_cent = 0;
    bool ueberschritten = false;
    QString text;
};
// The limit in force in a year; absent before the first one.
std::optional<Cent> freigrenze_cent(int jahr);

struct Euer {
    int jahr = 0;
    QString vereinsname;
    QString erstellt_am;
    QString standard_sphaere;
    std::map<QString, Sphaere> sphaeren;  // all four
    Cent einnahmen_cent = 0, ausgaben_cent = 0, ergebnis_cent = 0;
    int sachspenden_anzahl = 0;
    Cent sachspenden_cent = 0;
    QString hinweis;
    QStringList hinweise;
    std::vector<Duplikat> duplikate;
    std::optional<Freigrenze> freigrenze;
};

// Category name to the sphere it is computed in (a category without one: the default sphere),
// by name.
std::vector<std::pair<QString, QString>> sphaeren_zuordnung(Verbindung& conn);
void kategorie_sphaere_setzen(Verbindung& conn, const QString& kategorie, const QString& sphaere);
// The setting euer_standard_sphaere, "ideell" without one.
QString standard_sphaere(Verbindung& conn);

// EuerFehler for a year outside 1900..2200 or an unknown default sphere; writes the audit entry
// of the evaluation.
Euer euer_erstellen(Verbindung& conn, int jahr,
                    const std::optional<QString>& standard_sphaere = std::nullopt);

}  // namespace kolmbar::euer

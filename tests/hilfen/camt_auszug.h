#pragma once

#include "kolmbar/basis/geld.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Hand-made bank statements for the reconciliation tests.
namespace kolmbar::test {

// One entry of a hand-made statement.
struct Buchung {
    Cent betrag = 6000;
    QString richtung = QStringLiteral("CRDT");
    std::optional<QString> e2e;
    std::optional<QString> mref;
    QString zweck;
    QString status = "BOOK";
    QString datum = "2026-12-15";
    QString waehrung = "EUR";
    bool rueckgabe = false;
    std::optional<Cent> gebuehr;
    QString partei = "Zahler";
    QString grund = "MD06";  // return reason code
};

// A camt statement of the account `iban` with the entries, as banks write it (namespace `ns`).
QByteArray statement(const std::vector<Buchung>& buchungen, const QString& iban,
                     const QString& ns = QStringLiteral("camt.053.001.02"),
                     const QString& msg_id = QStringLiteral("BANK-1"));

}  // namespace kolmbar::test

#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <optional>
#include <vector>

// A small read-only XLSX reader: the active sheet's stored cell values (formulas by their cached
// result), with dates recognised by their number format.
namespace kolmbar::xlsx {

enum class Art { leer, text, zahl, wahrheitswert, datum, datum_zeit };

struct Zelle {
    int spalte = 0;  // 1 = column A
    Art art = Art::leer;
    QString text;
    double zahl = 0;
    bool wahr = false;
    QDate datum;  // datum and datum_zeit
    QTime zeit;   // datum_zeit
};

struct Reihe {
    int nummer = 0;             // row number as in the sheet, from 1
    std::vector<Zelle> zellen;  // only cells with a value, ascending columns

    // The cell of that column, or nullptr when it is empty.
    const Zelle* zelle(int spalte) const;
};

struct Blatt {
    QString name;
    std::vector<Reihe> zeilen;  // rows with at least one value, ascending numbers
};

// Raises DateiFehler with a German reason (without a prefix) when the file is not a readable
// workbook. XML parts are parsed without network access and refused when they carry a DTD.
Blatt aktives_blatt_lesen(const QString& pfad);

// How a number format code shows a number: Art::zahl, Art::datum or Art::datum_zeit.
Art zahlformat_art(const QString& code);

struct Zeitpunkt {
    QDate datum;
    QTime zeit;
};
// A serial day number of the 1900 (with its fictitious 29 February 1900) or 1904 date system;
// absent outside 0 .. 9999-12-31.
std::optional<Zeitpunkt> seriell_zu_datum(double wert, bool system_1904);

}  // namespace kolmbar::xlsx

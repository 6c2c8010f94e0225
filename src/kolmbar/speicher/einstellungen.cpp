/*
 * Keeps settings as key/value texts and the club's master data as one record, and checks what goes
 * into that record. Each setting is read and written on its own. Master data goes through
 * stammdaten_speichern, which first settles the field names, then replaces IBAN, creditor id and
 * exemption date by their checked form, and opens a transaction only after that. The checks for
 * these three values can also be called alone: they return the cleaned text or throw
 * UngueltigerWert. The two bank identifiers share the same clean-up and the same modulo 97
 * calculation.
 */
#include "kolmbar/speicher/einstellungen.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace kolmbar {

std::optional<QString> wert_lesen(Verbindung& conn, const QString& schluessel) {
    auto z = conn.eine(QStringLiteral("SELECT wert FROM einstellungen WHERE schluessel = ?"),
                       {schluessel});
    if (!z) return std::nullopt;
    return z->opt_text(QStringLiteral("wert"));
}

QString wert_lesen(Verbindung& conn, const QString& schluessel, const QString& standard) {
    auto z = conn.eine(QStringLiteral("SELECT wert FROM einstellungen WHERE schluessel = ?"),
                       {schluessel});
    if (!z) return standard;
    return z->text(QStringLiteral("wert"));
}

void wert_setzen(Verbindung& conn, const QString& schluessel, const QString& wert) {
    Transaktion t(conn);
    // The conflict clause lets one statement serve both a new key and an existing one.
    conn.ausfuehren(QStringLiteral("INSERT INTO einstellungen (schluessel, wert) VALUES (?, ?) "
                                   "ON CONFLICT (schluessel) DO UPDATE SET wert = excluded.wert"),
                    {schluessel, wert});
    t.commit();
}

std::optional<long long> ganzzahl_lesen(const QString& text) {
    // The pattern has to match the whole text: " +42 " gives 42, while "4 2", "42x" and an empty
    // text give an absent result.
    static const QRegularExpression muster(
        QRegularExpression::anchoredPattern(QStringLiteral("\\s*[+-]?[0-9]+\\s*")));
    if (!muster.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    long long zahl = text.trimmed().toLongLong(&ok);
    // The pattern does not limit the number of digits, so overflow shows up here:
    // 9223372036854775808 is one more than a long long holds and comes back as absent.
    if (!ok) return std::nullopt;
    return zahl;
}

long long wert_lesen_int(Verbindung& conn, const QString& schluessel, long long standard) {
    auto text = wert_lesen(conn, schluessel);
    if (!text) return standard;
    return ganzzahl_lesen(*text).value_or(standard);
}

std::optional<Zeile> stammdaten_lesen(Verbindung& conn) {
    // The record is the single row with id 1; stammdaten_speichern inserts and updates under the
    // same id.
    return conn.eine(QStringLiteral("SELECT * FROM verein_stammdaten WHERE id = 1"));
}

void stammdaten_speichern(Verbindung& conn, const StammdatenFelder& felder) {
    // Field names become part of the SQL text below, since placeholders can stand for values but
    // not for columns. So a name outside STAMMDATEN_FELDER ends the call here. All unknown names
    // are reported together, sorted, whatever order they came in.
    QStringList unbekannt;
    for (const auto& [name, wert] : felder)
        if (!STAMMDATEN_FELDER.contains(name) && !unbekannt.contains(name)) unbekannt << name;
    if (!unbekannt.isEmpty()) {
        std::sort(unbekannt.begin(), unbekannt.end());
        QStringList zitiert;
        for (const QString& n : unbekannt) zitiert << "'" + n + "'";
        throw UngueltigerWert(
            QStringLiteral("Unbekannte Stammdaten-Felder: [%1]").arg(zitiert.join(", ")));
    }

    // A name passed twice counts once, with its last value.
    StammdatenFelder geprueft;
    // A repeated name keeps its first position: ort=A, plz=1, ort=B becomes ort=B, plz=1.
    for (const auto& feld : felder) {
        auto gleich = std::find_if(geprueft.begin(), geprueft.end(),
                                   [&](const auto& f) { return f.first == feld.first; });
        if (gleich != geprueft.end())
            gleich->second = feld.second;
        else
            geprueft.emplace_back(feld.first, feld.second);
    }
    // Points into geprueft, so a check can write its cleaned text back. A null pointer means the
    // field was not passed; a pointer to an absent value means it was passed as null. The pointers
    // hold because geprueft no longer grows.
    auto wert_von = [&](const QString& feld) -> std::optional<QString>* {
        for (auto& [name, wert] : geprueft)
            if (name == feld) return &wert;
        return nullptr;
    };

    // Fixed order, independent of the order of the fields passed: the IBAN is reported first.
    if (auto* w = wert_von(QStringLiteral("iban")); w && *w && !(*w)->isEmpty())
        *w = iban_pruefen(*w);
    // Skipped when the field is not passed, null or empty. Text made of blanks only is not empty
    // here and fails the format check.
    if (auto* w = wert_von(QStringLiteral("glaeubiger_id")); w && *w && !(*w)->isEmpty())
        *w = glaeubiger_id_pruefen(*w);
    // Unlike the two checks above, this one turns text made of blanks only into an absent value,
    // which is stored as null.
    if (auto* w = wert_von(QStringLiteral("freistellung_datum")); w && *w && !(*w)->isEmpty())
        *w = iso_datum_pruefen(*w, QStringLiteral("Datum des Freistellungsbescheids"), true);

    // A club without a name cannot sign a direct debit or a letter, so clearing it is refused too.
    const bool neu = !stammdaten_lesen(conn);
    auto* name = wert_von(QStringLiteral("name"));
    const bool name_leer = !name || !*name || (*name)->trimmed().isEmpty();
    // An existing record may leave the name out, which keeps the stored one; a new record may not.
    if ((neu && name_leer) || (!neu && name && name_leer))
        throw UngueltigerWert(QStringLiteral("Vereinsname ist Pflicht."));

    Transaktion t(conn);
    if (neu) {
        // The three lists grow in step, so each placeholder meets its value: name and ort give
        // "(id, name, ort) VALUES (?, ?, ?)".
        QStringList spalten{"id"}, platzhalter{"?"};
        std::vector<Wert> werte{1};
        for (const auto& [feld, wert] : geprueft) {
            spalten << feld;  // names come from the fixed field list checked above
            platzhalter << "?";
            werte.emplace_back(wert);
        }
        conn.ausfuehren(QStringLiteral("INSERT INTO verein_stammdaten (%1) VALUES (%2)")
                            .arg(spalten.join(", "), platzhalter.join(", ")),
                        werte);
    } else {
        // Only the passed fields are assigned; the others keep their stored values.
        QStringList zuweisungen;
        std::vector<Wert> werte;
        for (const auto& [feld, wert] : geprueft) {
            zuweisungen << feld + " = ?";
            werte.emplace_back(wert);
        }
        // With this assignment the SET list is not empty even when no field was passed.
        zuweisungen << QStringLiteral("geaendert_am = ?");
        werte.emplace_back(jetzt_zeitstempel());
        conn.ausfuehren(QStringLiteral("UPDATE verein_stammdaten SET %1 WHERE id = 1")
                            .arg(zuweisungen.join(", ")),
                        werte);
    }
    t.commit();
}

std::optional<QString> iso_datum_pruefen(const std::optional<QString>& wert, const QString& feld,
                                         bool nicht_in_zukunft) {
    if (!wert) return std::nullopt;
    QString text = wert->trimmed();
    if (text.isEmpty()) return std::nullopt;
    // The fixed positions used below for year, month and day depend on this check.
    if (!iso_form(text))
        throw UngueltigerWert(
            QStringLiteral("%1 muss im ISO-Format JJJJ-MM-TT angegeben werden: '%2'")
                .arg(feld, *wert));
    int jahr = text.left(4).toInt(), monat = text.mid(5, 2).toInt(), tag = text.mid(8, 2).toInt();
    QDate datum(jahr, monat, tag);
    // The form alone lets impossible days through: 2023-02-29 is refused here, 2024-02-29 passes.
    if (jahr < 1 || !datum.isValid())
        throw UngueltigerWert(
            QStringLiteral("%1 ist kein gueltiges Kalenderdatum: '%2'").arg(feld, *wert));
    // Comparing as text works because year, month and day are zero-padded and stand in that order.
    // Today's date itself passes.
    if (nicht_in_zukunft && text > heute_iso())
        throw UngueltigerWert(
            QStringLiteral("%1 darf nicht in der Zukunft liegen: '%2'").arg(feld, *wert));
    return text;
}

namespace {

// Blanks inside the text go too: "de12 3456" becomes "DE123456". An absent value becomes an empty
// text, which the callers' patterns refuse.
QString normalisieren(const std::optional<QString>& text) {
    QString s = text.value_or(QString());
    s.remove(QLatin1Char(' '));
    return s.toUpper();
}

// Remainder modulo 97 of the number formed by the digits and letters (A = 10 ... Z = 35).
int mod97(const QString& text) {
    // Reducing after every character keeps the number small, at most 96 * 100 + 35. A letter adds
    // two digits, hence the factor 100: "A1" gives 10, then 101 % 97 = 4. Callers must let only
    // A-Z and 0-9 through.
    int rest = 0;
    for (QChar c : text) {
        if (c.isDigit()) {
            rest = (rest * 10 + (c.unicode() - '0')) % 97;
        } else {
            int zahl = c.unicode() - 'A' + 10;
            rest = (rest * 100 + zahl) % 97;
        }
    }
    return rest;
}

}  // namespace

std::optional<int> iban_laenge(const QString& land) {
    // ISO 13616 registry: the IBAN length of every country of the SEPA schemes. A bank refuses a
    // whole file for one IBAN of the wrong length, so it is caught when the IBAN is entered.
    static const QHash<QString, int> laengen = {
        {"AD", 24}, {"AL", 28}, {"AT", 20}, {"BE", 16}, {"BG", 22}, {"CH", 21}, {"CY", 28},
        {"CZ", 24}, {"DE", 22}, {"DK", 18}, {"EE", 20}, {"ES", 24}, {"FI", 18}, {"FR", 27},
        {"GB", 22}, {"GI", 23}, {"GR", 27}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IS", 26},
        {"IT", 27}, {"LI", 21}, {"LT", 20}, {"LU", 20}, {"LV", 21}, {"MC", 27}, {"MD", 24},
        {"ME", 22}, {"MK", 19}, {"MT", 31}, {"NL", 18}, {"NO", 15}, {"PL", 28}, {"PT", 25},
        {"RO", 24}, {"RS", 22}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"VA", 22},
    };
    auto it = laengen.find(land);
    // For a country not listed, iban_pruefen is left with the 15 to 34 characters its pattern
    // allows.
    if (it == laengen.end()) return std::nullopt;
    return *it;
}

QString iban_pruefen(const std::optional<QString>& eingabe) {
    QString iban = normalisieren(eingabe);
    // Anchored to the very end: "$" alone would also accept a trailing line break.
    static const QRegularExpression muster(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{2}[0-9]{2}[A-Z0-9]{11,30}")));
    const auto laenge = iban_laenge(iban.left(2));
    if (!muster.match(iban).hasMatch() || (laenge && iban.size() != *laenge))
        throw UngueltigerWert(QStringLiteral("IBAN hat ein ungueltiges Format: '%1'").arg(iban));
    // Check digits 00, 01 and 99 pass MOD 97 for some texts but are never issued; banks refuse
    // them.
    const int pruefziffern = iban.mid(2, 2).toInt();
    // Country code and check digits move to the end before the division, and the remainder must be
    // 1. Issued check digits are 98 minus a remainder of 0 to 96, so they lie between 02 and 98.
    if (pruefziffern < 2 || pruefziffern > 98 || mod97(iban.mid(4) + iban.left(4)) != 1)
        throw UngueltigerWert(QStringLiteral("IBAN-Pruefziffer ungueltig: %1").arg(iban));
    return iban;
}

QString glaeubiger_id_pruefen(const std::optional<QString>& eingabe) {
    QString gid = normalisieren(eingabe);
    static const QRegularExpression muster(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Z]{2}[0-9]{2}[A-Z0-9]{3}[A-Z0-9]{1,28}")));
    if (!muster.match(gid).hasMatch())
        throw UngueltigerWert(
            QStringLiteral("Glaeubiger-ID hat ein ungueltiges Format: '%1'").arg(gid));
    if (gid.startsWith(QLatin1String("DE")) && gid.size() != 18)
        throw UngueltigerWert(
            QStringLiteral("Deutsche Glaeubiger-ID muss 18 Stellen haben: '%1'").arg(gid));
    // Characters 5 to 7 stay out of the calculation: DEppXXXnnnnnnnnnnn is checked as
    // nnnnnnnnnnnDEpp. A typing error in those three is therefore not noticed here.
    if (mod97(gid.mid(7) + gid.left(4)) != 1)
        throw UngueltigerWert(
            QStringLiteral("Pruefziffer der Glaeubiger-ID ungueltig: %1").arg(gid));
    return gid;
}

}  // namespace kolmbar

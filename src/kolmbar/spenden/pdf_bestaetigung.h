#pragma once

#include "kolmbar/basis/geld.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace kolmbar::pdf {

struct AufstellungZeile {
    QString datum;  // TT.MM.JJJJ
    QString art;    // "Geldzuwendung" or "Mitgliedsbeitrag"
    QString verzicht = QStringLiteral("nein");
    QString betrag;  // "1.234,56 EUR"
};

// Everything one receipt prints; dates as TT.MM.JJJJ, amounts as "1.234,56 EUR".
struct BestaetigungDaten {
    QString typ = QStringLiteral("einzel");  // einzel, sammel, sach, mitgliedsbeitrag
    QHash<QString, QString> verein;
    QString empfaenger_name, empfaenger_adresse;
    Cent betrag_cent = 0;
    QString betrag_ziffern, betrag_worte;
    QString tag_der_zuwendung;
    QString zeitraum_von, zeitraum_bis;
    bool verzicht = false;
    QString sach_beschreibung, sach_herkunft, sach_wertermittlung;
    bool sach_unterlagen = false;
    QString freistellungs_absatz;
    std::optional<QString> beitrags_erklaerung;
    QString zusatzerklaerung, verzicht_satz;
    std::vector<AufstellungZeile> einzelaufstellung;
    QString haftungs_hinweis;
    QString ausgestellt_am;
};

// One receipt after the official patterns (money and fees, collective, in kind): the body on one
// page, a collective receipt's annex after it. Returns the path; file errors are passed on.
QString zuwendungsbestaetigung_pdf(const BestaetigungDaten& d, const QString& ziel_datei);
// The same receipt as bytes, for the issuing that writes and syncs its files itself.
QByteArray zuwendungsbestaetigung_pdf_daten(const BestaetigungDaten& d);

}  // namespace kolmbar::pdf

#include "kolmbar/gui/einstellungen/tab_einstellungen.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/export.h"
#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/speicher/db.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/speicher/vorgaben.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

const QString TITEL = QStringLiteral("Einstellungen");
const QString EINGABEFEHLER = QStringLiteral("Eingabefehler");
// Export and backup failures keep the critical look they always had.
const Fehleranzeige KRITISCH{.symbol = QMessageBox::Critical};

QLineEdit* textfeld(const QString& name, const QString& wert) {
    auto* feld = new QLineEdit(wert);
    feld->setObjectName(name);
    return feld;
}

QPushButton* knopf_rechts(QFormLayout* form, const QString& text) {
    auto* knopf = new QPushButton(text);
    auto* zeile = new QHBoxLayout;
    zeile->addStretch(1);
    zeile->addWidget(knopf);
    form->addRow(zeile);
    return knopf;
}

}  // namespace

TabEinstellungen::TabEinstellungen(Verbindung& conn, QWidget* parent)
    : QWidget(parent), conn_(conn) {
    ordner_waehlen = [this](const QString& titel) {
        return ordner_oeffnen(this, titel, QDir::homePath());
    };
    speichern_unter = [this](const QString& titel, const QString& vorschlag,
                             const QString& filter) {
        return datei_speichern(this, titel, QDir(QDir::homePath()).filePath(vorschlag), filter);
    };

    auto* flaeche = new QScrollArea;
    flaeche->setWidgetResizable(true);
    flaeche->setFrameShape(QFrame::NoFrame);
    auto* aussen = new QVBoxLayout(this);
    aussen->setContentsMargins(0, 0, 0, 0);
    aussen->addWidget(flaeche);
    auto* inhalt = new QWidget;
    flaeche->setWidget(inhalt);
    auto* seite = new QVBoxLayout(inhalt);

    // Master data.
    const std::optional<Zeile> stammdaten = kolmbar::stammdaten_lesen(conn_);
    auto* gruppe_stamm =
        new QGroupBox(QStringLiteral("Vereins-Stammdaten (Grundlage fuer SEPA und Briefe)"));
    auto* form_stamm = new QFormLayout(gruppe_stamm);
    const std::pair<const char*, const char*> felder[] = {
        {"name", "Vereinsname (inkl. e.V.) *"},
        {"strasse", "Strasse"},
        {"plz", "PLZ"},
        {"ort", "Ort"},
        {"email", "E-Mail"},
        {"telefon", "Telefon"},
        {"register_gericht", "Registergericht"},
        {"register_nr", "Register-Nr"},
        {"glaeubiger_id", "SEPA-Glaeubiger-ID"},
        {"iban", "Vereins-IBAN"},
        {"bic", "BIC"},
        {"bank", "Bank"},
        {"finanzamt", "Finanzamt"},
        {"steuernummer", "Steuernummer"},
    };
    for (const auto& [name, beschriftung] : felder) {
        const QString feldname = QString::fromLatin1(name);
        QString wert;
        if (stammdaten) wert = stammdaten->opt_text(feldname).value_or(QString());
        auto* feld = textfeld(feldname, wert);
        form_stamm->addRow(QString::fromUtf8(beschriftung), feld);
        stammdaten_.emplace_back(feldname, feld);
    }
    bei_klick(knopf_rechts(form_stamm, QStringLiteral("Stammdaten speichern")), this,
              [this] { stammdaten_speichern(); });
    seite->addWidget(gruppe_stamm);

    // Stays empty until the exemption group is added into it.
    platz_freistellung_ = new QVBoxLayout;
    platz_freistellung_->setContentsMargins(0, 0, 0, 0);
    seite->addLayout(platz_freistellung_);

    // Lead times.
    auto* gruppe_fristen =
        new QGroupBox(QStringLiteral("SEPA-Vorlauffristen (TARGET-Tage) und Pre-Notification"));
    auto* form_fristen = new QFormLayout(gruppe_fristen);
    const std::tuple<const char*, const char*, const char*> fristen[] = {
        {"sepa_vorlauf_frst", "Vorlauf Erst-Lastschrift FRST", "5"},
        {"sepa_vorlauf_rcur", "Vorlauf Folge-Lastschrift RCUR", "2"},
        {"pre_notification_tage", "Pre-Notification (Kalendertage)", "14"},
    };
    for (const auto& [schluessel, beschriftung, standard] : fristen) {
        const QString key = QString::fromLatin1(schluessel);
        auto* feld = textfeld(key, wert_lesen(conn_, key, QString::fromLatin1(standard)));
        form_fristen->addRow(QString::fromLatin1(beschriftung), feld);
        fristen_.emplace_back(key, feld);
    }
    bei_klick(knopf_rechts(form_fristen, QStringLiteral("Fristen speichern")), this,
              [this] { fristen_speichern(); });
    seite->addWidget(gruppe_fristen);

    // File format and reconciliation tolerance.
    auto* gruppe_format = new QGroupBox(QStringLiteral("SEPA-Format und Kontoabgleich (v1.3)"));
    auto* form_format = new QFormLayout(gruppe_format);
    pain_version_ = new QComboBox;
    pain_version_->setObjectName(QStringLiteral("sepa_pain_version"));
    pain_version_->addItems({QStringLiteral("pain.008.001.08"), QStringLiteral("pain.008.001.02")});
    pain_version_->setCurrentIndex(
        std::max(0, pain_version_->findText(
                        wert_lesen(conn_, QStringLiteral("sepa_pain_version"), QString()))));
    form_format->addRow(QStringLiteral("pain.008-Version (Lastschrift-Datei)"), pain_version_);
    toleranz_ =
        textfeld(QStringLiteral("camt_toleranz_cent"),
                 wert_lesen(conn_, QStringLiteral("camt_toleranz_cent"), QStringLiteral("0")));
    form_format->addRow(QStringLiteral("CAMT-Abgleich: Toleranz in Cent (0 = exakt)"), toleranz_);
    bei_klick(knopf_rechts(form_format, QStringLiteral("Format-Einstellungen speichern")), this,
              [this] { format_speichern(); });
    seite->addWidget(gruppe_format);

    // Export and backup.
    auto* gruppe_export = new QGroupBox(
        QStringLiteral("Export && Backup - Ihre Daten gehoeren Ihnen (kein Lock-in)"));
    auto* knoepfe = new QHBoxLayout(gruppe_export);
    const std::pair<QString, void (TabEinstellungen::*)()> aktionen[] = {
        {QStringLiteral("CSV-Vollexport"), &TabEinstellungen::csv_vollexport},
        {QStringLiteral("JSON-Vollexport"), &TabEinstellungen::json_vollexport},
        {QStringLiteral("Datenbank-Backup"), &TabEinstellungen::datenbank_backup},
    };
    for (const auto& [text, aktion] : aktionen) {
        auto* knopf = new QPushButton(text);
        bei_klick(knopf, this, [this, aktion] { (this->*aktion)(); });
        knoepfe->addWidget(knopf);
    }
    knoepfe->addStretch(1);
    seite->addWidget(gruppe_export);

    seite->addStretch(1);
}

void TabEinstellungen::stammdaten_speichern() {
    StammdatenFelder felder;
    for (const auto& [name, feld] : stammdaten_) {
        const QString text = feld->text().trimmed();
        felder.emplace_back(name, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    }
    if (!mit_meldung(this, EINGABEFEHLER, [&] { kolmbar::stammdaten_speichern(conn_, felder); }))
        return;
    Meldung::information(this, TITEL, QStringLiteral("Stammdaten gespeichert."));
}

// Refused input is an "Eingabefehler"; a failing write is shown under the page's title.
bool TabEinstellungen::speichern(const std::function<void()>& aktion) {
    try {
        aktion();
    } catch (const UngueltigerWert& e) {
        Meldung::warnung(this, EINGABEFEHLER, e.nachricht());
        return false;
    } catch (const Fehler& e) {
        Meldung::warnung(this, TITEL, e.nachricht());
        return false;
    }
    return true;
}

void TabEinstellungen::fristen_speichern() {
    // The fields stand in the order the settings are stored.
    const FristenEingabe eingabe{fristen_[0].second->text(), fristen_[1].second->text(),
                                 fristen_[2].second->text()};
    if (!speichern([&] { kolmbar::fristen_speichern(conn_, eingabe); })) return;
    Meldung::information(this, TITEL, QStringLiteral("Fristen gespeichert."));
}

void TabEinstellungen::format_speichern() {
    if (!speichern([&] {
            kolmbar::format_speichern(conn_, pain_version_->currentText(), toleranz_->text());
        }))
        return;
    Meldung::information(this, TITEL, QStringLiteral("Format-Einstellungen gespeichert."));
}

// Export and backup only read the database; a failure (folder not writable, disk full) is shown
// instead of ending the action silently on the error output.
void TabEinstellungen::csv_vollexport() {
    const QString ordner = ordner_waehlen(QStringLiteral("Zielordner fuer CSV-Export"));
    if (ordner.isEmpty()) return;
    QStringList pfade;
    if (!mit_meldung(
            this, QStringLiteral("Export"), [&] { pfade = csv_export(conn_, ordner); }, KRITISCH))
        return;
    Meldung::information(this, QStringLiteral("Export"),
                         QStringLiteral("%1 CSV-Dateien exportiert nach:\n%2")
                             .arg(QString::number(pfade.size()), ordner));
}

void TabEinstellungen::json_vollexport() {
    const QString vorschlag = QStringLiteral("kolmbar_export_%1.json")
                                  .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    const QString pfad = speichern_unter(QStringLiteral("JSON-Vollexport speichern"), vorschlag,
                                         QStringLiteral("JSON (*.json)"));
    if (pfad.isEmpty()) return;
    QString geschrieben;
    if (!mit_meldung(
            this, QStringLiteral("Export"), [&] { geschrieben = json_export(conn_, pfad); },
            KRITISCH))
        return;
    Meldung::information(this, QStringLiteral("Export"),
                         QStringLiteral("JSON-Export gespeichert: %1").arg(geschrieben));
}

void TabEinstellungen::datenbank_backup() {
    const QDateTime jetzt = QDateTime::currentDateTime();
    const QString vorschlag = QStringLiteral("verein_backup_%1_%2.db")
                                  .arg(jetzt.toString(QStringLiteral("yyyy-MM-dd")),
                                       jetzt.toString(QStringLiteral("HHmm")));
    const QString pfad = speichern_unter(QStringLiteral("Datenbank-Backup speichern"), vorschlag,
                                         QStringLiteral("SQLite-Datenbank (*.db)"));
    if (pfad.isEmpty()) return;
    QString geschrieben;
    if (!mit_meldung(
            this, QStringLiteral("Backup"), [&] { geschrieben = backup(conn_, pfad); }, KRITISCH))
        return;
    Meldung::information(this, QStringLiteral("Backup"),
                         QStringLiteral("Backup gespeichert: %1").arg(geschrieben));
}

}  // namespace kolmbar::gui

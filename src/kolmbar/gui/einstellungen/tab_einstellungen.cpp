/*
 * Builds the settings page and moves its values between the widgets and the database. The editable
 * fields are split into groups, each holding its widgets, a snapshot of their texts as last saved,
 * and the method that saves them. A save button runs that method and renews the snapshot;
 * comparing texts with the snapshot tells which groups are unsaved when the user wants to leave.
 * Export, backup and restore stand beside this and work directly on the connection. Widgets must
 * be filled before their group is registered, because registering takes the first snapshot.
 */
#include "kolmbar/gui/einstellungen/tab_einstellungen.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/export.h"
#include "kolmbar/gui/einstellungen/datum_text.h"
#include "kolmbar/gui/einstellungen/dialog_sicherung.h"
#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/speicher/db.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/speicher/sicherung.h"
#include "kolmbar/speicher/vorgaben.h"
#include "kolmbar/spenden/voraussetzungen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace kolmbar::gui {

namespace {

const QString TITEL = QStringLiteral("Einstellungen");
const QString EINGABEFEHLER = QStringLiteral("Eingabefehler");
// Export and backup failures keep the critical look they always had.
const Fehleranzeige KRITISCH{.symbol = QMessageBox::Critical};

// The object name is the column or settings key the field stands for, which also lets the widget
// be found by that name.
QLineEdit* textfeld(const QString& name, const QString& wert) {
    auto* feld = new QLineEdit(wert);
    feld->setObjectName(name);
    return feld;
}

// Reduces a widget to one comparable text: a combo to its visible entry, a check box to "1" or
// "0". Anything else must be a QLineEdit, since the last cast is used without a test; a composite
// widget has to be passed as its inner entry.
QString feldtext(const QWidget* feld) {
    if (auto* combo = qobject_cast<const QComboBox*>(feld)) return combo->currentText();
    if (auto* box = qobject_cast<const QCheckBox*>(feld))
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    return qobject_cast<const QLineEdit*>(feld)->text();
}

// The inverse of feldtext, with the same three kinds of widget. The combos here are not editable,
// so setCurrentText selects the item with exactly that text.
void feld_setzen(QWidget* feld, const QString& text) {
    if (auto* combo = qobject_cast<QComboBox*>(feld))
        combo->setCurrentText(text);
    else if (auto* box = qobject_cast<QCheckBox*>(feld))
        box->setChecked(text == QLatin1String("1"));
    else
        qobject_cast<QLineEdit*>(feld)->setText(text);
}

// Keeps the order of the widgets, so text i belongs to widget i; verlassen_erlaubt relies on this
// when it restores a group.
QStringList feldtexte(const std::vector<QWidget*>& felder) {
    QStringList texte;
    for (const QWidget* f : felder) texte << feldtext(f);
    return texte;
}

// The stretch in front takes up the spare width and pushes the button to the right edge. The
// returned button is not connected yet; that is left to the caller.
QPushButton* knopf_rechts(QFormLayout* form, const QString& text) {
    auto* knopf = new QPushButton(text);
    auto* zeile = new QHBoxLayout;
    zeile->addStretch(1);
    zeile->addWidget(knopf);
    form->addRow(zeile);
    return knopf;
}

// A combo of fixed choices, each with the value it stores; `wert` selects one, the first when it
// matches none.
QComboBox* auswahl(const QString& name, const std::vector<std::pair<QString, QString>>& eintraege,
                   const QString& wert) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    for (const auto& [text, daten] : eintraege) combo->addItem(text, daten);
    // findData gives -1 for an unset or unknown value, which would leave the combo blank; max
    // makes it 0, the first choice.
    combo->setCurrentIndex(std::max(0, combo->findData(wert)));
    return combo;
}

}  // namespace

TabEinstellungen::TabEinstellungen(Verbindung& conn, QWidget* parent)
    : QWidget(parent), conn_(conn) {
    // The file and folder choosers are function members, so they can be replaced after
    // construction. An empty result means the user cancelled, and each action then returns without
    // doing anything.
    ordner_waehlen = [this](const QString& titel) {
        return ordner_oeffnen(this, titel, QDir::homePath());
    };
    speichern_unter = [this](const QString& titel, const QString& vorschlag,
                             const QString& filter) {
        // The suggestion is a bare file name; joined with the home folder it sets both the start
        // folder and the proposed name.
        return datei_speichern(this, titel, QDir(QDir::homePath()).filePath(vorschlag), filter);
    };
    oeffnen_waehlen = [this](const QString& titel, const QString& filter) {
        return datei_oeffnen(this, titel, QDir::homePath(), filter);
    };

    auto* flaeche = new QScrollArea;
    // Lets the page follow the width of the tab; without it the content would keep its own size
    // inside the scroll area.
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
    // The first text is the column name and doubles as object name, the second is the label. A row
    // added here is loaded, saved and watched for changes without further code.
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
    std::vector<QWidget*> stamm_felder;
    for (const auto& [name, beschriftung] : felder) {
        const QString feldname = QString::fromLatin1(name);
        QString wert;
        // Before the first save there is no record at all, and later a column may be absent; both
        // show as an empty field.
        if (stammdaten) wert = stammdaten->opt_text(feldname).value_or(QString());
        auto* feld = textfeld(feldname, wert);
        form_stamm->addRow(QString::fromUtf8(beschriftung), feld);
        // The same widgets go into two lists: stammdaten_ pairs them with their columns for
        // saving, stamm_felder feeds the change detection of the group.
        stammdaten_.emplace_back(feldname, feld);
        stamm_felder.push_back(feld);
    }
    gruppe_anlegen(QStringLiteral("Vereins-Stammdaten"), stamm_felder,
                   &TabEinstellungen::stammdaten_speichern, TITEL,
                   [] { return QStringLiteral("Stammdaten gespeichert."); });
    // The handler captures the index and looks the group up on each click, so it does not depend
    // on where the growing container keeps its entries.
    const std::size_t stamm = gruppen_.size() - 1;
    bei_klick(knopf_rechts(form_stamm, QStringLiteral("Stammdaten speichern")), this,
              [this, stamm] { gruppe_speichern(gruppen_[stamm]); });
    seite->addWidget(gruppe_stamm);

    // A layout of its own holds the place of this group between master data and lead times, so
    // freistellung_anlegen can add its box there regardless of what follows on the page.
    platz_freistellung_ = new QVBoxLayout;
    platz_freistellung_->setContentsMargins(0, 0, 0, 0);
    seite->addLayout(platz_freistellung_);
    freistellung_anlegen();

    // Lead times.
    auto* gruppe_fristen =
        new QGroupBox(QStringLiteral("SEPA-Vorlauffristen (TARGET-Tage) und Pre-Notification"));
    auto* form_fristen = new QFormLayout(gruppe_fristen);
    // Key, label and the default shown while nothing is stored: without a stored sepa_vorlauf_rcur
    // the field reads "2". The order of the rows matters, because fristen_speichern picks the
    // fields by position.
    const std::tuple<const char*, const char*, const char*> fristen[] = {
        {"sepa_vorlauf_frst", "Vorlauf Erst-Lastschrift FRST", "5"},
        {"sepa_vorlauf_rcur", "Vorlauf Folge-Lastschrift RCUR", "2"},
        {"pre_notification_tage", "Pre-Notification (Kalendertage)", "14"},
    };
    std::vector<QWidget*> fristen_felder;
    for (const auto& [schluessel, beschriftung, standard] : fristen) {
        const QString key = QString::fromLatin1(schluessel);
        auto* feld = textfeld(key, wert_lesen(conn_, key, QString::fromLatin1(standard)));
        form_fristen->addRow(QString::fromLatin1(beschriftung), feld);
        fristen_.emplace_back(key, feld);
        fristen_felder.push_back(feld);
    }
    gruppe_anlegen(QStringLiteral("SEPA-Vorlauffristen"), fristen_felder,
                   &TabEinstellungen::fristen_speichern, TITEL,
                   [] { return QStringLiteral("Fristen gespeichert."); });
    const std::size_t frist = gruppen_.size() - 1;
    bei_klick(knopf_rechts(form_fristen, QStringLiteral("Fristen speichern")), this,
              [this, frist] { gruppe_speichern(gruppen_[frist]); });
    seite->addWidget(gruppe_fristen);

    // File format and reconciliation tolerance.
    auto* gruppe_format = new QGroupBox(QStringLiteral("SEPA-Format und Kontoabgleich (v1.3)"));
    auto* form_format = new QFormLayout(gruppe_format);
    pain_version_ = new QComboBox;
    pain_version_->setObjectName(QStringLiteral("sepa_pain_version"));
    pain_version_->addItems({QStringLiteral("pain.008.001.08"), QStringLiteral("pain.008.001.02")});
    // A stored version that is not in the list falls back to index 0, pain.008.001.08.
    pain_version_->setCurrentIndex(
        std::max(0, pain_version_->findText(
                        wert_lesen(conn_, QStringLiteral("sepa_pain_version"), QString()))));
    form_format->addRow(QStringLiteral("pain.008-Version (Lastschrift-Datei)"), pain_version_);
    toleranz_ =
        textfeld(QStringLiteral("camt_toleranz_cent"),
                 wert_lesen(conn_, QStringLiteral("camt_toleranz_cent"), QStringLiteral("0")));
    form_format->addRow(QStringLiteral("CAMT-Abgleich: Toleranz in Cent (0 = exakt)"), toleranz_);
    // The combo is part of the group by its visible text, which for this one is also the value
    // that gets stored.
    gruppe_anlegen(QStringLiteral("SEPA-Format und Kontoabgleich"), {pain_version_, toleranz_},
                   &TabEinstellungen::format_speichern, TITEL,
                   [] { return QStringLiteral("Format-Einstellungen gespeichert."); });
    const std::size_t format = gruppen_.size() - 1;
    bei_klick(knopf_rechts(form_format, QStringLiteral("Format-Einstellungen speichern")), this,
              [this, format] { gruppe_speichern(gruppen_[format]); });
    seite->addWidget(gruppe_format);

    // Export and backup.
    auto* gruppe_export = new QGroupBox(
        QStringLiteral("Export && Backup - Ihre Daten gehoeren Ihnen (kein Lock-in)"));
    auto* knoepfe = new QHBoxLayout(gruppe_export);
    const std::pair<QString, void (TabEinstellungen::*)()> aktionen[] = {
        {QStringLiteral("CSV-Vollexport"), &TabEinstellungen::csv_vollexport},
        {QStringLiteral("JSON-Vollexport"), &TabEinstellungen::json_vollexport},
        {QStringLiteral("Datenbank-Backup"), &TabEinstellungen::datenbank_backup},
        {QStringLiteral("Sicherung wiederherstellen..."),
         &TabEinstellungen::sicherung_wiederherstellen},
    };
    // The member pointer is captured by value because the array is local to the constructor, while
    // the click comes long after it has ended.
    for (const auto& [text, aktion] : aktionen) {
        auto* knopf = new QPushButton(text);
        bei_klick(knopf, this, [this, aktion] { (this->*aktion)(); });
        knoepfe->addWidget(knopf);
    }
    knoepfe->addStretch(1);
    seite->addWidget(gruppe_export);

    // Collects the spare height at the bottom, so the groups keep their natural size on a tall
    // window.
    seite->addStretch(1);
}

// Mixes two sources: steuerzweck and freistellung_datum come from the master data record, the
// other inputs from the settings. freistellung_speichern writes them back to the same two places.
// The record is read again here, so the method does not depend on locals of the constructor.
void TabEinstellungen::freistellung_anlegen() {
    const std::optional<Zeile> stammdaten = kolmbar::stammdaten_lesen(conn_);
    // Gives nothing both when no record exists and when the column is absent, so callers handle
    // one case only.
    const auto stammwert = [&](const char* feld) {
        return stammdaten ? stammdaten->opt_text(QString::fromLatin1(feld)) : std::nullopt;
    };
    auto* gruppe = new QGroupBox(QStringLiteral(
        "Gemeinnuetzigkeit / Zuwendungsbestaetigung (Angaben lt. Bescheid des Finanzamts)"));
    auto* form = new QFormLayout(gruppe);

    // Here the visible text and the stored value differ: choosing the first entry stores
    // "freistellungsbescheid". Labels may be reworded freely, but a changed value would no longer
    // match what is stored.
    freistellung_art_ = auswahl(QStringLiteral("freistellung_art"),
                                {{QStringLiteral("Freistellungsbescheid / Anlage zum KSt-Bescheid"),
                                  QStringLiteral("freistellungsbescheid")},
                                 {QStringLiteral("nur Feststellung nach § 60a AO (neu gegruendet)"),
                                  QStringLiteral("p60a")}},
                                wert_lesen(conn_, QStringLiteral("freistellung_art"), QString()));
    form->addRow(QStringLiteral("Nachweis"), freistellung_art_);

    steuerzweck_ =
        textfeld(QStringLiteral("steuerzweck"), stammwert("steuerzweck").value_or(QString()));
    steuerzweck_->setPlaceholderText(
        QStringLiteral("z.B. des Sports; der Jugendhilfe (wie im Bescheid)"));
    form->addRow(QStringLiteral("Beguenstigter Zweck lt. Bescheid *"), steuerzweck_);

    // The typed text is read by datum_nach_iso, not by the field, so the messages name the
    // TT.MM.JJJJ form this page asks for.
    const auto datumsfeld = [](const QString& name, const QString& platzhalter,
                               const std::optional<QString>& iso) {
        auto* feld = new DatumFeld(QStringLiteral("Datum"));
        feld->eingabe()->setObjectName(name);
        feld->eingabe()->setPlaceholderText(platzhalter);
        // A stored 2024-02-01 appears as 01.02.2024. A stored text of another shape appears
        // unchanged, so the user sees it and can correct it.
        feld->eingabe()->setText(iso_nach_deutsch(iso));
        return feld;
    };
    freistellung_datum_ = datumsfeld(QStringLiteral("freistellung_datum"),
                                     QStringLiteral("TT.MM.JJJJ"), stammwert("freistellung_datum"));
    form->addRow(QStringLiteral("Datum Freistellungsbescheid *"), freistellung_datum_);

    veranlagungszeitraum_ =
        textfeld(QStringLiteral("freistellung_veranlagungszeitraum"),
                 wert_lesen(conn_, QStringLiteral("freistellung_veranlagungszeitraum"), QString()));
    veranlagungszeitraum_->setPlaceholderText(QStringLiteral("z.B. 2022 oder 2020 bis 2022"));
    form->addRow(QStringLiteral("Letzter Veranlagungszeitraum *"), veranlagungszeitraum_);

    p60a_datum_ =
        datumsfeld(QStringLiteral("p60a_datum"), QStringLiteral("TT.MM.JJJJ (nur bei § 60a AO)"),
                   wert_lesen(conn_, QStringLiteral("p60a_datum")));
    form->addRow(QStringLiteral("Datum Feststellung § 60a AO"), p60a_datum_);

    beitraege_abziehbar_ = new QCheckBox(
        QStringLiteral("Mitgliedsbeitraege sind steuerlich abziehbar (NICHT bei Sport, "
                       "Freizeit-Kultur, Heimatpflege, § 52 Abs. 2 Nr. 23 AO)"));
    beitraege_abziehbar_->setObjectName(QStringLiteral("mitgliedsbeitraege_abziehbar"));
    // Ticked only for a stored "1"; an unset or different value leaves the box empty.
    beitraege_abziehbar_->setChecked(wert_lesen(conn_,
                                                QStringLiteral("mitgliedsbeitraege_abziehbar"),
                                                QString()) == QLatin1String("1"));
    form->addRow(beitraege_abziehbar_);

    // The first entry, "ideell", is selected as long as nothing matching is stored. Only saving
    // the group writes that preselection to the database.
    sphaere_ = auswahl(
        QStringLiteral("euer_standard_sphaere"),
        {{QStringLiteral("Ideeller Bereich"), QStringLiteral("ideell")},
         {QStringLiteral("Vermoegensverwaltung"), QStringLiteral("vermoegensverwaltung")},
         {QStringLiteral("Zweckbetrieb"), QStringLiteral("zweckbetrieb")},
         {QStringLiteral("Wirtschaftl. Geschaeftsbetrieb"), QStringLiteral("wirtschaftlich")}},
        wert_lesen(conn_, QStringLiteral("euer_standard_sphaere"), QString()));
    form->addRow(QStringLiteral("EUeR: Sphaere fuer Buchungen ohne Kategorie"), sphaere_);

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("freistellung_status"));
    status_->setTextFormat(Qt::PlainText);  // it quotes stored texts as they are
    status_->setWordWrap(true);
    // A long list of reasons wraps within the width the page has instead of widening it.
    QSizePolicy breite = status_->sizePolicy();
    breite.setHorizontalPolicy(QSizePolicy::Ignored);
    status_->setSizePolicy(breite);
    form->addRow(QStringLiteral("Status"), status_);
    // Needs status_ to exist, so it runs after the label is created; it judges the stored data,
    // not what the fields show.
    status_aktualisieren();

    // The date widgets are registered through eingabe(), because feldtext and feld_setzen cannot
    // handle the surrounding DatumFeld.
    gruppe_anlegen(QStringLiteral("Gemeinnuetzigkeit"),
                   {freistellung_art_, steuerzweck_, freistellung_datum_->eingabe(),
                    veranlagungszeitraum_, p60a_datum_->eingabe(), beitraege_abziehbar_, sphaere_},
                   &TabEinstellungen::freistellung_speichern, QStringLiteral("Gemeinnuetzigkeit"),
                   [this] { return freistellung_bestaetigung(); });
    const std::size_t index = gruppen_.size() - 1;
    bei_klick(knopf_rechts(form, QStringLiteral("Gemeinnuetzigkeits-Angaben speichern")), this,
              [this, index] { gruppe_speichern(gruppen_[index]); });
    platz_freistellung_->addWidget(gruppe);
}

// Registers widgets that already show their stored values. `speichern` must report a refusal
// itself and return false; `bestaetigung` is a function rather than a text, so that it can be
// worked out after the save.
void TabEinstellungen::gruppe_anlegen(const QString& name, std::vector<QWidget*> felder,
                                      bool (TabEinstellungen::*speichern)(), const QString& titel,
                                      std::function<QString()> bestaetigung) {
    // The snapshot has to be taken before `felder` is moved into the group in the next statement.
    QStringList gespeichert = feldtexte(felder);
    gruppen_.push_back({name, std::move(felder), std::move(gespeichert), speichern, titel,
                        std::move(bestaetigung)});
}

// The snapshot is renewed after saving, not before, because a save may rewrite fields, as the one
// for Gemeinnuetzigkeit does with its dates. On a refusal the old snapshot stays and the group
// still counts as changed.
void TabEinstellungen::gruppe_speichern(Gruppe& gruppe) {
    if (!(this->*gruppe.speichern)()) return;
    gruppe.gespeichert = feldtexte(gruppe.felder);
    Meldung::information(this, gruppe.titel, gruppe.bestaetigung());
}

// Compares texts, not meaning: " 5" against a saved "5" counts as changed, while typing something
// and then restoring the old text does not.
QStringList TabEinstellungen::geaenderte_gruppen() const {
    QStringList namen;
    for (const Gruppe& g : gruppen_)
        if (feldtexte(g.felder) != g.gespeichert) namen << g.name;
    return namen;
}

// Returns true when the page may be left: nothing was changed, the changes were all saved, or they
// were discarded. On false the caller must keep the page open.
bool TabEinstellungen::verlassen_erlaubt() {
    const QStringList geaendert = geaenderte_gruppen();
    if (geaendert.isEmpty()) return true;
    const auto antwort = Meldung::frage(
        this, TITEL,
        QStringLiteral("Es gibt ungespeicherte Aenderungen in: %1.\n\nJetzt speichern?")
            .arg(geaendert.join(QStringLiteral(", "))),
        {.knoepfe = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         .standard = QMessageBox::Yes,
         .abbruch = QMessageBox::Cancel,
         .beschriftungen = {{QMessageBox::Yes, QStringLiteral("Ja")},
                            {QMessageBox::No, QStringLiteral("Nein")},
                            {QMessageBox::Cancel, QStringLiteral("Abbrechen")}}});
    // Cancel and any other way of closing the question count as staying, so nothing is saved or
    // discarded by accident.
    if (antwort != QMessageBox::Yes && antwort != QMessageBox::No) return false;
    for (Gruppe& g : gruppen_) {
        // Groups are matched by name against the list taken before the question, so each group
        // needs a name of its own.
        if (!geaendert.contains(g.name)) continue;
        if (antwort == QMessageBox::No) {
            // Discarding puts the last saved texts back by position, which makes the group equal
            // to its snapshot again.
            for (std::size_t i = 0; i < g.felder.size(); ++i)
                feld_setzen(g.felder[i], g.gespeichert[qsizetype(i)]);
        } else {
            // A refused entry is shown by the group's own save; the user stays to correct it.
            if (!(this->*g.speichern)()) return false;
            // Done per group, so if a later group is refused, those before it stay saved and are
            // not asked about again. This path skips gruppe_speichern and therefore its
            // confirmation message.
            g.gespeichert = feldtexte(g.felder);
        }
    }
    return true;
}

// Writes every column of the group on each save, changed or not. Text is trimmed, and a field of
// blanks only is stored as absent instead of as empty text.
bool TabEinstellungen::stammdaten_speichern() {
    StammdatenFelder felder;
    for (const auto& [name, feld] : stammdaten_) {
        const QString text = feld->text().trimmed();
        felder.emplace_back(name, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    }
    // The kolmbar:: prefix is needed: without it the name would find this member function, which
    // hides the free one.
    const bool ok =
        mit_meldung(this, EINGABEFEHLER, [&] { kolmbar::stammdaten_speichern(conn_, felder); });
    // Name, address, tax office and tax number are prerequisites of a receipt as well.
    status_aktualisieren();
    // Sent only after a successful write, so listeners that read the record find the new values.
    if (ok) emit stammdaten_gespeichert();
    return ok;
}

// Refused input is an "Eingabefehler"; a failing write is shown under the page's title.
bool TabEinstellungen::eingaben_speichern(const std::function<void()>& aktion) {
    // The first matching handler wins, so the narrower UngueltigerWert has to stand before Fehler;
    // otherwise a typing mistake could appear as a failed write.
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

bool TabEinstellungen::fristen_speichern() {
    // The fields stand in the order the settings are stored.
    const FristenEingabe eingabe{fristen_[0].second->text(), fristen_[1].second->text(),
                                 fristen_[2].second->text()};
    return eingaben_speichern([&] { kolmbar::fristen_speichern(conn_, eingabe); });
}

// The tolerance goes on as typed text, so a refusal of it comes from the called function and
// reaches the user through eingaben_speichern.
bool TabEinstellungen::format_speichern() {
    return eingaben_speichern(
        [&] { kolmbar::format_speichern(conn_, pain_version_->currentText(), toleranz_->text()); });
}

// The master data and the settings of the group land together: a receipt must never combine a new
// notice date with an old assessment period.
bool TabEinstellungen::freistellung_speichern() {
    // Declared outside the lambda because the converted dates are needed again below to refresh
    // the fields.
    std::optional<QString> bescheid, feststellung;
    const bool ok = eingaben_speichern([&] {
        // Both dates are converted before the transaction starts, so a mistyped one stops the save
        // while nothing has been written. "1.2.2024" becomes 2024-02-01, an empty field becomes
        // absent.
        bescheid = datum_nach_iso(freistellung_datum_->eingabe()->text());
        feststellung = datum_nach_iso(p60a_datum_->eingabe()->text());
        // This group does not supply the association's name, so it can only add to an existing
        // record and asks for the master data first.
        if (!kolmbar::stammdaten_lesen(conn_))
            throw UngueltigerWert(
                QStringLiteral("Bitte zuerst die Vereins-Stammdaten (Vereinsname) speichern."));
        const QString zweck = steuerzweck_->text().trimmed();
        // Every write of the group lies between here and commit(). If one throws, commit() is not
        // reached and the error goes to eingaben_speichern.
        Transaktion t(conn_);
        kolmbar::stammdaten_speichern(
            conn_, {{QStringLiteral("steuerzweck"),
                     zweck.isEmpty() ? std::nullopt : std::optional<QString>(zweck)},
                    {QStringLiteral("freistellung_datum"), bescheid}});
        // Settings hold text, so an absent § 60a date is stored as empty text; iso_nach_deutsch
        // turns that back into an empty field. The combos contribute their data, not their labels.
        const std::pair<QString, QString> werte[] = {
            {QStringLiteral("freistellung_art"), freistellung_art_->currentData().toString()},
            {QStringLiteral("p60a_datum"), feststellung.value_or(QString())},
            {QStringLiteral("freistellung_veranlagungszeitraum"),
             veranlagungszeitraum_->text().trimmed()},
            {QStringLiteral("mitgliedsbeitraege_abziehbar"),
             beitraege_abziehbar_->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
            {QStringLiteral("euer_standard_sphaere"), sphaere_->currentData().toString()},
        };
        for (const auto& [schluessel, wert] : werte) wert_setzen(conn_, schluessel, wert);
        t.commit();
    });
    // Leaves before the fields are rewritten, so after a refusal the user finds their own input to
    // correct.
    if (!ok) return false;
    // The dates as they are stored, in the form the page shows them when it is built again.
    freistellung_datum_->eingabe()->setText(iso_nach_deutsch(bescheid));
    // A typed "1.2.2024" now reads "01.02.2024". The caller takes its snapshot afterwards, so this
    // rewriting does not make the group look changed.
    p60a_datum_->eingabe()->setText(iso_nach_deutsch(feststellung));
    status_aktualisieren();
    return true;
}

// Must run after the save, since the check reads the database and not the check box.
// gruppe_speichern calls it in that order.
QString TabEinstellungen::freistellung_bestaetigung() {
    QString text = QStringLiteral("Angaben gespeichert.");
    if (beitraege_abziehbar_->isChecked()) {
        // The setting stays as chosen; the treasurer decides with the reason in front of them.
        const spenden::BeitragsPruefung pruefung = spenden::mitgliedsbeitraege_pruefen(conn_);
        // The reason is added in two cases: the setting is not allowed, or it is allowed with a
        // warning. Otherwise the plain confirmation stands alone.
        if (!pruefung.erlaubt || pruefung.warnung)
            text += QStringLiteral("\n\nHinweis: ") + pruefung.grund;
    }
    return text;
}

// Shows whether receipts can be issued according to the stored data. An error while finding out is
// shown in the label itself, not in a message box, so building the page is not interrupted.
void TabEinstellungen::status_aktualisieren() {
    QString text, farbe;
    try {
        const spenden::BestaetigungStatus status = spenden::bestaetigung_status(conn_);
        text = status.text;
        // Open reasons outrank an approaching end: with both present the text is red (#b00).
        // Orange (#c70) means no reasons but ending soon, green (#2a7) neither.
        farbe = !status.gruende.isEmpty() ? QStringLiteral("#b00")
                : status.endet_bald       ? QStringLiteral("#c70")
                                          : QStringLiteral("#2a7");
    } catch (const Fehler& e) {
        text = e.nachricht();
        farbe = QStringLiteral("#b00");
    }
    status_->setText(text);
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(farbe));
}

// Export and backup only read the database; a failure (folder not writable, disk full) is shown
// instead of ending the action silently on the error output.
void TabEinstellungen::csv_vollexport() {
    const QString ordner = ordner_waehlen(QStringLiteral("Zielordner fuer CSV-Export"));
    if (ordner.isEmpty()) return;
    QStringList pfade;
    // `pfade` is filled inside the lambda and is only used once mit_meldung has reported success,
    // so the count never describes an export that failed.
    if (!mit_meldung(
            this, QStringLiteral("Export"), [&] { pfade = csv_export(conn_, ordner); }, KRITISCH))
        return;
    Meldung::information(this, QStringLiteral("Export"),
                         QStringLiteral("%1 CSV-Dateien exportiert nach:\n%2")
                             .arg(QString::number(pfade.size()), ordner));
}

void TabEinstellungen::json_vollexport() {
    // The ISO order of the date makes exports sort by day in a folder listing, as in
    // kolmbar_export_2024-02-01.json.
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
    // Names the path returned by json_export instead of the chosen one, so the message tells where
    // the data was written.
    Meldung::information(this, QStringLiteral("Export"),
                         QStringLiteral("JSON-Export gespeichert: %1").arg(geschrieben));
}

// The passphrase is asked first, so the suggested name can say whether the file is protected.
void TabEinstellungen::datenbank_backup() {
    BackupDialog dialog(this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
    // Decides everything below: with a passphrase the encrypted writer, suffix and message are
    // used, without one the plain variants.
    const std::optional<QString> passphrase = dialog.passphrase();
    // The clock is read once, so date and time in the name belong to the same moment even around
    // midnight; 1 February 2024 at 09:05 gives 2024-02-01_0905.
    const QDateTime jetzt = QDateTime::currentDateTime();
    const QString stempel = jetzt.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('_') +
                            jetzt.toString(QStringLiteral("HHmm"));
    // The plain variant carries "unverschluesselt" in its name, so the file still shows its state
    // after it has been copied elsewhere.
    const QString pfad =
        passphrase
            ? speichern_unter(QStringLiteral("Datenbank-Backup speichern"),
                              QStringLiteral("verein_backup_%1.kolmbar-sicherung").arg(stempel),
                              QStringLiteral("Verschluesselte Sicherung (*.kolmbar-sicherung)"))
            : speichern_unter(QStringLiteral("Datenbank-Backup speichern"),
                              QStringLiteral("verein_backup_%1_unverschluesselt.db").arg(stempel),
                              QStringLiteral("SQLite-Datenbank, unverschluesselt (*.db)"));
    if (pfad.isEmpty()) return;
    QString geschrieben;
    if (!mit_meldung(
            this, QStringLiteral("Backup"),
            [&] {
                // Both functions return the path written, which the message below shows.
                geschrieben = passphrase ? backup_verschluesselt(conn_, pfad, *passphrase)
                                         : backup(conn_, pfad);
            },
            KRITISCH))
        return;
    Meldung::information(
        this, QStringLiteral("Backup"),
        passphrase ? QStringLiteral("Verschluesseltes Backup gespeichert: %1").arg(geschrieben)
                   : QStringLiteral("Unverschluesseltes Backup gespeichert: %1\nJeder, der diese "
                                    "Datei erhaelt, kann alle Daten darin lesen.")
                         .arg(geschrieben));
}

// The backup is checked before anything is asked; only a file that passes every check is offered
// for replacing the database. An encrypted one is first decrypted beside the database and checked
// whole; the decrypted copy goes when this ends.
void TabEinstellungen::sicherung_wiederherstellen() {
    const QString titel = QStringLiteral("Sicherung wiederherstellen");
    const QString pfad =
        oeffnen_waehlen(QStringLiteral("Sicherung waehlen"),
                        QStringLiteral("Sicherung (*.kolmbar-sicherung *.db);;Alle Dateien (*)"));
    if (pfad.isEmpty()) return;
    // Must be declared before `sicherung`: locals are destroyed in reverse order, so the
    // connection to the decrypted copy closes before the copy itself is removed.
    std::optional<EntschluesselteSicherung> klartext;
    // Two paths are kept apart from here on: `lesen` is the file that is opened, `pfad` the one
    // the user chose. For an unencrypted backup they are the same.
    QString lesen = pfad;
    // Decided by a check on the chosen file, not by which of the two file patterns it matched in
    // the dialog.
    if (sicherung_verschluesselt(pfad)) {
        PassphraseDialog dialog(pfad, this);
        if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
        if (!mit_meldung(
                this, titel,
                [&] {
                    // If decrypting throws, `klartext` stays empty and the action ends before the
                    // database is touched; another try starts with choosing the file again.
                    klartext.emplace(conn_, pfad, dialog.passphrase());
                    lesen = klartext->pfad();
                },
                KRITISCH))
            return;
    }
    // Holds the checked backup open across the question below, so sicherung_einspielen works on
    // the very connection that passed the checks.
    std::unique_ptr<Verbindung> sicherung;
    if (!mit_meldung(
            this, titel, [&] { sicherung = kasse::sicherung_pruefen(conn_, lesen, pfad); },
            KRITISCH))
        return;
    // No is given both as the default and as the cancel answer, so replacing the database takes a
    // deliberate click on the button labelled "Wiederherstellen". Up to this point nothing in the
    // current database has been replaced.
    if (Meldung::frage(
            this, titel,
            QStringLiteral("Die Datenbank wird durch die Sicherung\n%1\nersetzt. Alles, was seit "
                           "dieser Sicherung eingegeben wurde, geht verloren. Der jetzige Stand "
                           "wird vorher als Kopie neben der Datenbank abgelegt.\n\nJetzt "
                           "wiederherstellen?")
                .arg(QDir::toNativeSeparators(pfad)),
            {.standard = QMessageBox::No,
             .abbruch = QMessageBox::No,
             .symbol = QMessageBox::Warning,
             .beschriftungen = {{QMessageBox::Yes, QStringLiteral("Wiederherstellen")},
                                {QMessageBox::No, QStringLiteral("Abbrechen")}}}) !=
        QMessageBox::Yes)
        return;
    QString kopie;
    // On failure the method returns without the signal, so listeners do not reload for a
    // replacement that did not go through.
    if (!mit_meldung(
            this, titel, [&] { kopie = sicherung_einspielen(conn_, *sicherung, pfad); }, KRITISCH))
        return;
    Meldung::information(
        this, titel,
        QStringLiteral("Die Sicherung ist eingespielt. Der vorige Stand liegt in:\n%1")
            .arg(QDir::toNativeSeparators(kopie)));
    // Sent last, after the message with the location of the old state was closed. From here on,
    // values this page loaded earlier may no longer match the database.
    emit datenbank_ersetzt();
}

}  // namespace kolmbar::gui

#include "kolmbar/gui/sepa/tab_beitraege.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/sepa/dialog_einzug.h"
#include "kolmbar/gui/sepa/dialog_klasse.h"
#include "kolmbar/gui/sepa/dialog_laeufe.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/sepa_auswahl.h"
#include "kolmbar/sepa/vorabankuendigung.h"

#include <QDate>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <set>

namespace kolmbar::gui {

namespace {

const QString SPALTEN[] = {"Mitglied", "Zeitraum", "Faellig", "Betrag", "Bezahlt", "Status"};
constexpr int SPALTEN_ANZAHL = int(std::size(SPALTEN));

const QString ORDNER_TITEL = QStringLiteral("Ordner fuer Vorabankuendigungen waehlen");
const QString VORAB_TITEL = QStringLiteral("Vorabankuendigung");
const QString SOFORT = QStringLiteral("Bitte SOFORT zustellen - KEIN automatischer Versand.");

// The first `max` texts, one per line, under a heading after an empty line.
QString liste_anhaengen(const QString& kopf, const QStringList& zeilen, int max) {
    if (zeilen.isEmpty()) return {};
    return QStringLiteral("\n\n") + kopf + '\n' + zeilen.mid(0, max).join('\n');
}

QString erster_termin(const std::vector<vorabankuendigung::Vorabankuendigung>& erg) {
    return erg.empty() ? QStringLiteral("-") : erg.front().faellig_am;
}

}  // namespace

void OffenePostenModell::setzen(std::vector<Posten> posten) {
    beginResetModel();
    posten_ = std::move(posten);
    endResetModel();
}

int OffenePostenModell::rowCount(const QModelIndex& eltern) const {
    return eltern.isValid() ? 0 : int(posten_.size());
}

int OffenePostenModell::columnCount(const QModelIndex& eltern) const {
    return eltern.isValid() ? 0 : SPALTEN_ANZAHL;
}

QVariant OffenePostenModell::data(const QModelIndex& index, int rolle) const {
    if (!index.isValid()) return {};
    if (rolle == Qt::TextAlignmentRole && (index.column() == 3 || index.column() == 4))
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    if (rolle != Qt::DisplayRole) return {};
    const Posten& p = posten_[size_t(index.row())];
    switch (index.column()) {
        case 0:
            return p.mitglied;
        case 1:
            return p.zeitraum;
        case 2:
            return p.faellig;
        case 3:
            return tab_eur(p.betrag_cent);
        case 4:
            return tab_eur(p.bezahlt_cent);
        case 5:
            return p.status;
        default:
            return {};
    }
}

QVariant OffenePostenModell::headerData(int abschnitt, Qt::Orientation richtung, int rolle) const {
    if (rolle != Qt::DisplayRole || richtung != Qt::Horizontal || abschnitt < 0 ||
        abschnitt >= SPALTEN_ANZAHL)
        return QAbstractTableModel::headerData(abschnitt, richtung, rolle);
    return SPALTEN[abschnitt];
}

TabBeitraege::TabBeitraege(Verbindung& conn, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      tabelle_(new QTableView(this)),
      modell_(new OffenePostenModell(this)),
      zusammenfassung_(new QLabel(this)) {
    ordner_waehlen = [this](const QString& titel) {
        return QFileDialog::getExistingDirectory(this, titel);
    };
    datei_waehlen = [this](const QString& titel, const QString& vorschlag, const QString& filter) {
        return QFileDialog::getSaveFileName(this, titel, vorschlag, filter);
    };

    auto* knoepfe = new QHBoxLayout;
    auto knopf = [&](const QString& text, void (TabBeitraege::*aktion)()) {
        auto* k = new QPushButton(text, this);
        // The six buttons side by side are wider than an 800 px screen; there they may shrink
        // (their tooltip keeps the text) instead of pushing the window off the screen.
        k->setMinimumWidth(40);
        k->setToolTip(text);
        connect(k, &QPushButton::clicked, this, aktion);
        knoepfe->addWidget(k);
    };
    knopf(QStringLiteral("Neue Beitragsklasse"), &TabBeitraege::klasse_anlegen);
    knopf(QStringLiteral("Beitragslauf (Jahr)"), &TabBeitraege::beitragslauf);
    knopf(QStringLiteral("Vorabankuendigungen (PDF)"), &TabBeitraege::vorabankuendigungen);
    knopf(QStringLiteral("SEPA pain.008 erzeugen"), &TabBeitraege::sepa_export);
    knopf(QStringLiteral("SEPA-Laeufe ..."), &TabBeitraege::laeufe);
    knopf(QStringLiteral("Aktualisieren"), &TabBeitraege::aktualisieren);
    knoepfe->addStretch(1);

    tabelle_->setModel(modell_);
    tabelle_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabelle_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabelle_->setAlternatingRowColors(true);
    tabelle_->setWordWrap(false);
    tabelle_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tabelle_->verticalHeader()->hide();
    // Fixed row heights: a year of monthly claims stays fast to show.
    tabelle_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tabelle_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(knoepfe);
    layout->addWidget(
        new QLabel(QStringLiteral("Offene Posten (Sollstellungen offen/teilbezahlt):"), this));
    layout->addWidget(tabelle_, 1);
    layout->addWidget(zusammenfassung_);

    aktualisieren();
}

void TabBeitraege::aktualisieren() {
    std::vector<OffenePostenModell::Posten> posten;
    Cent offen = 0;
    for (const Zeile& z : beitraege::offene_posten(conn_)) {
        OffenePostenModell::Posten p{
            .mitglied = QStringLiteral("%1, %2 (%3)")
                            .arg(z.text("nachname"), z.text("vorname"), z.text("mitgliedsnummer")),
            .zeitraum = z.text("zeitraum_von") + QStringLiteral(" - ") + z.text("zeitraum_bis"),
            .faellig = z.text("faellig_am"),
            .betrag_cent = z.zahl("betrag_cent"),
            .bezahlt_cent = z.zahl("bezahlt_cent"),
            .status = z.text("status"),
        };
        offen += p.betrag_cent - p.bezahlt_cent;
        posten.push_back(std::move(p));
    }
    zusammenfassung_->setText(QStringLiteral("%1 offene Posten, offener Gesamtbetrag: %2")
                                  .arg(posten.size())
                                  .arg(tab_eur(offen)));
    modell_->setzen(std::move(posten));
}

void TabBeitraege::klasse_anlegen() {
    KlasseDialog dialog(conn_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    QMessageBox::information(this, QStringLiteral("Beitragsklasse"),
                             QStringLiteral("Beitragsklasse angelegt."));
}

void TabBeitraege::beitragslauf() {
    bool ok = false;
    const int jahr = QInputDialog::getInt(this, QStringLiteral("Beitragslauf"),
                                          QStringLiteral("Sollstellungen erzeugen fuer Jahr:"),
                                          QDate::currentDate().year(), 2000, 2100, 1, &ok);
    if (!ok) return;
    QStringList warnungen;
    const int neu = beitraege::beitragslauf(conn_, {.jahr = jahr, .warnungen = &warnungen});
    QString text = QStringLiteral(
                       "%1 neue Sollstellung(en) erzeugt.\n(Bereits vorhandene Perioden wurden "
                       "uebersprungen - kein Doppellauf.)")
                       .arg(neu);
    text += liste_anhaengen(QStringLiteral("Hinweise:"), warnungen, 10);
    QMessageBox::information(this, QStringLiteral("Beitragslauf"), text);
    aktualisieren();
}

void TabBeitraege::vorabankuendigungen() {
    EinzugDialog dialog(conn_, QStringLiteral("Vorabankuendigungen erzeugen"), this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString ordner = ordner_waehlen(ORDNER_TITEL);
    if (ordner.isEmpty()) return;
    std::vector<vorabankuendigung::Vorabankuendigung> erg;
    try {
        erg = vorabankuendigung::vorabankuendigungen_erzeugen(
            conn_, ordner,
            {.ausfuehrung_am = dialog.wunschtermin(), .stichtag = dialog.stichtag()});
    } catch (const Fehler& e) {
        QMessageBox::warning(this, VORAB_TITEL, e.nachricht());
        return;
    }
    QMessageBox::information(
        this, VORAB_TITEL,
        QStringLiteral("%1 Vorabankuendigung(en) in %2 erzeugt.\nAngekuendigter Einzugstermin: %3 "
                       "- der SEPA-Export "
                       "verwendet genau diesen Termin.\n")
                .arg(erg.size())
                .arg(ordner, erster_termin(erg)) +
            SOFORT);
    aktualisieren();
}

void TabBeitraege::sepa_export() {
    EinzugDialog dialog(conn_, QStringLiteral("SEPA-Lastschrift erzeugen"), this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QString stichtag = dialog.stichtag();
    const QString pfad = datei_waehlen(QStringLiteral("pain.008-Datei speichern"),
                                       QStringLiteral("pain008_%1.xml").arg(heute_iso()),
                                       QStringLiteral("SEPA-XML (*.xml)"));
    if (pfad.isEmpty()) return;

    QString modus = sepa::NICHT_ANGEKUENDIGT_AUSSCHLIESSEN;
    std::vector<sepa::Einzugsposten> nicht;
    try {
        nicht = sepa::nicht_angekuendigte_posten(conn_, stichtag);
    } catch (const Fehler&) {
        // The question is a courtesy; the export itself still enforces the pre-notification.
    }
    if (!nicht.empty()) {
        QStringList zeilen;
        for (size_t i = 0; i < nicht.size() && i < 10; ++i)
            zeilen << QStringLiteral("- %1 %2: %3")
                          .arg(nicht[i].vorname, nicht[i].nachname, tab_eur(nicht[i].rest_cent));
        QMessageBox box(
            QMessageBox::Warning, QStringLiteral("Nicht angekuendigte Posten"),
            QStringLiteral(
                "%1 Posten stehen NICHT in der letzten Vorabankuendigung (spaeter entstanden "
                "oder hoeherer Betrag):\n")
                    .arg(nicht.size()) +
                zeilen.join('\n') +
                QStringLiteral("\n\nEmpfohlen: ausschliessen und fuer diese Posten eine neue "
                               "Vorabankuendigung erzeugen (Frist beachten)."),
            QMessageBox::NoButton, this);
        auto* ausschliessen =
            box.addButton(QStringLiteral("Ausschliessen (empfohlen)"), QMessageBox::AcceptRole);
        auto* einschliessen =
            box.addButton(QStringLiteral("Einschliessen - anderweitig angekuendigt"),
                          QMessageBox::DestructiveRole);
        auto* abbrechen = box.addButton(QStringLiteral("Abbrechen"), QMessageBox::RejectRole);
        box.setDefaultButton(ausschliessen);
        box.setEscapeButton(abbrechen);
        box.exec();
        if (box.clickedButton() == einschliessen)
            modus = sepa::NICHT_ANGEKUENDIGT_EINSCHLIESSEN;
        else if (box.clickedButton() != ausschliessen)
            return;
    }
    const bool ausschliessen = modus == sepa::NICHT_ANGEKUENDIGT_AUSSCHLIESSEN;

    sepa::Pain008Ergebnis erg;
    try {
        erg = sepa::pain008_erzeugen(conn_, pfad,
                                     {.ausfuehrung_am = dialog.wunschtermin(),
                                      .stichtag = stichtag,
                                      .nicht_angekuendigte = modus});
    } catch (const Fehler& e) {
        QMessageBox::warning(this, QStringLiteral("SEPA-Export nicht moeglich"), e.nachricht());
        const bool fachlich =
            dynamic_cast<const SepaFehler*>(&e) || dynamic_cast<const UngueltigerWert*>(&e);
        if (fachlich && !nicht.empty() && ausschliessen)
            _neue_ankuendigung_anbieten(int(nicht.size()), stichtag);
        return;
    }

    std::set<QString> termine;
    for (const auto& [sequenz, tag] : erg.faelligkeiten) termine.insert(tag);
    QStringList uebersprungen;
    for (const auto& u : erg.uebersprungen)
        uebersprungen << QStringLiteral("- %1: %2").arg(u.name, u.grund);
    QString text = QStringLiteral(
                       "Datei erzeugt: %1\nTransaktionen: %2\nSumme: %3\nEinzugstermin(e): %4\n\n"
                       "Datei jetzt im Online-Banking als SEPA-Sammellastschrift hochladen. Nach "
                       "erfolgreichem Einzug "
                       "den Lauf unter 'SEPA-Laeufe ...' verbuchen (oder per Kontoabgleich).")
                       .arg(erg.datei)
                       .arg(erg.anzahl)
                       .arg(tab_eur(erg.summe_cent),
                            QStringList(termine.begin(), termine.end()).join(QStringLiteral(", ")));
    text += liste_anhaengen(QStringLiteral("Uebersprungen:"), uebersprungen, 10);
    text += liste_anhaengen(QStringLiteral("Hinweise:"), erg.warnungen, 8);
    QMessageBox::information(this, QStringLiteral("SEPA-Export"), text);

    if (ausschliessen && !erg.nicht_angekuendigt.empty())
        _neue_ankuendigung_anbieten(int(erg.nicht_angekuendigt.size()), stichtag);
    aktualisieren();
}

void TabBeitraege::_neue_ankuendigung_anbieten(int anzahl, const QString& stichtag) {
    const auto antwort = QMessageBox::question(
        this, QStringLiteral("Neue Vorabankuendigung"),
        QStringLiteral(
            "%1 nicht angekuendigte(r) Posten wurde(n) NICHT eingezogen.\nJetzt eine neue "
            "Vorabankuendigung fuer diese Posten erzeugen? (Der Einzug ist dann fruehestens nach "
            "Ablauf "
            "der Frist moeglich.)")
            .arg(anzahl));
    if (antwort != QMessageBox::Yes) return;
    const QString ordner = ordner_waehlen(ORDNER_TITEL);
    if (ordner.isEmpty()) return;
    try {
        const auto erg =
            vorabankuendigung::vorabankuendigungen_erzeugen(conn_, ordner, {.stichtag = stichtag});
        QMessageBox::information(
            this, VORAB_TITEL,
            QStringLiteral("%1 Vorabankuendigung(en) in %2 erzeugt, Einzugstermin %3.\n")
                    .arg(erg.size())
                    .arg(ordner, erster_termin(erg)) +
                SOFORT);
    } catch (const Fehler& e) {
        QMessageBox::warning(this, VORAB_TITEL, e.nachricht());
    }
}

void TabBeitraege::laeufe() {
    LaeufeDialog dialog(conn_, this);
    dialog.exec();
    aktualisieren();
}

}  // namespace kolmbar::gui

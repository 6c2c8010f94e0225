#include "kolmbar/gui/kasse/tab_kasse.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/formate/pdf.h"
#include "kolmbar/kasse/pdf_kasse.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <climits>

namespace kolmbar::gui {

namespace {

const QStringList SPALTEN = {"Beleg", "Datum",    "Text",    "Kategorie",
                             "USt %", "Einnahme", "Ausgabe", "Saldo"};
const QString EINGABEFEHLER = QStringLiteral("Eingabefehler");

QString liste(const std::vector<std::int64_t>& zahlen) {
    QStringList teile;
    for (std::int64_t z : zahlen) teile << QString::number(z);
    return '[' + teile.join(QStringLiteral(", ")) + ']';
}

}  // namespace

// ---------------------------------------------------------------- JournalModell

void JournalModell::setzen(std::vector<kasse::JournalEintrag> eintraege) {
    beginResetModel();
    eintraege_ = std::move(eintraege);
    endResetModel();
}

int JournalModell::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(eintraege_.size());
}

int JournalModell::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(SPALTEN.size());
}

QVariant JournalModell::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= eintraege_.size()) return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() >= 4 ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    const kasse::JournalEintrag& e = eintraege_[size_t(index.row())];
    // The equal columns cut long booking texts; the whole text shows on hovering.
    if (role == Qt::ToolTipRole && index.column() == 2) return e.buchungstext;
    if (role != Qt::DisplayRole) return {};
    const bool einnahme = e.richtung == QLatin1String("einnahme");
    switch (index.column()) {
        case 0:
            return QString::number(e.belegnr);
        case 1:
            return e.datum;
        case 2:
            return e.buchungstext;
        case 3:
            return e.kategorie_name.value_or(QStringLiteral("-"));
        case 4:
            return kasse::ust_satz_text(e.ust_satz_prozent);
        case 5:
            return einnahme ? tab_eur(e.betrag_cent) : QString();
        case 6:
            return einnahme ? QString() : tab_eur(e.betrag_cent);
        case 7:
            return tab_eur(e.saldo_cent);
        default:
            return {};
    }
}

QVariant JournalModell::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < SPALTEN.size())
        return SPALTEN[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---------------------------------------------------------------- BuchungDialog

BuchungDialog::BuchungDialog(Verbindung& conn, QWidget* parent)
    : QDialog(parent),
      conn_(conn),
      datum_(new QLineEdit(heute_iso())),
      text_(new QLineEdit),
      betrag_(new QLineEdit),
      richtung_(new QComboBox),
      konto_(new QComboBox),
      kategorie_(new QComboBox),
      ust_(new QComboBox) {
    setWindowTitle(QStringLiteral("Neue Buchung"));
    betrag_->setPlaceholderText(QStringLiteral("z.B. 25,00"));
    richtung_->addItems({"einnahme", "ausgabe"});
    konto_->addItems({"kasse", "bank"});
    kategorie_->addItems(kasse::kategorien(conn_));
    ust_->addItems({"0", "7", "19"});

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Datum (JJJJ-MM-TT) *"), datum_);
    form->addRow(QStringLiteral("Buchungstext *"), text_);
    form->addRow(QStringLiteral("Betrag (EUR) *"), betrag_);
    form->addRow(QStringLiteral("Richtung"), richtung_);
    form->addRow(QStringLiteral("Konto"), konto_);
    form->addRow(QStringLiteral("Kategorie"), kategorie_);
    form->addRow(QStringLiteral("USt-Satz (%)"), ust_);
    auto* hinweis = new QLabel(QStringLiteral(
        "Hinweis GoBD: Buchungen sind unveraenderlich - Korrekturen nur per Storno."));
    hinweis->setWordWrap(true);
    form->addRow(hinweis);
    auto* knoepfe = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = knoepfe->button(QDialogButtonBox::Ok);
    form->addRow(knoepfe);
    connect(knoepfe, &QDialogButtonBox::accepted, this, &BuchungDialog::accept);
    connect(knoepfe, &QDialogButtonBox::rejected, this, &BuchungDialog::reject);
    resize(440, sizeHint().height());
}

void BuchungDialog::accept() {
    try {
        std::optional<Cent> cent = betrag_eingabe(betrag_->text());
        if (!cent)
            throw UngueltigerWert(QStringLiteral("Betrag ist keine gueltige Zahl: '%1'")
                                      .arg(betrag_->text().trimmed()));
        std::optional<QString> kategorie;
        if (kategorie_->currentIndex() >= 0) kategorie = kategorie_->currentText();
        belegnr_ = kasse::buchen(conn_, datum_->text().trimmed(), text_->text().trimmed(), *cent,
                                 richtung_->currentText(),
                                 {.konto = konto_->currentText(),
                                  .kategorie = kategorie,
                                  .ust_satz_prozent = ust_->currentText().toDouble()});
    } catch (const Fehler& e) {
        QMessageBox::warning(this, EINGABEFEHLER, e.nachricht());
        return;
    }
    QDialog::accept();
}

// ---------------------------------------------------------------- TabKasse

TabKasse::TabKasse(Verbindung& conn, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      modell_(new JournalModell(this)),
      tabelle_(new QTableView),
      saldo_(new QLabel) {
    speichern_unter = [this](const QString& titel, const QString& vorschlag,
                             const QString& filter) {
        return QFileDialog::getSaveFileName(this, titel, QDir(QDir::homePath()).filePath(vorschlag),
                                            filter);
    };
    belegnr_abfragen = [this]() -> std::optional<int> {
        bool ok = false;
        int n = QInputDialog::getInt(this, QStringLiteral("Storno"),
                                     QStringLiteral("Belegnummer der zu stornierenden Buchung:"), 1,
                                     1, INT_MAX, 1, &ok);
        return ok ? std::optional<int>(n) : std::nullopt;
    };

    auto* knoepfe = new QHBoxLayout;
    const std::pair<QString, void (TabKasse::*)()> aktionen[] = {
        {QStringLiteral("Neue Buchung"), &TabKasse::neue_buchung},
        {QStringLiteral("Storno"), &TabKasse::storno},
        {QStringLiteral("PDF-Export"), &TabKasse::pdf_export},
        {QStringLiteral("Hash-Kette pruefen"), &TabKasse::kette_pruefen},
        {QStringLiteral("Aktualisieren"), &TabKasse::aktualisieren},
    };
    for (const auto& [text, aktion] : aktionen) {
        auto* knopf = new QPushButton(text);
        connect(knopf, &QPushButton::clicked, this, aktion);
        knoepfe->addWidget(knopf);
    }
    knoepfe->addStretch(1);

    tabelle_->setModel(modell_);
    tabelle_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabelle_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabelle_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tabelle_->verticalHeader()->hide();
    // One line per booking at a fixed height: the view never measures the rows of a long book.
    tabelle_->setWordWrap(false);
    tabelle_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tabelle_->verticalHeader()->setDefaultSectionSize(tabelle_->fontMetrics().height() + 8);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(knoepfe);
    layout->addWidget(tabelle_, 1);
    layout->addWidget(saldo_);

    aktualisieren();
}

QPushButton* TabKasse::knopf(const QString& text) const {
    for (QPushButton* k : findChildren<QPushButton*>())
        if (k->text() == text) return k;
    return nullptr;
}

void TabKasse::aktualisieren() {
    modell_->setzen(kasse::journal(conn_));
    saldo_->setText(QStringLiteral("Aktueller Gesamtsaldo: %1 (Kasse: %2, Bank: %3)")
                        .arg(tab_eur(kasse::saldo(conn_)),
                             tab_eur(kasse::saldo(conn_, QStringLiteral("kasse"))),
                             tab_eur(kasse::saldo(conn_, QStringLiteral("bank")))));
    // The newest bookings are the ones a treasurer checks after booking.
    tabelle_->scrollToBottom();
}

void TabKasse::neue_buchung() {
    BuchungDialog dialog(conn_, this);
    if (dialog.exec() == QDialog::Accepted) aktualisieren();
}

void TabKasse::storno() {
    std::optional<int> belegnr = belegnr_abfragen();
    if (!belegnr) return;
    std::int64_t neu = 0;
    try {
        neu = kasse::stornieren(conn_, *belegnr, heute_iso());
    } catch (const Fehler& e) {
        QMessageBox::warning(this, QStringLiteral("Storno nicht moeglich"), e.nachricht());
        return;
    }
    aktualisieren();
    QMessageBox::information(this, QStringLiteral("Storno"),
                             QStringLiteral("Gegenbuchung mit Beleg %1 erzeugt.").arg(neu));
}

void TabKasse::pdf_export() {
    const QString pfad = speichern_unter(QStringLiteral("Kassenbuch-PDF speichern"),
                                         QStringLiteral("kassenbuch_%1.pdf").arg(heute_iso()),
                                         QStringLiteral("PDF (*.pdf)"));
    if (pfad.isEmpty()) return;
    try {
        pdf::kassenbuch_pdf(conn_, pfad);
    } catch (const Fehler& e) {
        // Shown rather than only logged: the treasurer would otherwise look for a file that is not
        // there.
        QMessageBox::warning(this, QStringLiteral("PDF-Export"), e.nachricht());
        return;
    }
    QMessageBox::information(this, QStringLiteral("PDF-Export"),
                             QStringLiteral("Kassenbuch gespeichert: %1").arg(pfad));
}

void TabKasse::kette_pruefen() {
    const std::vector<std::int64_t> brueche = kasse::kette_pruefen(conn_);
    if (!brueche.empty())
        QMessageBox::critical(
            this, QStringLiteral("Hash-Kette"),
            QStringLiteral("ACHTUNG: Kette gebrochen bei Beleg(en): %1").arg(liste(brueche)));
    else
        QMessageBox::information(this, QStringLiteral("Hash-Kette"),
                                 QStringLiteral("Alle Buchungen unveraendert - Kette in Ordnung."));
}

}  // namespace kolmbar::gui

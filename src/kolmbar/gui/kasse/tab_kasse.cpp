/*
 * Shows the cash journal as a table with the balances beneath it, and offers the actions that
 * book, reverse, check and export it. The tab maps its buttons to member functions; the ones that
 * change the book reload table and balances after success, because the model holds only what the
 * last reload put in. A new entry passes through a dialog that first asks about a cash box going
 * below zero and then books from its fields. Reversal, chain check and both exports run inside
 * mit_meldung, whose false result ends the action before any success message.
 */
#include "kolmbar/gui/kasse/tab_kasse.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/formate/pdf.h"
#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/gui/kasse/dialog_anfangsbestand.h"
#include "kolmbar/kasse/kassenpruefung.h"
#include "kolmbar/kasse/pdf_kasse.h"

#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <climits>

namespace kolmbar::gui {

namespace {

// Writes the numbers comma-separated in square brackets: 4 and 7 give "[4, 7]", an empty vector
// gives "[]".
QString liste(const std::vector<std::int64_t>& zahlen) {
    QStringList teile;
    for (std::int64_t z : zahlen) teile << QString::number(z);
    return '[' + teile.join(QStringLiteral(", ")) + ']';
}

using kasse::JournalEintrag;

// Raises only the first character and keeps the rest as stored; an empty string stays empty.
QString anzeigewort(const QString& gespeichert) {
    return gespeichert.left(1).toUpper() + gespeichert.mid(1);
}

// The amount columns treat whatever is not an income as an expense, so an entry's amount shows in
// exactly one of the two.
bool ist_einnahme(const JournalEintrag& e) {
    return e.richtung == Richtung::einnahme;
}

// Amounts carry a separate sort key in cents, because sorting by the shown text would put "100,00"
// before "25,00". An expense of 25,00 has an empty text and the key LEER under Einnahme, and the
// key 2500 under Ausgabe.
std::vector<Spalte<JournalEintrag>> journal_spalten() {
    using E = JournalEintrag;
    constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;
    // A blank amount cell sorts before every amount.
    constexpr long long LEER = LLONG_MIN;
    // The positional entries depend on the member order of Spalte: title, text, sort kind, numeric
    // key, alignment. Entries that leave out a member in between name their members instead.
    return {
        {"Beleg", [](const E& e) { return QString::number(e.belegnr); }, Sortierung::Zahl,
         [](const E& e) -> long long { return e.belegnr; }},
        {"Datum", [](const E& e) { return e.datum; }, Sortierung::Zeichen},
        // The equal columns cut long booking texts; the whole text shows on hovering.
        {.titel = "Text",
         .text = [](const E& e) { return e.buchungstext; },
         .tooltip = [](const E& e) { return e.buchungstext; }},
        {"Kategorie", [](const E& e) { return e.kategorie_name.value_or(QStringLiteral("-")); }},
        {.titel = "USt %",
         .text = [](const E& e) { return kasse::ust_satz_text(e.ust_satz_prozent); },
         .ausrichtung = RECHTS},
        {"Einnahme",
         [](const E& e) { return ist_einnahme(e) ? tab_eur(e.betrag_cent) : QString(); },
         Sortierung::Zahl, [](const E& e) { return ist_einnahme(e) ? e.betrag_cent : LEER; },
         RECHTS},
        {"Ausgabe", [](const E& e) { return ist_einnahme(e) ? QString() : tab_eur(e.betrag_cent); },
         Sortierung::Zahl, [](const E& e) { return ist_einnahme(e) ? LEER : e.betrag_cent; },
         RECHTS},
        {"Saldo", [](const E& e) { return tab_eur(e.saldo_cent); }, Sortierung::Zahl,
         [](const E& e) { return e.saldo_cent; }, RECHTS},
    };
}

}  // namespace

// ---------------------------------------------------------------- JournalModell

JournalModell::JournalModell(QObject* eltern)
    : ListenModell<JournalEintrag>(journal_spalten(), eltern) {}

// ---------------------------------------------------------------- BuchungDialog

BuchungDialog::BuchungDialog(Verbindung& conn, QWidget* parent)
    : FormularDialog(parent),
      conn_(conn),
      datum_(new DatumFeld(QStringLiteral("Datum"))),
      text_(new QLineEdit),
      betrag_(new QLineEdit),
      richtung_(new QComboBox),
      konto_(new QComboBox),
      kategorie_(new QComboBox),
      ust_(new QComboBox) {
    setWindowTitle(QStringLiteral("Neue Buchung"));
    datum_->setze_iso(heute_iso());
    betrag_->setPlaceholderText(QStringLiteral("z.B. 25,00"));
    // The stored words with a capital, as the treasurer reads them elsewhere.
    for (Richtung r : alle_werte<Richtung>()) richtung_->addItem(anzeigewort(als_text(r)), int(r));
    // The enum number travels as item data and is cast back in accept() and uebernehmen(), so
    // neither wording nor item order affects what is booked.
    for (Konto k : alle_werte<Konto>()) konto_->addItem(anzeigewort(als_text(k)), int(k));
    // Without any category the box has no current entry, which uebernehmen() passes on as no
    // category.
    kategorie_->addItems(kasse::kategorien(conn_));
    ust_->addItems({"0", "7", "19"});

    QFormLayout* form = formular();
    form->addRow(QStringLiteral("Datum *"), datum_);
    form->addRow(QStringLiteral("Buchungstext *"), text_);
    form->addRow(QStringLiteral("Betrag (EUR) *"), betrag_);
    form->addRow(QStringLiteral("Richtung"), richtung_);
    form->addRow(QStringLiteral("Konto"), konto_);
    form->addRow(QStringLiteral("Kategorie"), kategorie_);
    form->addRow(QStringLiteral("USt-Satz (%)"), ust_);
    auto* hinweis = new QLabel(QStringLiteral(
        "Hinweis GoBD: Buchungen sind unveraenderlich - Korrekturen nur per Storno."));
    hinweis->setWordWrap(true);
    unter_formular(hinweis);
    // Comes last so that the size hint already counts all rows and the note.
    resize(440, sizeHint().height());
}

// Only a cash expense with a readable amount is checked here; other input goes straight to the
// base class. With 20,00 in the cash box, an expense of 25,00 makes neu -500 cents and brings up
// the question, while one of exactly 20,00 gives 0 and passes without it.
void BuchungDialog::accept() {
    const std::optional<Cent> cent = betrag_eingabe(betrag_->text());
    // An unreadable amount is refused by uebernehmen() with its own message.
    if (cent && Richtung(richtung_->currentData().toInt()) == Richtung::ausgabe &&
        Konto(konto_->currentData().toInt()) == Konto::kasse) {
        Cent neu = 0;
        // If the balance cannot be read, the dialog stays open and nothing is booked.
        if (!mit_meldung(this, windowTitle(),
                         [&] { neu = kasse::saldo(conn_, Konto::kasse) - *cent; }))
            return;
        // A negative cash box is almost always a missing receipt or a typo in the amount.
        if (neu < 0 && Meldung::frage(this, windowTitle(),
                                      QStringLiteral("Der Kassenbestand wuerde damit negativ (%1). "
                                                     "Trotzdem buchen?")
                                          .arg(tab_eur(neu))) != QMessageBox::Yes)
            return;
    }
    FormularDialog::accept();
}

// Parses the amount again instead of relying on accept(), and throws before booking if it is no
// number. belegnr_ is set only once kasse::buchen() has returned, so a refused booking leaves it
// empty.
void BuchungDialog::uebernehmen() {
    std::optional<Cent> cent = betrag_eingabe(betrag_->text());
    if (!cent)
        throw UngueltigerWert(
            QStringLiteral("Betrag ist keine gueltige Zahl: '%1'").arg(betrag_->text().trimmed()));
    // Stays empty at index -1, so that an empty list hands over no category rather than one with
    // an empty name.
    std::optional<QString> kategorie;
    if (kategorie_->currentIndex() >= 0) kategorie = kategorie_->currentText();
    belegnr_ = kasse::buchen(conn_, datum_->iso(), text_->text().trimmed(), *cent,
                             Richtung(richtung_->currentData().toInt()),
                             {.konto = Konto(konto_->currentData().toInt()),
                              .kategorie = kategorie,
                              .ust_satz_prozent = ust_->currentText().toDouble()});
}

// ---------------------------------------------------------------- TabKasse

TabKasse::TabKasse(Verbindung& conn, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      modell_(new JournalModell(this)),
      tabelle_(new QTableView),
      saldo_(new QLabel) {
    // Callers pass a bare file name; it is placed in the home directory here.
    speichern_unter = [this](const QString& titel, const QString& vorschlag,
                             const QString& filter) {
        return datei_speichern(this, titel, QDir(QDir::homePath()).filePath(vorschlag), filter);
    };
    belegnr_abfragen = [this]() {
        return ganzzahl_abfragen(this, QStringLiteral("Storno"),
                                 QStringLiteral("Belegnummer der zu stornierenden Buchung:"), 1, 1,
                                 INT_MAX);
    };

    auto* knoepfe = new QHBoxLayout;
    // The texts double as lookup keys for knopf(), and the order here is the order on screen.
    const std::pair<QString, void (TabKasse::*)()> aktionen[] = {
        {QStringLiteral("Neue Buchung"), &TabKasse::neue_buchung},
        {QStringLiteral("Storno"), &TabKasse::storno},
        {QStringLiteral("PDF-Export"), &TabKasse::pdf_export},
        {QStringLiteral("Hash-Kette pruefen"), &TabKasse::kette_pruefen},
        {QStringLiteral("Anfangsbestand..."), &TabKasse::anfangsbestand},
        {QStringLiteral("Kassenpruefung exportieren..."), &TabKasse::kassenpruefung_exportieren},
        {QStringLiteral("Aktualisieren"), &TabKasse::aktualisieren},
    };
    for (const auto& [text, aktion] : aktionen) {
        auto* knopf = new QPushButton(text);
        // Side by side the buttons are wider than a small screen; there they may shrink (the
        // tooltip keeps the text) instead of pushing the window off the screen.
        knopf->setMinimumWidth(40);
        knopf->setToolTip(text);
        // The capture copies the member pointer, since aktion refers into a local array that is
        // gone once the constructor ends.
        bei_klick(knopf, this, [this, aktion] { (this->*aktion)(); });
        knoepfe->addWidget(knopf);
    }
    knoepfe->addStretch(1);

    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);

    // Installing the layout on the tab makes buttons, table and label its children. They were
    // created without a parent, and knopf() finds the buttons only as children.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(knoepfe);
    layout->addWidget(tabelle_, 1);
    layout->addWidget(saldo_);

    aktualisieren();
}

// Compares the whole text, dots included, so "Anfangsbestand" alone finds nothing and yields
// nullptr.
QPushButton* TabKasse::knopf(const QString& text) const {
    for (QPushButton* k : findChildren<QPushButton*>())
        if (k->text() == text) return k;
    return nullptr;
}

// The balances are read anew through the connection, not summed from the table rows. The first
// line is the total, followed by one line each for cash box and bank.
void TabKasse::aktualisieren() {
    modell_->setzen(kasse::journal(conn_));
    // Each account says what its balance covers: without an opening balance it is only the sum
    // of the bookings.
    saldo_->setText(QStringLiteral("Aktueller Gesamtsaldo: %1\n%2\n%3")
                        .arg(tab_eur(kasse::saldo(conn_)),
                             kasse::kontostand_text(kasse::kontostand(conn_, Konto::kasse)),
                             kasse::kontostand_text(kasse::kontostand(conn_, Konto::bank))));
    // The newest bookings are the ones a treasurer checks after booking.
    tabelle_->scrollToBottom();
}

// The dialog does the booking itself; once it is accepted the entry exists and only the view is
// out of date.
void TabKasse::neue_buchung() {
    BuchungDialog dialog(conn_, this);
    if (Meldung::ausfuehren(dialog) == QDialog::Accepted) aktualisieren();
}

// An opening balance changes the account lines under the table, so they are reloaded as after a
// booking.
void TabKasse::anfangsbestand() {
    AnfangsbestandDialog dialog(conn_, this);
    if (Meldung::ausfuehren(dialog) == QDialog::Accepted) aktualisieren();
}

// Reverses by a counter-entry dated today, whose receipt number neu carries out of the lambda for
// the message. A cancelled prompt or a refused reversal leaves the view as it was.
void TabKasse::storno() {
    std::optional<int> belegnr = belegnr_abfragen();
    if (!belegnr) return;
    std::int64_t neu = 0;
    if (!mit_meldung(this, QStringLiteral("Storno nicht moeglich"),
                     [&] { neu = kasse::stornieren(conn_, *belegnr, heute_iso()); }))
        return;
    // Reloading before the message lets the treasurer see the counter-entry behind it.
    aktualisieren();
    Meldung::information(this, QStringLiteral("Storno"),
                         QStringLiteral("Gegenbuchung mit Beleg %1 erzeugt.").arg(neu));
}

// The PDF is made from the connection, not from the table on screen, so sorting the table does not
// affect it.
void TabKasse::pdf_export() {
    const QString pfad = speichern_unter(QStringLiteral("Kassenbuch-PDF speichern"),
                                         QStringLiteral("kassenbuch_%1.pdf").arg(heute_iso()),
                                         QStringLiteral("PDF (*.pdf)"));
    if (pfad.isEmpty()) return;
    // Shown rather than only logged: the treasurer would otherwise look for a file that is not
    // there.
    if (!mit_meldung(this, QStringLiteral("PDF-Export"), [&] { pdf::kassenbuch_pdf(conn_, pfad); }))
        return;
    Meldung::information(this, QStringLiteral("PDF-Export"),
                         QStringLiteral("Kassenbuch gespeichert: %1").arg(pfad));
}

// brueche receives the receipt numbers where the chain does not hold, so an empty list is the good
// result. A check that failed to run returns early and is not mistaken for an intact chain.
void TabKasse::kette_pruefen() {
    const QString titel = QStringLiteral("Hash-Kette");
    std::vector<std::int64_t> brueche;
    if (!mit_meldung(this, titel, [&] { brueche = kasse::kette_pruefen(conn_); })) return;
    if (!brueche.empty())
        Meldung::kritisch(
            this, titel,
            QStringLiteral("ACHTUNG: Kette gebrochen bei Beleg(en): %1").arg(liste(brueche)));
    else
        Meldung::information(this, titel,
                             QStringLiteral("Alle Buchungen unveraendert - Kette in Ordnung."));
}

// A broken chain does not stop the export: the auditors are the ones who must see it, and the
// treasurer learns of it here first.
void TabKasse::kassenpruefung_exportieren() {
    const QString titel = QStringLiteral("Kassenpruefung");
    const QString pfad = speichern_unter(QStringLiteral("Kassenpruefung exportieren"),
                                         QStringLiteral("kassenpruefung_%1.zip").arg(heute_iso()),
                                         QStringLiteral("ZIP-Archiv (*.zip)"));
    if (pfad.isEmpty()) return;
    kasse::KassenpruefungExport ergebnis;
    if (!mit_meldung(this, titel,
                     [&] { ergebnis = kasse::kassenpruefung_exportieren(conn_, pfad); }))
        return;
    // Without bookings there is no receipt or date to name, so the line says that instead.
    const QString kopf = ergebnis.kopf.buchungen == 0
                             ? QStringLiteral("Kettenkopf: noch keine Buchung")
                             : QStringLiteral("Kettenkopf: Beleg %1 vom %2")
                                   .arg(ergebnis.kopf.belegnr, de_datum(ergebnis.kopf.datum));
    // One arg() call with three values replaces the markers in a single pass, so a path that
    // itself contains "%2" comes through unchanged.
    const QString text =
        QStringLiteral("Kassenpruefung gespeichert: %1\n%2\nSHA-256: %3")
            .arg(QDir::toNativeSeparators(ergebnis.datei), kopf, ergebnis.kopf.hash);
    // The archive has been written in both cases; a break only raises the severity and adds the
    // receipt numbers.
    if (ergebnis.brueche.empty())
        Meldung::information(this, titel, text);
    else
        Meldung::kritisch(this, titel,
                          text + QStringLiteral("\n\nACHTUNG: Kette gebrochen bei Beleg(en): %1")
                                     .arg(liste(ergebnis.brueche)));
}

}  // namespace kolmbar::gui

/*
 * Builds the website tab: a table of events, a table of news and an export area with target folder
 * and document list. The event and news handlers open a dialog or ask a question, change the data
 * through conn_ and then call aktualisieren(), which reads both tables afresh. Documents take
 * another path: dokumente_ holds them in memory, and after each change the whole list is saved and
 * the list widget redrawn. Widget and dokumente_ must keep the same order, because removal uses
 * the widget's row as index. exportieren() hands the folder and dokumente_ to website_export().
 */
#include "kolmbar/gui/website/tab_website.h"

#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/gui/website/dialoge.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

using website::News;
using website::Termin;

std::vector<Spalte<Termin>> termin_spalten() {
    using T = Termin;
    // An event on 2026-07-06 sorts as the number 20260706; as German text, 06.07.2026 would come
    // before 31.01.2026. The key works on a copy because remove() changes the string itself and t
    // is const.
    return {
        // By the stored ISO date, so that a header click sorts by the calendar.
        {"Datum", [](const T& t) { return website::iso_zu_deutsch(t.datum); }, Sortierung::Zahl,
         [](const T& t) { return QString(t.datum).remove(u'-').toLongLong(); }},
        {"Uhrzeit", [](const T& t) { return t.uhrzeit; }, Sortierung::Zeichen},
        {"Titel", [](const T& t) { return t.titel; }},
        {"Ort", [](const T& t) { return t.ort; }},
        {"Hinweis", [](const T& t) { return t.hinweis.value_or(QString()); }},
    };
}

std::vector<Spalte<News>> news_spalten() {
    using N = News;
    // The date of a news item is free display text, so it has no calendar key. The text column
    // shows the shortened form and keeps the full text in the tooltip.
    return {
        {"Datum", [](const N& n) { return n.datum; }},
        {"Kategorie", [](const N& n) { return n.kategorie; }},
        {"Titel", [](const N& n) { return n.titel; }},
        {.titel = "Text",
         .text = [](const N& n) { return news_kurztext(n.text); },
         .tooltip = [](const N& n) { return n.text; }},
    };
}

// Searches one group and not the whole tab, because captions such as Anlegen occur in both table
// groups. The text must match exactly; without a match the result is null.
QPushButton* knopf_in(const QWidget* gruppe, const QString& text) {
    for (QPushButton* k : gruppe->findChildren<QPushButton*>())
        if (k->text() == text) return k;
    return nullptr;
}

// A group with a row of buttons over a table.
QGroupBox* tabellen_gruppe(const QString& titel, QTableView* tabelle,
                           const std::vector<std::pair<QString, std::function<void()>>>& aktionen,
                           QWidget* tab) {
    // Created without a parent: the tab's layout adopts the group later, and the group's own
    // layout adopts the buttons and the table.
    auto* gruppe = new QGroupBox(titel);
    auto* knoepfe = new QHBoxLayout;
    for (const auto& [text, aktion] : aktionen) {
        auto* knopf = new QPushButton(text);
        bei_klick(knopf, tab, aktion);
        knoepfe->addWidget(knopf);
    }
    knoepfe->addStretch(1);
    auto* spalte = new QVBoxLayout(gruppe);
    spalte->addLayout(knoepfe);
    spalte->addWidget(tabelle, 1);
    return gruppe;
}

}  // namespace

QString news_kurztext(const QString& text) {
    QString kurz = text;
    // The CR LF pair goes first; if the single characters were replaced before it, each such line
    // end would leave two spaces.
    kurz.replace(QStringLiteral("\r\n"), QStringLiteral(" "))
        .replace(u'\n', u' ')
        .replace(u'\r', u' ');
    // The result has at most 80 characters: a text of 80 stays whole, one of 81 is cut to 77 and
    // gets three dots.
    if (kurz.size() > 80) kurz = kurz.left(77) + QStringLiteral("...");
    return kurz;
}

QString dokument_anzeige(const website::Dokument& d) {
    // An absent category and an empty one read the same. With category Verein and state 01.02.2026
    // the bracket holds "Verein, Stand 01.02.2026".
    QString klammer =
        d.kategorie.value_or(QString()).isEmpty() ? QStringLiteral("ohne Kategorie") : *d.kategorie;
    if (d.stand && !d.stand->isEmpty()) klammer += QStringLiteral(", Stand %1").arg(*d.stand);
    // One arg() call with three values fills the places in a single pass, so a %2 inside a title
    // is not taken for a place to fill.
    return QStringLiteral("%1 (%2) - %3").arg(d.titel.value_or(QString()), klammer, d.pfad);
}

TabWebsite::TabWebsite(Verbindung& conn, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      termin_modell_(new ListenModell<Termin>(termin_spalten(), this)),
      news_modell_(new ListenModell<News>(news_spalten(), this)),
      termine_(new QTableView),
      news_(new QTableView),
      ziel_(new QLineEdit),
      dokument_anzeige_(new QListWidget) {
    // Both choosers are stored functions that the handlers look up at click time, so one replaced
    // after construction takes effect.
    ordner_dialog = [this](const QString& titel) { return ordner_oeffnen(this, titel, QString()); };
    datei_dialog = [this](const QString& titel) {
        return datei_oeffnen(this, titel, QString(), QStringLiteral("Alle Dateien (*)"));
    };

    termine_->setModel(termin_modell_);
    listenansicht_einrichten(termine_);
    news_->setModel(news_modell_);
    listenansicht_einrichten(news_);

    termin_gruppe_ =
        tabellen_gruppe(QStringLiteral("Termine"), termine_,
                        {{QStringLiteral("Anlegen"), [this] { termin_anlegen(); }},
                         {QStringLiteral("Bearbeiten"), [this] { termin_bearbeiten(); }},
                         {QStringLiteral("Loeschen"), [this] { termin_loeschen(); }}},
                        this);
    news_gruppe_ = tabellen_gruppe(QStringLiteral("Aktuelles (News)"), news_,
                                   {{QStringLiteral("Anlegen"), [this] { news_anlegen(); }},
                                    {QStringLiteral("Bearbeiten"), [this] { news_bearbeiten(); }},
                                    {QStringLiteral("Loeschen"), [this] { news_loeschen(); }}},
                                   this);

    auto* gruppe = new QGroupBox(QStringLiteral("Website-Export (vereins-website-daten.json)"));
    export_gruppe_ = gruppe;
    auto* zielzeile = new QHBoxLayout;
    zielzeile->addWidget(new QLabel(QStringLiteral("Zielordner:")));
    ziel_->setPlaceholderText(QStringLiteral("Ordner fuer JSON + dokumente/ waehlen ..."));
    zielzeile->addWidget(ziel_, 1);
    auto* waehlen = new QPushButton(QStringLiteral("Waehlen ..."));
    bei_klick(waehlen, this, [this] { ordner_waehlen(); });
    zielzeile->addWidget(waehlen);

    auto* dokzeile = new QHBoxLayout;
    dokument_anzeige_->setMaximumHeight(80);
    dokzeile->addWidget(dokument_anzeige_, 1);
    auto* dokknoepfe = new QVBoxLayout;
    auto* hinzu = new QPushButton(QStringLiteral("Dokument hinzufuegen ..."));
    bei_klick(hinzu, this, [this] { dokument_hinzufuegen(); });
    auto* entfernen = new QPushButton(QStringLiteral("Entfernen"));
    bei_klick(entfernen, this, [this] { dokument_entfernen(); });
    dokknoepfe->addWidget(hinzu);
    dokknoepfe->addWidget(entfernen);
    dokknoepfe->addStretch(1);
    dokzeile->addLayout(dokknoepfe);

    auto* exportknopf = new QPushButton(QStringLiteral("Export erzeugen"));
    bei_klick(exportknopf, this, [this] { exportieren(); });
    auto* hinweis = new QLabel(QStringLiteral(
        "Hinweis: Vergangene Termine werden nicht exportiert. Die Software laedt nichts hoch - "
        "JSON und dokumente/ bitte selbst auf den Webspace kopieren (Datenvertrag v1, siehe "
        "docs/DATENVERTRAG_Website.md)."));
    hinweis->setWordWrap(true);

    auto* exportspalte = new QVBoxLayout(gruppe);
    exportspalte->addLayout(zielzeile);
    exportspalte->addLayout(dokzeile);
    exportspalte->addWidget(exportknopf, 0, Qt::AlignLeft);
    exportspalte->addWidget(hinweis);

    auto* layout = new QVBoxLayout(this);
    // The two tables share the spare height equally; the export area has no stretch and keeps to
    // the height it needs.
    layout->addWidget(termin_gruppe_, 1);
    layout->addWidget(news_gruppe_, 1);
    layout->addWidget(gruppe);

    // The list outlives the session: an export after a restart must not drop every document.
    mit_meldung(this, QStringLiteral("Dokumentliste"),
                [this] { dokumente_ = website::dokumentliste_lesen(conn_); });
    dokumente_anzeigen();
    aktualisieren();
}

QPushButton* TabWebsite::termin_knopf(const QString& text) const {
    return knopf_in(termin_gruppe_, text);
}
QPushButton* TabWebsite::news_knopf(const QString& text) const {
    return knopf_in(news_gruppe_, text);
}
QPushButton* TabWebsite::export_knopf(const QString& text) const {
    return knopf_in(export_gruppe_, text);
}

// Reloads the rows and keeps the current one by its id, so that editing and then deleting the
// same entry needs no second click.
template <class Z>
void neu_laden(QTableView* tabelle, ListenModell<Z>* modell, std::vector<Z> zeilen) {
    // The id must be read before setzen() replaces the rows, because row numbers do not carry
    // over: if an entry is added above row 2, the one from row 2 is in row 3 afterwards.
    const QModelIndex i = tabelle->currentIndex();
    const std::optional<std::int64_t> id =
        i.isValid() ? std::optional<std::int64_t>(modell->zeile(i.row()).id) : std::nullopt;
    modell->setzen(std::move(zeilen));
    if (!id) return;
    const int zeile = modell->finden([&](const Z& z) { return z.id == *id; });
    // A negative row means the entry is gone, for example after its deletion; then no row is made
    // current here.
    if (zeile >= 0) tabelle->setCurrentIndex(modell->index(zeile, i.column()));
}

void TabWebsite::aktualisieren() {
    neu_laden(termine_, termin_modell_, website::termine_auflisten(conn_));
    neu_laden(news_, news_modell_, website::news_auflisten(conn_));
}

void TabWebsite::termin_anlegen() {
    TerminDialog dialog(conn_, std::nullopt, this);
    // The dialog has already stored the event when it reports Accepted, so a reload is enough. The
    // row that was current before is made current again, not the new event.
    if (Meldung::ausfuehren(dialog) == QDialog::Accepted) aktualisieren();
}

void TabWebsite::termin_bearbeiten() {
    const QModelIndex i = termine_->currentIndex();
    if (!i.isValid()) {
        Meldung::information(this, QStringLiteral("Hinweis"),
                             QStringLiteral("Bitte zuerst einen Termin auswaehlen."));
        return;
    }
    TerminDialog dialog(conn_, termin_modell_->zeile(i.row()), this);
    if (Meldung::ausfuehren(dialog) == QDialog::Accepted) aktualisieren();
}

void TabWebsite::termin_loeschen() {
    const QModelIndex i = termine_->currentIndex();
    if (!i.isValid()) {
        Meldung::information(this, QStringLiteral("Hinweis"),
                             QStringLiteral("Bitte zuerst einen Termin auswaehlen."));
        return;
    }
    // A copy, so that title and id do not depend on the model's rows while the question is open.
    const Termin t = termin_modell_->zeile(i.row());
    if (Meldung::frage(this, QStringLiteral("Termin loeschen"),
                       QStringLiteral("Termin '%1' am %2 loeschen?")
                           .arg(t.titel, website::iso_zu_deutsch(t.datum))) != QMessageBox::Yes)
        return;
    website::termin_loeschen(conn_, t.id);
    aktualisieren();
}

void TabWebsite::news_anlegen() {
    NewsDialog dialog(conn_, std::nullopt, this);
    if (Meldung::ausfuehren(dialog) == QDialog::Accepted) aktualisieren();
}

void TabWebsite::news_bearbeiten() {
    const QModelIndex i = news_->currentIndex();
    if (!i.isValid()) {
        Meldung::information(this, QStringLiteral("Hinweis"),
                             QStringLiteral("Bitte zuerst eine Meldung auswaehlen."));
        return;
    }
    // The form starts from the row as last loaded, not from a fresh read.
    NewsDialog dialog(conn_, news_modell_->zeile(i.row()), this);
    if (Meldung::ausfuehren(dialog) == QDialog::Accepted) aktualisieren();
}

void TabWebsite::news_loeschen() {
    const QModelIndex i = news_->currentIndex();
    if (!i.isValid()) {
        Meldung::information(this, QStringLiteral("Hinweis"),
                             QStringLiteral("Bitte zuerst eine Meldung auswaehlen."));
        return;
    }
    const News n = news_modell_->zeile(i.row());
    if (Meldung::frage(this, QStringLiteral("Meldung loeschen"),
                       QStringLiteral("Meldung '%1' loeschen?").arg(n.titel)) != QMessageBox::Yes)
        return;
    // Deletes by id; the reload that follows no longer finds this id and so restores no current
    // row.
    website::news_loeschen(conn_, n.id);
    aktualisieren();
}

void TabWebsite::ordner_waehlen() {
    const QString ordner = ordner_dialog(QStringLiteral("Zielordner waehlen"));
    // Cancel gives an empty result and leaves the folder in the field as it was.
    if (!ordner.isEmpty()) ziel_->setText(ordner);
}

void TabWebsite::dokument_hinzufuegen() {
    DokumentDialog dialog(datei_dialog, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
    dokumente_.push_back(dialog.dokument());
    // Saved at once and not at export, so the entry is still there after a restart.
    dokumente_speichern();
    dokumente_anzeigen();
}

void TabWebsite::dokument_entfernen() {
    const int zeile = dokument_anzeige_->currentRow();
    // A list can have a current row that is not selected, so both are checked. The row test comes
    // first because currentItem() is null when the row is -1.
    if (zeile < 0 || !dokument_anzeige_->currentItem()->isSelected()) return;
    // The row fits as index because dokumente_anzeigen() adds one item per entry in the same
    // order; sorting the widget would remove the wrong document.
    dokumente_.erase(dokumente_.begin() + zeile);
    dokumente_speichern();
    dokumente_anzeigen();
}

void TabWebsite::dokumente_anzeigen() {
    // Clearing also drops the selection, so a second click on Entfernen does nothing until a row
    // is selected again.
    dokument_anzeige_->clear();
    for (const website::Dokument& d : dokumente_) dokument_anzeige_->addItem(dokument_anzeige(d));
}

void TabWebsite::dokumente_speichern() {
    mit_meldung(this, QStringLiteral("Dokumentliste"),
                [this] { website::dokumentliste_speichern(conn_, dokumente_); });
}

void TabWebsite::exportieren() {
    // The folder can be typed in, so outer spaces are cut and a blank field counts as no folder.
    const QString ordner = ziel_->text().trimmed();
    if (ordner.isEmpty()) {
        Meldung::information(this, QStringLiteral("Hinweis"),
                             QStringLiteral("Bitte zuerst einen Zielordner waehlen."));
        return;
    }
    QString pfad;
    // pfad lives outside the lambda, which fills it by reference. A false result ends the method
    // here, so the success message appears only with a path that website_export() returned.
    if (!mit_meldung(this, QStringLiteral("Export nicht moeglich"), [&] {
            pfad = website::website_export(conn_, ordner, {.dokumente = dokumente_});
        }))
        return;
    Meldung::information(
        this, QStringLiteral("Website-Export"),
        QStringLiteral("Export erzeugt: %1\n\nJSON-Datei und Ordner 'dokumente' bitte selbst auf "
                       "den Webspace kopieren - die Software laedt nichts hoch.")
            .arg(pfad));
}

}  // namespace kolmbar::gui

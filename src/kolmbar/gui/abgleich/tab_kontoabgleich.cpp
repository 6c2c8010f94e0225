/*
 * The tab for the bank reconciliation: it reads a camt file, shows the outcome line by line and
 * offers follow-up work on the lines left over. einlesen() fills letzter_bericht_, the report the
 * later actions share, and berichtszeilen() turns it into table rows. The cash, donation and
 * cancel actions find the selected row's entry by its number, change the booking, then the entry,
 * and rebuild the table through weitergebucht(). They and the manual assignment need a finished
 * run first; taking back a payment and creating a sample file do not.
 */
#include "kolmbar/gui/abgleich/tab_kontoabgleich.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/beispiel.h"
#include "kolmbar/camt/report.h"
#include "kolmbar/camt/weiterbuchen.h"
#include "kolmbar/gui/abgleich/dialog_vorschau.h"
#include "kolmbar/gui/abgleich/dialog_weiterbuchen.h"
#include "kolmbar/gui/abgleich/dialog_zuordnung.h"
#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace kolmbar::gui {

namespace {

constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;

const QString MANUELL = QStringLiteral("Manuelle Zuordnung");

// The text is finer than the category: a line booked by hand stays nicht_zugeordnet and differs
// only by its filled zuordnung. gewaehlter_rest() goes by the category, so such a line can still
// be selected to cancel its booking.
QString kategorie(const Berichtszeile& z) {
    switch (z.kategorie) {
        case Kategorie::zugeordnet:
            return QStringLiteral("zugeordnet");
        case Kategorie::ruecklaeufer:
            return QStringLiteral("Ruecklaeufer");
        case Kategorie::nicht_zugeordnet:
            break;
    }
    // Booked by hand into the cash book or as a donation.
    if (!z.zuordnung.isEmpty()) return QStringLiteral("verbucht");
    return QStringLiteral("nicht zugeordnet");
}

std::vector<Spalte<Berichtszeile>> ergebnis_spalten() {
    using Z = Berichtszeile;
    // Amounts are sorted by their cents and not by the text shown; as text, 100 euros would come
    // before 20.
    return {
        {"Kategorie", kategorie},
        {"Datum", [](const Z& z) { return z.datum; }, Sortierung::Zeichen},
        {"Betrag",
         [](const Z& z) -> QString { return betrag_str(z.betrag_cent) + QStringLiteral(" EUR"); },
         Sortierung::Zahl, [](const Z& z) { return z.betrag_cent; }, RECHTS},
        {.titel = "Gegenpartei",
         .text = [](const Z& z) { return z.gegenpartei; },
         .tooltip = [](const Z& z) { return z.gegenpartei; }},
        // The equal columns cut the long texts; hovering shows them whole.
        {.titel = "Zuordnung",
         .text = [](const Z& z) { return z.zuordnung; },
         .tooltip = [](const Z& z) { return z.zuordnung; }},
        {.titel = "Hinweis",
         .text = [](const Z& z) { return z.detail; },
         .tooltip = [](const Z& z) { return z.detail; }},
    };
}

// Trimmed, empty as 0, a whole number with an optional sign; a negative tolerance counts as none.
// Absent for anything else.
std::optional<long long> toleranz_lesen(const QString& text) {
    // An empty field is a valid entry meaning no tolerance, so it is settled before the parser is
    // asked.
    if (text.trimmed().isEmpty()) return 0;
    const std::optional<long long> zahl = ganzzahl_lesen(text);
    if (!zahl) return std::nullopt;
    // "-5" becomes 0 and "12" stays 12; einlesen() reports an error only for text that is no whole
    // number.
    return std::max(*zahl, 0LL);
}

// Counts the report's lists as they stand, so a line booked by hand still counts as not assigned
// while it is in nicht_zugeordnet.
QString anzahlen(const camt::Bericht& b) {
    return QStringLiteral("%1 zugeordnet, %2 Ruecklaeufer, %3 nicht zugeordnet")
        .arg(b.zugeordnet.size())
        .arg(b.ruecklaeufer.size())
        .arg(b.nicht_zugeordnet.size());
}

}  // namespace

ErgebnisModell::ErgebnisModell(QObject* eltern)
    : ListenModell<Berichtszeile>(ergebnis_spalten(), eltern) {}

TabKontoabgleich::TabKontoabgleich(Verbindung& conn, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      toleranz_(new QLineEdit(this)),
      gebuehr_(new QCheckBox(
          QStringLiteral("Ruecklastschrift-Gebuehr als neue Forderung vermerken"), this)),
      tabelle_(new QTableView(this)),
      modell_(new ErgebnisModell(this)) {
    // The actions below ask for file names only through these two members, so replacing them
    // changes where a path comes from without touching the actions. An empty path is taken as a
    // cancelled dialog.
    oeffnen_aus = [this](const QString& titel, const QString& filter) {
        return datei_oeffnen(this, titel, QString(), filter);
    };
    speichern_unter = [this](const QString& titel, const QString& vorschlag,
                             const QString& filter) {
        return datei_speichern(this, titel, QDir(QDir::homePath()).filePath(vorschlag), filter);
    };

    auto* knoepfe = new QHBoxLayout;
    // Label and handler stand side by side so that one loop can build and connect the buttons; the
    // order here is the order on screen.
    const std::pair<QString, void (TabKontoabgleich::*)()> aktionen[] = {
        {QStringLiteral("camt einlesen && abgleichen (mit Vorschau) ..."),
         &TabKontoabgleich::einlesen},
        {QStringLiteral("Beispiel-camt.053 erzeugen ..."), &TabKontoabgleich::beispiel_erzeugen},
        {QStringLiteral("Manuell zuordnen ..."), &TabKontoabgleich::manuell_zuordnen},
        {QStringLiteral("Zuordnung loesen ..."), &TabKontoabgleich::zuordnung_loesen},
        {QStringLiteral("In Kasse/Bank buchen ..."), &TabKontoabgleich::in_kasse_buchen},
        {QStringLiteral("Als Spende erfassen ..."), &TabKontoabgleich::als_spende_erfassen},
        {QStringLiteral("Verbuchung aufheben ..."), &TabKontoabgleich::verbuchung_aufheben},
    };
    for (const auto& [text, aktion] : aktionen) {
        auto* k = new QPushButton(text, this);
        // Side by side the buttons are wider than a small screen; there they may shrink (the
        // tooltip keeps the text) instead of pushing the window off the screen.
        k->setMinimumWidth(40);
        // In a button text "&&" shows one "&", since a lone one marks a shortcut key. Tooltip and
        // message title need the single sign, so the first button's title begins "camt einlesen &
        // abgleichen".
        const QString titel = QString(text).replace(QStringLiteral("&&"), QStringLiteral("&"));
        k->setToolTip(titel);
        // titel and aktion are copied into the slot because the loop variables and the array are
        // gone when a click arrives. mit_meldung() wraps the handlers, so they catch only the
        // errors they want to show under a title of their own.
        connect(k, &QPushButton::clicked, this,
                [this, titel, aktion] { mit_meldung(this, titel, [&] { (this->*aktion)(); }); });
        knoepfe->addWidget(k);
    }
    knoepfe->addStretch(1);

    toleranz_->setFixedWidth(50);
    // The setting is only the starting value; einlesen() reads the field, so an edit applies to
    // the next run.
    toleranz_->setText(
        QString::number(wert_lesen_int(conn_, QStringLiteral("camt_toleranz_cent"), 0)));
    auto* optionen = new QHBoxLayout;
    optionen->addWidget(new QLabel(QStringLiteral("Toleranz (Cent):"), this));
    optionen->addWidget(toleranz_);
    optionen->addWidget(gebuehr_);
    optionen->addStretch(1);

    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);
    kurze_spalten(tabelle_, {{0, 130}, {1, 95}, {2, 110}});
    tabelle_->setAlternatingRowColors(true);
    // A shortcut to the manual assignment. Rows of the other categories are ignored without a
    // message. This path does not go through a button, so it needs its own mit_meldung().
    connect(tabelle_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid() ||
            modell_->zeile(index.row()).kategorie != Kategorie::nicht_zugeordnet)
            return;
        mit_meldung(this, MANUELL, [this] { manuell_zuordnen(); });
    });

    status_ = umbruch_label(
        QStringLiteral(
            "camt.053.001.02 / camt.053.001.08 / camt.052.001.02 einlesen (Version wird "
            "automatisch erkannt; camt.052-Vormerkungen werden nur berichtet, nie verbucht). "
            "Zuordnung bevorzugt ueber die EndToEndId der eigenen SEPA-Laeufe; Teilzahlungen "
            "fuehren den Restbetrag weiter. Keine Geldbewegung - nur Verbuchung/Report in dieser "
            "Datenbank."),
        this);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(knoepfe);
    layout->addLayout(optionen);
    layout->addWidget(tabelle_, 1);
    layout->addWidget(status_);
}

// Compares the raw label, so the first button is found only with its doubled "&&". Null when no
// label matches.
QPushButton* TabKontoabgleich::knopf(const QString& text) const {
    for (QPushButton* k : findChildren<QPushButton*>())
        if (k->text() == text) return k;
    return nullptr;
}

void TabKontoabgleich::einlesen() {
    // Tested before the file dialogs open, so a typing error does not cost the user the file
    // selection.
    const std::optional<long long> toleranz = toleranz_lesen(toleranz_->text());
    if (!toleranz) {
        Meldung::warnung(this, QStringLiteral("Eingabefehler"),
                         QStringLiteral("Toleranz muss eine ganze Zahl (Cent) sein."));
        return;
    }
    const QString pfad = oeffnen_aus(QStringLiteral("camt-Datei waehlen"),
                                     QStringLiteral("camt.053/.052 (*.xml);;Alle Dateien (*)"));
    // Cancelling here ends the action; cancelling the report dialog that follows does not.
    if (pfad.isEmpty()) return;
    const QString basis = speichern_unter(
        QStringLiteral("Report speichern unter (ohne Endung, .csv/.pdf werden ergaenzt)"),
        QStringLiteral("camt_abgleich_report"), QStringLiteral("Report-Basis (*)"));

    camt::AbgleichOptionen optionen{.gebuehr_als_forderung = gebuehr_->isChecked(),
                                    .toleranz_cent = *toleranz};
    // Without a chosen name the run still books, it only writes no report files.
    if (!basis.isEmpty()) optionen.report_basis = camt::report_basis_ohne_endung(basis);

    // The constructor itself can refuse, hence the pointer: the dialog has to be created inside
    // the try and live on after it. Errors other than CamtFehler pass on to the caller.
    std::unique_ptr<AbgleichVorschauDialog> dialog;
    try {
        dialog = std::make_unique<AbgleichVorschauDialog>(conn_, pfad, optionen, this);
    } catch (const CamtFehler& e) {
        Meldung::warnung(this, QStringLiteral("CAMT-Fehler"), e.nachricht());
        return;
    }
    // The dialog can already be aborted when its constructor returns; it is then not shown at all.
    if (dialog->abgebrochen()) return;
    if (Meldung::ausfuehren(*dialog) != QDialog::Accepted || !dialog->ergebnis()) return;

    // Copied, as the dialog ends with this function. Up to this point the former report and its
    // table are untouched, so a cancelled or refused run leaves the old lines usable.
    letzter_bericht_ = *dialog->ergebnis();
    // Comes before the rows are built, so that what it enters into the report is already in the
    // table.
    camt::weiterbuchungen_eintragen(conn_, *letzter_bericht_);
    modell_->setzen(berichtszeilen(*letzter_bericht_));
    abschluss_melden(*letzter_bericht_);
}

void TabKontoabgleich::abschluss_melden(const camt::Bericht& b) {
    const QString titel = QStringLiteral("Abgleich abgeschlossen");
    if (b.report_fehler) {
        // The run is committed: a bare error would make the user believe nothing was booked.
        Meldung::warnung(
            this, titel,
            anzahlen(b) +
                QStringLiteral("\n\nDie Zahlungen WURDEN verbucht - nur der Report (CSV/PDF) "
                               "konnte nicht geschrieben werden:\n") +
                *b.report_fehler);
        return;
    }
    // Without both report paths the counts are the whole message.
    QString text = anzahlen(b);
    if (b.report_csv && b.report_pdf)
        text += QStringLiteral("\n\nReport: ") + *b.report_csv + QStringLiteral("\n        ") +
                *b.report_pdf;
    Meldung::information(this, titel, text);
}

void TabKontoabgleich::beispiel_erzeugen() {
    const QString pfad =
        speichern_unter(QStringLiteral("Beispiel-camt.053 speichern"),
                        QStringLiteral("camt053_beispiel.xml"), QStringLiteral("camt.053 (*.xml)"));
    if (pfad.isEmpty()) return;
    QString erzeugt;
    try {
        // The message names the path returned here and not the one chosen, so it is right even if
        // the two differ.
        erzeugt = camt::beispiel_camt053_erzeugen(conn_, pfad);
    } catch (const CamtFehler& e) {
        Meldung::warnung(this, QStringLiteral("Nicht moeglich"), e.nachricht());
        return;
    }
    Meldung::information(
        this, QStringLiteral("Beispiel erzeugt"),
        QStringLiteral("Synthetische (XSD-gueltige) camt.053-Beispieldatei erzeugt:\n") + erzeugt +
            QStringLiteral("\n\nSie passt zum letzten SEPA-Lauf und dient nur zum Testen des "
                           "Abgleichs - es ist KEINE echte Bankdatei."));
}

// Gives the report entry behind the selected row, or null without a selection or for another
// category. letzter_bericht_ is read without a test, so the caller must make sure that a run
// exists. The pointer aims into the report and becomes invalid when einlesen() replaces it.
const camt::Eintrag* TabKontoabgleich::gewaehlter_rest() const {
    const QModelIndexList zeilen = tabelle_->selectionModel()->selectedRows();
    if (zeilen.isEmpty()) return nullptr;
    // By the record's number: the view may be sorted in any order.
    const Berichtszeile& z = modell_->zeile(zeilen.front().row());
    if (z.kategorie != Kategorie::nicht_zugeordnet) return nullptr;
    // With the table sorted by amount, row 0 may hold number 17; using the row as an index would
    // pick another entry.
    for (const camt::Eintrag& e : letzter_bericht_->nicht_zugeordnet)
        if (e.nr == z.nr) return &e;
    return nullptr;
}

void TabKontoabgleich::manuell_zuordnen() {
    // Has to precede gewaehlter_rest(), which reads the report without a test.
    if (!letzter_bericht_) {
        Meldung::information(this, MANUELL,
                             QStringLiteral("Bitte zuerst einen Abgleich ausfuehren - danach "
                                            "koennen nicht zugeordnete Umsaetze manuell "
                                            "zugeordnet werden."));
        return;
    }
    const camt::Eintrag* eintrag = gewaehlter_rest();
    if (!eintrag) {
        Meldung::information(this, MANUELL,
                             QStringLiteral("Bitte in der Tabelle einen Umsatz der Kategorie "
                                            "'nicht zugeordnet' auswaehlen."));
        return;
    }
    // A debit is money paid out and cannot settle a member's claim. The check comes before the
    // dialog is built, so the open claims are not loaded for nothing.
    if (eintrag->umsatz.richtung != QLatin1String("CRDT")) {
        Meldung::information(this, MANUELL,
                             QStringLiteral("Nur Gutschriften (CRDT) koennen zugeordnet werden."));
        return;
    }
    ManuelleZuordnungDialog dialog(conn_, *eintrag, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted || !dialog.ergebnis()) return;
    const camt::ManuelleZuordnung& z = *dialog.ergebnis();
    // The two-argument arg() fills %3 and %4 in one pass, so a percent sign in the status is not
    // taken for a placeholder.
    Meldung::information(this, MANUELL,
                         QStringLiteral("Zahlung %1 verbucht - Sollstellung %2 ist jetzt '%3' "
                                        "(Rest %4 EUR). Der Vorgang wurde protokolliert.")
                             .arg(z.zahlung_id)
                             .arg(z.sollstellung_id)
                             .arg(z.status, betrag_str(z.rest_cent)));
}

void TabKontoabgleich::zuordnung_loesen() {
    // Needs no report: the dialog reads the payments through the connection, so it also works
    // before the first run.
    ZuordnungLoesenDialog dialog(conn_, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted || !dialog.ergebnis()) return;
    // The payment need not belong to the report on screen. The table is rebuilt only if
    // im_bericht_loesen() returns true for its id; the payment is removed either way.
    const camt::GeloesteZuordnung& g = *dialog.ergebnis();
    // The line is left over again in the list shown, ready to be assigned by hand.
    if (letzter_bericht_ && dialog.zahlung_id() &&
        camt::im_bericht_loesen(*letzter_bericht_, *dialog.zahlung_id()))
        modell_->setzen(berichtszeilen(*letzter_bericht_));
    Meldung::information(this, QStringLiteral("Zuordnung geloest"),
                         QStringLiteral("Zahlung ueber %1 EUR entfernt - Sollstellung %2 ist "
                                        "jetzt '%3' (Rest %4 EUR). Der Vorgang wurde "
                                        "protokolliert.")
                             .arg(betrag_str(g.betrag_cent))
                             .arg(g.sollstellung_id)
                             .arg(g.status, betrag_str(g.rest_cent)));
}

camt::Eintrag* TabKontoabgleich::gewaehlte_restzeile(const QString& titel) {
    // A missing report and a missing selection end in the same message, so callers simply return
    // on null. gewaehlter_rest() gives a const pointer; the second search by number finds the same
    // entry in changeable form, which weitergebucht() needs. The conditional keeps
    // gewaehlter_rest() from running without a report.
    if (const camt::Eintrag* gewaehlt = letzter_bericht_ ? gewaehlter_rest() : nullptr)
        for (camt::Eintrag& e : letzter_bericht_->nicht_zugeordnet)
            if (e.nr == gewaehlt->nr) return &e;
    Meldung::information(this, titel,
                         QStringLiteral("Bitte nach einem Abgleich in der Tabelle einen Umsatz "
                                        "der Kategorie 'nicht zugeordnet' auswaehlen."));
    return nullptr;
}

void TabKontoabgleich::weitergebucht(camt::Eintrag& e, const QString& zuordnung,
                                     const QString& titel, const QString& meldung) {
    // `e` must be an element of letzter_bericht_ and not a copy, or the rebuilt rows would not
    // show the change. A filled zuordnung turns the row from "nicht zugeordnet" to "verbucht", an
    // empty one turns it back.
    e.zuordnung = zuordnung;
    modell_->setzen(berichtszeilen(*letzter_bericht_));
    Meldung::information(this, titel, meldung);
}

void TabKontoabgleich::in_kasse_buchen() {
    const QString titel = QStringLiteral("In Kasse/Bank buchen");
    camt::Eintrag* e = gewaehlte_restzeile(titel);
    // A non-null entry also means that a report exists, which the access to
    // letzter_bericht_->datei below relies on.
    if (!e) return;
    // The dialog works on its own copy of the entry; *e changes only in weitergebucht(), after the
    // booking was made. Cancelling leaves the row as it was.
    KasseAusUmsatzDialog dialog(conn_, *e, letzter_bericht_->datei, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted || !dialog.ergebnis()) return;
    const QString ergebnis = dialog.ergebnis()->ergebnis;
    weitergebucht(*e, ergebnis, titel,
                  QStringLiteral("Gebucht: %1. Der Umsatz ist damit verbucht und wird bei "
                                 "erneutem Einlesen nicht noch einmal gebucht.")
                      .arg(ergebnis));
}

void TabKontoabgleich::als_spende_erfassen() {
    const QString titel = QStringLiteral("Als Spende erfassen");
    camt::Eintrag* e = gewaehlte_restzeile(titel);
    if (!e) return;
    // Follows the same order as in_kasse_buchen(): the booking first, then the report entry, then
    // the table, so the list does not show a donation that was refused.
    SpendeAusUmsatzDialog dialog(conn_, *e, letzter_bericht_->datei, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted || !dialog.ergebnis()) return;
    // One text serves both the table's Zuordnung column and the message, so the two name the
    // booking alike.
    const QString ergebnis = dialog.ergebnis()->ergebnis;
    weitergebucht(*e, ergebnis, titel,
                  QStringLiteral("Erfasst: %1. Der Umsatz ist damit verbucht und wird bei "
                                 "erneutem Einlesen nicht noch einmal gebucht.")
                      .arg(ergebnis));
}

void TabKontoabgleich::verbuchung_aufheben() {
    const QString titel = QStringLiteral("Verbuchung aufheben");
    camt::Eintrag* e = gewaehlte_restzeile(titel);
    if (!e) return;
    // The lookup by the line's fingerprint decides whether there is something to cancel, not the
    // text in the table. `w` is held by value because its text is still needed after the booking
    // has been cancelled.
    const std::optional<camt::Weiterbuchung> w = camt::weiterbuchung(conn_, e->fingerprint);
    if (!w) {
        Meldung::information(this, titel,
                             QStringLiteral("Dieser Umsatz ist weder ins Kassenbuch noch als "
                                            "Spende verbucht - nichts aufzuheben."));
        return;
    }
    // A document number marks a cash book entry, which is reversed by a counter-entry and not
    // deleted; without one the booking is a donation, which is deleted. The question tells the
    // user which of the two will happen.
    const QString frage = w->belegnr
                              ? QStringLiteral(
                                    "%1 aufheben? Die Buchung wird storniert (Gegenbuchung mit "
                                    "heutigem Datum), der Umsatz ist danach wieder offen.")
                                    .arg(w->ergebnis)
                              : QStringLiteral(
                                    "%1 aufheben? Die Spende wird geloescht, der Umsatz ist "
                                    "danach wieder offen.")
                                    .arg(w->ergebnis);
    // Any answer but Yes leaves the booking and the row as they are.
    if (Meldung::frage(this, titel, frage) != QMessageBox::Yes) return;
    // Runs before the entry is changed: if it throws, the row keeps its zuordnung and hint.
    const QString getan = camt::weiterbuchung_aufheben(conn_, e->fingerprint);
    // Keeps a trace of the former booking in the row, since its zuordnung is emptied in the next
    // step.
    e->hinweis = QStringLiteral("Verbuchung aufgehoben (war: %1) - der Umsatz ist wieder offen.")
                     .arg(w->ergebnis);
    // The empty zuordnung makes kategorie() show "nicht zugeordnet" again.
    weitergebucht(*e, QString(), titel, getan + QStringLiteral(" - der Umsatz ist wieder offen."));
}

}  // namespace kolmbar::gui

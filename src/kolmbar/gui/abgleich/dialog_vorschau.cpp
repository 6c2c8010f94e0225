/*
 * Previews the booking of a bank statement and, once the user confirms, books it. The constructor
 * reads the statement into auszug_, runs camt::abgleich_auszug() on it in preview mode and fills
 * the table from the resulting report. accept() passes the same auszug_ to the same function with
 * preview mode off, and closes the dialog when that run completes. Both runs work on their own
 * copy of optionen_, which stays as the caller gave it.
 */
#include "kolmbar/gui/abgleich/dialog_vorschau.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/gemeinsam/fortschritt_anzeige.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;

const QString FORTSCHRITT_TITEL = QStringLiteral("Kontoabgleich");

// Decides which column shows a row's detail text, see vorschau_spalten().
bool rest(const Berichtszeile& z) {
    return z.kategorie == Kategorie::nicht_zugeordnet;
}

QString aktion(const Berichtszeile& z) {
    switch (z.kategorie) {
        case Kategorie::zugeordnet:
            return QStringLiteral("wird verbucht");
        case Kategorie::ruecklaeufer:
            return QStringLiteral("Ruecklastschrift");
        case Kategorie::nicht_zugeordnet:
            // Leaves the switch for the shared return below. A Kategorie value added later without
            // a case of its own would also be shown as "KEINE Aenderung".
            break;
    }
    return QStringLiteral("KEINE Aenderung");
}

std::vector<Spalte<Berichtszeile>> vorschau_spalten() {
    using Z = Berichtszeile;
    // The detail field means different things by category. For a line left over it holds the hint,
    // which goes under "Zuordnung/Hinweis" while "Methode" stays empty; for a booked line or a
    // return it goes under "Methode", beside the assignment.
    auto zuordnung = [](const Z& z) { return rest(z) ? z.detail : z.zuordnung; };
    auto methode = [](const Z& z) { return rest(z) ? QString() : z.detail; };
    // The constructor sets widths by position, so moving one of the first three columns means
    // changing the kurze_spalten() call too. The amount column gives its formatted text and,
    // separately, the bare cents, so that 900 and 1000 compare as numbers and not as characters.
    return {
        {"Aktion", aktion},
        {"Datum", [](const Z& z) { return z.datum; }, Sortierung::Zeichen},
        {"Betrag (EUR)", [](const Z& z) { return betrag_str(z.betrag_cent); }, Sortierung::Zahl,
         [](const Z& z) { return z.betrag_cent; }, RECHTS},
        {.titel = "Gegenpartei",
         .text = [](const Z& z) { return z.gegenpartei; },
         .tooltip = [](const Z& z) { return z.gegenpartei; }},
        // The equal columns cut the long texts; hovering shows them whole.
        {.titel = "Zuordnung/Hinweis", .text = zuordnung, .tooltip = zuordnung},
        {.titel = "Methode", .text = methode, .tooltip = methode},
    };
}

// After the last record the run commits and writes its report, which has no steps of its own and
// takes a while for a long statement; the user sees why the window waits, and that cancelling is
// over.
void report_ankuendigen(FortschrittAnzeige& anzeige) {
    QProgressDialog* d = anzeige.dialog();
    d->setLabelText(QStringLiteral("Report (CSV/PDF) wird geschrieben ..."));
    d->setCancelButton(nullptr);
    // A progress dialog normally appears only after a minimum duration; a short run may reach this
    // point before that.
    d->show();
    // The work that follows blocks the event loop, so the new label must be painted now. Clicks
    // and key presses stay queued, which keeps the user from triggering anything in the middle of
    // the run.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

// The connection is kept by reference and must outlive the dialog. If reading or the preview
// throws, the table and the model are freed with the dialog's base, as they are its children. A
// cancelled preview still yields a complete dialog, so the caller has to ask abgebrochen() before
// showing it.
AbgleichVorschauDialog::AbgleichVorschauDialog(Verbindung& conn, const QString& camt_pfad,
                                               const camt::AbgleichOptionen& optionen,
                                               QWidget* parent)
    : QDialog(parent),
      conn_(conn),
      optionen_(optionen),
      tabelle_(new QTableView(this)),
      modell_(new ListenModell<Berichtszeile>(vorschau_spalten(), this)) {
    setWindowTitle(QStringLiteral("CAMT-Abgleich - Vorschau und Bestaetigung"));
    setModal(true);
    resize(980, 560);

    {
        // Also the reading, which has no steps of its own, runs under the busy cursor.
        FortschrittAnzeige anzeige(parent, FORTSCHRITT_TITEL,
                                   QStringLiteral("Vorschau wird berechnet ..."));
        auszug_ = camt::camt_lesen(camt_pfad, optionen_.validieren);
        // Changes go into a copy because accept() needs the report base that is cleared here. The
        // copy ends with this block, and so does the progress display its callback belongs to.
        camt::AbgleichOptionen opt = optionen_;
        opt.nur_vorschau = true;
        opt.report_basis.reset();
        opt.fortschritt = anzeige.fortschritt();
        vorschau_ = camt::abgleich_auszug(conn_, auszug_, opt);
    }
    // A statement without a message id counts as a real one.
    beispieldatei_ = auszug_.msg_id && auszug_.msg_id->startsWith(camt::BEISPIEL_MSGID_PRAEFIX);

    const camt::Bericht& b = vorschau_;
    // The label is rich text, so file name and version are escaped; a name such as "a<b>.xml"
    // would otherwise be read as markup.
    zusammenfassung_ = umbruch_label(
        QStringLiteral("<b>VORSCHAU</b> fuer %1 (%2, Toleranz %3 Cent) - es wurde noch NICHTS "
                       "verbucht.<br>%4 Zuordnung(en) (%5 EUR), %6 Ruecklastschrift(en), %7 ohne "
                       "Zuordnung.")
            .arg(b.datei.toHtmlEscaped(), b.version.toHtmlEscaped())
            .arg(b.toleranz_cent)
            .arg(b.zugeordnet.size())
            .arg(betrag_str(b.summen.zugeordnet_cent))
            .arg(b.ruecklaeufer.size())
            .arg(b.nicht_zugeordnet.size()),
        this, Qt::RichText);

    QStringList hinweise;
    for (const QString& w : b.warnungen) hinweise << QStringLiteral("Achtung: ") + w;
    if (beispieldatei_)
        hinweise << QStringLiteral(
            "Dies ist eine Beispieldatei des Programms (keine echte Bankdatei). Sie kann nur als "
            "Vorschau gezeigt werden - 'Abgleich ausfuehren' ist deshalb gesperrt.");
    // Plain text here: the line breaks between the notes are kept, and characters such as < in a
    // warning appear as they are.
    hinweise_ = umbruch_label(hinweise.join('\n'), this);
    hinweise_->setStyleSheet(QStringLiteral("color: #a40000;"));
    // A hidden label takes no room in the layout, not even the spacing around it.
    hinweise_->setVisible(!hinweise.isEmpty());

    modell_->setzen(berichtszeilen(b));
    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);
    // Widths in pixels for "Aktion", "Datum" and "Betrag (EUR)". The model is set before this,
    // since the header has no sections without it.
    kurze_spalten(tabelle_, {{0, 130}, {1, 95}, {2, 100}});
    tabelle_->setAlternatingRowColors(true);

    auto* hinweis = umbruch_label(
        QStringLiteral("Mit 'Abgleich ausfuehren' werden die oben gezeigten Zahlungen verbucht "
                       "(nur in dieser Datenbank - keine Geldbewegung)."),
        this);

    auto* knoepfe = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ausfuehren_ = knoepfe->button(QDialogButtonBox::Ok);
    ausfuehren_->setText(QStringLiteral("Abgleich ausfuehren"));
    ausfuehren_->setEnabled(!beispieldatei_);
    QPushButton* abbrechen = knoepfe->button(QDialogButtonBox::Cancel);
    abbrechen->setText(QStringLiteral("Abbrechen"));
    // Enter must not book the statement: the button box would make the first OK button the
    // default when shown, unless another one is.
    ausfuehren_->setAutoDefault(false);
    abbrechen->setDefault(true);
    connect(knoepfe, &QDialogButtonBox::accepted, this, &AbgleichVorschauDialog::accept);
    connect(knoepfe, &QDialogButtonBox::rejected, this, &AbgleichVorschauDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(zusammenfassung_);
    layout->addWidget(hinweise_);
    layout->addWidget(tabelle_, 1);
    layout->addWidget(hinweis);
    layout->addWidget(knoepfe);
    // Not on the button: a stray space bar must not book the statement.
    tabelle_->setFocus();
}

// The run inside the lambda leaves its outcome in one of two variables: bericht for a run that
// returned, abgelehnt for a refusal by the core. The code after it picks the message, and each
// early return leaves the dialog open with ergebnis_ unchanged.
void AbgleichVorschauDialog::accept() {
    // The disabled button does not cover direct calls of this public slot.
    if (beispieldatei_) return;
    std::optional<camt::Bericht> bericht;
    std::optional<QString> abgelehnt;
    mit_meldung(this, windowTitle(), [&] {
        FortschrittAnzeige anzeige(this, FORTSCHRITT_TITEL,
                                   QStringLiteral("Zahlungen werden verbucht ..."));
        camt::AbgleichOptionen opt = optionen_;
        opt.nur_vorschau = false;
        const Fortschritt schritt = anzeige.fortschritt();
        const bool mit_report = opt.report_basis.has_value();
        // Passes each step on to the progress display first, so a cancellation returns false
        // before anything is announced. With 40 records and a report base, the call (39, 40) just
        // returns true, while (40, 40) also switches the window to the report message.
        opt.fortschritt = [&, mit_report](long long erledigt, long long gesamt) {
            if (!schritt(erledigt, gesamt)) return false;
            if (erledigt == gesamt && mit_report) report_ankuendigen(anzeige);
            return true;
        };
        try {
            bericht = camt::abgleich_auszug(conn_, auszug_, opt);
        } catch (const CamtFehler& e) {
            abgelehnt = e.nachricht();
        }
    });
    // Shown once the progress dialog and the busy cursor are gone.
    if (abgelehnt) {
        Meldung::warnung(this, QStringLiteral("CAMT-Fehler"), *abgelehnt);
        return;
    }
    // Neither variable is set when the lambda was left by some other exception that mit_meldung()
    // did not pass on.
    if (!bericht) return;
    if (bericht->abgebrochen) {
        Meldung::information(this, QStringLiteral("Abgleich abgebrochen"),
                             QStringLiteral("Der Abgleich wurde abgebrochen - es wurde nichts "
                                            "verbucht."));
        return;
    }
    // Stored before the base call, which emits accepted() and finished(): a slot connected to them
    // can already read ergebnis().
    ergebnis_ = std::move(bericht);
    QDialog::accept();
}

}  // namespace kolmbar::gui

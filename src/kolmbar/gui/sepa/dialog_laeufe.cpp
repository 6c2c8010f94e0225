/*
 * Lists the SEPA collection runs and lets the user post or reverse the one in the current row.
 * Both actions fetch the run's id through ausgewaehlter_lauf(), ask for confirmation where needed,
 * call the sepa functions inside mit_meldung, which reports a failure, and finally reload the
 * table through laden(). Posting also reads the amounts and the status of the displayed row, to
 * decide which questions to ask and to word the result. The table contents are therefore part of
 * the decision and not just display.
 */
#include "kolmbar/gui/sepa/dialog_laeufe.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/sepa/sepa_laeufe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;

using sepa::Lauf;

// Amounts and counts come with a second function that supplies the raw number as sort key, so run
// 9 sorts before run 10 and sums sort by cents. The two dates sort as plain text, which gives
// calendar order only while they are stored year first.
std::vector<Spalte<Lauf>> lauf_spalten() {
    return {
        {"Nr.", [](const Lauf& l) { return QString::number(l.id); }, Sortierung::Zahl,
         [](const Lauf& l) { return l.id; }},
        {"Erstellt", [](const Lauf& l) { return l.erstellt_am; }, Sortierung::Zeichen},
        {"Einzug am", [](const Lauf& l) { return l.ausfuehrung_am; }, Sortierung::Zeichen},
        {"Anzahl", [](const Lauf& l) { return QString::number(l.anzahl); }, Sortierung::Zahl,
         [](const Lauf& l) { return l.anzahl; }, RECHTS},
        {"Summe", [](const Lauf& l) { return tab_eur(l.summe_cent); }, Sortierung::Zahl,
         [](const Lauf& l) { return l.summe_cent; }, RECHTS},
        {"Status",
         [](const Lauf& l) {
             // Full confirmation by statements takes precedence over the stored status, so such a
             // run reads "abgeglichen" whatever l.status holds.
             return l.bestaetigt() ? QStringLiteral("abgeglichen") : als_text(l.status);
         }},
        {"Gutgeschrieben", [](const Lauf& l) { return tab_eur(l.gutgeschrieben_cent); },
         Sortierung::Zahl, [](const Lauf& l) { return l.gutgeschrieben_cent; }, RECHTS},
        {"Zurueck", [](const Lauf& l) { return tab_eur(l.zurueck_cent); }, Sortierung::Zahl,
         [](const Lauf& l) { return l.zurueck_cent; }, RECHTS},
        {"Netto", [](const Lauf& l) { return tab_eur(l.netto_cent()); }, Sortierung::Zahl,
         [](const Lauf& l) { return l.netto_cent(); }, RECHTS},
        {"Zu erstatten",
         [](const Lauf& l) {
             // The cell stays blank when nothing was overpaid, but the column still sorts by the
             // cent value, so blank rows keep a defined place.
             return l.ueberzahlung_cent > 0 ? tab_eur(l.ueberzahlung_cent) : QString();
         },
         Sortierung::Zahl, [](const Lauf& l) { return l.ueberzahlung_cent; }, RECHTS},
    };
}

}  // namespace

LaeufeDialog::LaeufeDialog(Verbindung& conn, QWidget* parent)
    : QDialog(parent),
      conn_(conn),
      tabelle_(new QTableView(this)),
      modell_(new ListenModell<Lauf>(lauf_spalten(), this)) {
    setWindowTitle(QStringLiteral("SEPA-Laeufe"));
    resize(1040, 380);

    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);
    tabelle_->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* hinweis = new QLabel(
        QStringLiteral("Verbuchen: NACH erfolgreichem Einzug, fuer die Lastschriften, die kein "
                       "Kontoauszug bestaetigt hat. Gutgeschrieben, Zurueck und Netto zeigen, was "
                       "die Bank bestaetigt hat; 'abgeglichen' heisst: jede Lastschrift ist per "
                       "Kontoauszug gutgeschrieben oder zurueckgekommen. Stornieren: nur wenn die "
                       "Datei NICHT bei der Bank eingereicht wurde - die Posten werden dann fuer "
                       "einen neuen Lauf wieder frei."),
        this);
    hinweis->setWordWrap(true);

    auto* knoepfe = new QHBoxLayout;
    auto knopf = [&](const QString& text) {
        auto* k = new QPushButton(text, this);
        // Keeps Enter from pressing a button by itself; in a QDialog the buttons would otherwise
        // be auto-default, and one of them posts a run.
        k->setAutoDefault(false);
        knoepfe->addWidget(k);
        return k;
    };
    bei_klick(knopf(QStringLiteral("Lauf verbuchen")), this, [this] { verbuchen(); });
    bei_klick(knopf(QStringLiteral("Lauf stornieren")), this, [this] { stornieren(); });
    connect(knopf(QStringLiteral("Schliessen")), &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabelle_, 1);
    layout->addWidget(hinweis);
    layout->addLayout(knoepfe);

    laden();
}

void LaeufeDialog::laden() {
    modell_->setzen(sepa::laeufe_auflisten(conn_));
}

std::optional<std::int64_t> LaeufeDialog::ausgewaehlter_lauf() {
    const QModelIndex i = tabelle_->currentIndex();
    if (!i.isValid()) {
        Meldung::information(this, QStringLiteral("SEPA-Laeufe"),
                             QStringLiteral("Bitte einen Lauf auswaehlen."));
        return std::nullopt;
    }
    // Hands out the id by value, so it stays usable after the model has been reloaded.
    return modell_->zeile(i.row()).id;
}

// Up to two questions come before the posting: one for a collection date in the future, one for a
// run that statements have confirmed in part. Any answer but Yes ends the method with nothing
// booked. Both questions are asked only while the run is erzeugt or eingereicht; for other states
// control goes straight to lauf_verbuchen.
void LaeufeDialog::verbuchen() {
    const auto lauf = ausgewaehlter_lauf();
    if (!lauf) return;
    // Booking before the collection date marks claims paid that the bank has not collected yet.
    // A posted or reversed run is left to the refusal of the booking itself.
    const Lauf& gewaehlt = modell_->zeile(tabelle_->currentIndex().row());
    // gewaehlt may refer to the row inside the model, so laden() must not run before its last use
    // in the result text below.
    const QString einzug = gewaehlt.ausfuehrung_am;
    const bool offen =
        gewaehlt.status == LaufStatus::erzeugt || gewaehlt.status == LaufStatus::eingereicht;
    // The dates are compared as text, which works because ISO dates order like the calendar:
    // "2030-03-10" is greater than "2030-03-09". A run due today asks nothing.
    if (offen && einzug > heute_iso() &&
        Meldung::frage(this, QStringLiteral("Lauf verbuchen"),
                       QStringLiteral("Der Einzugstermin %1 liegt in der Zukunft. Trotzdem als "
                                      "bezahlt verbuchen?")
                           .arg(de_datum(einzug))) != QMessageBox::Yes)
        return;
    // Part of it confirmed by statements: say what the posting still books.
    if (offen && gewaehlt.offen > 0 && gewaehlt.offen < gewaehlt.anzahl &&
        Meldung::frage(
            this, QStringLiteral("Lauf verbuchen"),
            QStringLiteral("%1 von %2 Lastschriften dieses Laufs sind per Kontoauszug "
                           "bestaetigt (gutgeschrieben %3 EUR, zurueck %4 EUR).\n\n"
                           "Die uebrigen %5 Lastschriften (%6 EUR) als eingezogen "
                           "verbuchen?")
                .arg(gewaehlt.anzahl - gewaehlt.offen)
                .arg(gewaehlt.anzahl)
                .arg(betrag_str(gewaehlt.gutgeschrieben_cent), betrag_str(gewaehlt.zurueck_cent))
                .arg(gewaehlt.offen)
                .arg(betrag_str(gewaehlt.offen_cent))) != QMessageBox::Yes)
        return;
    // If lauf_verbuchen throws, the rest of the lambda is skipped and no success message appears.
    // The amounts taken from gewaehlt are those loaded before the posting, that is, what the
    // statements had confirmed until then.
    mit_meldung(this, QStringLiteral("Verbuchen"), [&] {
        const sepa::LaufVerbuchung v = sepa::lauf_verbuchen(conn_, *lauf);
        QString text = QStringLiteral("%1 Zahlung(en) verbucht.").arg(v.zahlungen);
        if (gewaehlt.bestaetigt())
            text += QStringLiteral(
                        "\n\nAlle Lastschriften dieses Laufs waren schon per Kontoauszug "
                        "bestaetigt (gutgeschrieben %1 EUR, zurueck %2 EUR, netto %3 EUR) - der "
                        "Lauf ist damit abgeschlossen.")
                        .arg(betrag_str(gewaehlt.gutgeschrieben_cent),
                             betrag_str(gewaehlt.zurueck_cent), betrag_str(gewaehlt.netto_cent()));
        Cent zu_viel = 0;
        // Adds up the overpayments of the single claims: 500 and 250 cents give 7.50 EUR for 2
        // claims in the message. With an empty list the sum stays 0 and the paragraph is left out.
        for (const sepa::Ueberzahlung& u : v.ueberzahlungen) zu_viel += u.betrag_cent;
        if (zu_viel > 0)
            text += QStringLiteral(
                        "\n\nUEBERZAHLUNG %1 EUR bei %2 Forderung(en): die Bank hat "
                        "mehr eingezogen, als offen war (inzwischen anders bezahlt) "
                        "- bitte klaeren/erstatten.")
                        .arg(betrag_str(zu_viel))
                        .arg(v.ueberzahlungen.size());
        Meldung::information(this, QStringLiteral("Verbuchen"), text);
    });
    // Reloads after a failure too, since the result of mit_meldung is not needed here; gewaehlt
    // must not be used from this point on.
    laden();
}

void LaeufeDialog::stornieren() {
    const auto lauf = ausgewaehlter_lauf();
    if (!lauf) return;
    const auto antwort =
        Meldung::frage(this, QStringLiteral("Lauf stornieren"),
                       QStringLiteral("Lauf %1 stornieren?\nNur, wenn die Datei NICHT bei "
                                      "der Bank eingereicht wurde (sonst droht "
                                      "ein Doppeleinzug).")
                           .arg(*lauf));
    // Only an explicit Yes goes on, because reversing a run that the bank already has would free
    // its items for a second collection.
    if (antwort != QMessageBox::Yes) return;
    mit_meldung(this, QStringLiteral("Stornieren"), [&] {
        // n is the number of items released for a new run, and it is reported only when the
        // reversal did not throw.
        const int n = sepa::lauf_stornieren(conn_, *lauf, QStringLiteral("GUI"));
        Meldung::information(this, QStringLiteral("Stornieren"),
                             QStringLiteral("Lauf storniert - %1 Posten wieder frei.").arg(n));
    });
    laden();
}

}  // namespace kolmbar::gui

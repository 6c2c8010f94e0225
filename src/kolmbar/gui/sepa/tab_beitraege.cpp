/*
 * Shows the open claims with their total and starts the steps of collecting contributions:
 * classes, the yearly run, pre-notifications, the SEPA file and the management of runs. Each
 * button calls one method, which gathers its input in dialogs first and does the work inside
 * mit_meldung, so that a refusal ends in a message box. Methods that may change claims call
 * aktualisieren() afterwards to read the list anew. The longest path is sepa_export(), which can
 * lead on to a new pre-notification through neue_ankuendigung_anbieten().
 */
#include "kolmbar/gui/sepa/tab_beitraege.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/gui/sepa/dialog_einzug.h"
#include "kolmbar/gui/sepa/dialog_klasse.h"
#include "kolmbar/gui/sepa/dialog_klassen.h"
#include "kolmbar/gui/sepa/dialog_laeufe.h"
#include "kolmbar/gui/sepa/dialog_vorpruefung.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/sepa_auswahl.h"
#include "kolmbar/sepa/vorabankuendigung.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>

#include <set>

namespace kolmbar::gui {

namespace {

constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;

// Both amounts sort by cents, while period and due date sort as text and so rely on dates written
// year first.
std::vector<Spalte<OffenerPosten>> posten_spalten() {
    using P = OffenerPosten;
    return {
        {"Mitglied", [](const P& p) { return p.mitglied; }},
        {"Zeitraum", [](const P& p) { return p.zeitraum; }, Sortierung::Zeichen},
        {"Faellig", [](const P& p) { return p.faellig; }, Sortierung::Zeichen},
        {"Betrag", [](const P& p) { return tab_eur(p.betrag_cent); }, Sortierung::Zahl,
         [](const P& p) { return p.betrag_cent; }, RECHTS},
        {"Bezahlt", [](const P& p) { return tab_eur(p.bezahlt_cent); }, Sortierung::Zahl,
         [](const P& p) { return p.bezahlt_cent; }, RECHTS},
        {"Status", [](const P& p) { return p.status; }},
    };
}

const QString ORDNER_TITEL = QStringLiteral("Ordner fuer Vorabankuendigungen waehlen");
const QString VORAB_TITEL = QStringLiteral("Vorabankuendigung");
const QString SOFORT = QStringLiteral("Bitte SOFORT zustellen - KEIN automatischer Versand.");

// The first `max` texts, one per line, under a heading after an empty line.
QString liste_anhaengen(const QString& kopf, const QStringList& zeilen, int max) {
    // No lines means no heading either, so callers can append the result without checking their
    // list first.
    if (zeilen.isEmpty()) return {};
    // mid() copes with a list shorter than max: 3 lines with max 10 give all 3, while 12 lines
    // give the first 10.
    return QStringLiteral("\n\n") + kopf + '\n' + zeilen.mid(0, max).join('\n');
}

// The messages name a single date, so the first notice speaks for all of them; "-" stands in when
// none was produced, since front() on an empty vector is undefined.
QString erster_termin(const std::vector<vorabankuendigung::Vorabankuendigung>& erg) {
    return erg.empty() ? QStringLiteral("-") : erg.front().faellig_am;
}

}  // namespace

OffenePostenModell::OffenePostenModell(QObject* eltern)
    : ListenModell<OffenerPosten>(posten_spalten(), eltern) {}

TabBeitraege::TabBeitraege(Verbindung& conn, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      tabelle_(new QTableView(this)),
      modell_(new OffenePostenModell(this)),
      zusammenfassung_(new QLabel(this)) {
    // Folder and file choices in this class go through these two callables, and the callers take
    // an empty string as a cancelled choice.
    ordner_waehlen = [this](const QString& titel) {
        return ordner_oeffnen(this, titel, QString());
    };
    datei_waehlen = [this](const QString& titel, const QString& vorschlag, const QString& filter) {
        return datei_speichern(this, titel, vorschlag, filter);
    };

    auto* knoepfe = new QHBoxLayout;
    auto knopf = [&](const QString& text, void (TabBeitraege::*aktion)()) {
        auto* k = new QPushButton(text, this);
        // The seven buttons side by side are wider than an 800 px screen; there they may shrink
        // (their tooltip keeps the text) instead of pushing the window off the screen.
        k->setMinimumWidth(40);
        k->setToolTip(text);
        // Captures aktion by value, because the click comes long after knopf has returned and its
        // parameter is gone.
        bei_klick(k, this, [this, aktion] { (this->*aktion)(); });
        knoepfe->addWidget(k);
    };
    knopf(QStringLiteral("Neue Beitragsklasse"), &TabBeitraege::klasse_anlegen);
    knopf(QStringLiteral("Beitragsklassen"), &TabBeitraege::klassen);
    knopf(QStringLiteral("Beitragslauf (Jahr)"), &TabBeitraege::beitragslauf);
    knopf(QStringLiteral("Vorabankuendigungen (PDF)"), &TabBeitraege::vorabankuendigungen);
    knopf(QStringLiteral("SEPA pain.008 erzeugen"), &TabBeitraege::sepa_export);
    knopf(QStringLiteral("SEPA-Laeufe ..."), &TabBeitraege::laeufe);
    knopf(QStringLiteral("Aktualisieren"), &TabBeitraege::aktualisieren);
    knoepfe->addStretch(1);

    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);
    tabelle_->setAlternatingRowColors(true);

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
    for (const beitraege::OffenerPosten& o : beitraege::offene_posten(conn_)) {
        // A claim without a membership number shows empty brackets after the name, because
        // value_or supplies an empty string.
        OffenePostenModell::Posten p{
            .mitglied = QStringLiteral("%1, %2 (%3)")
                            .arg(o.nachname, o.vorname, o.mitgliedsnummer.value_or(QString())),
            .zeitraum = o.zeitraum_von + QStringLiteral(" - ") + o.zeitraum_bis,
            .faellig = o.faellig_am,
            .betrag_cent = o.betrag_cent,
            .bezahlt_cent = o.bezahlt_cent,
            .status = als_text(o.status),
        };
        // Adds what is still owed, not the full claim: 12000 cents with 5000 paid add 7000. This
        // must come before the push_back below, which moves p away.
        offen += p.betrag_cent - p.bezahlt_cent;
        posten.push_back(std::move(p));
    }
    // The summary has to be built before posten is moved into the model, as the size of a
    // moved-from vector can no longer be relied on.
    zusammenfassung_->setText(QStringLiteral("%1 offene Posten, offener Gesamtbetrag: %2")
                                  .arg(posten.size())
                                  .arg(tab_eur(offen)));
    modell_->setzen(std::move(posten));
}

void TabBeitraege::klasse_anlegen() {
    KlasseDialog dialog(conn_, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
    Meldung::information(this, QStringLiteral("Beitragsklasse"),
                         QStringLiteral("Beitragsklasse angelegt."));
}

void TabBeitraege::klassen() {
    KlassenDialog dialog(conn_, this);
    Meldung::ausfuehren(dialog);
}

void TabBeitraege::beitragslauf() {
    const QString titel = QStringLiteral("Beitragslauf");
    const auto jahr =
        ganzzahl_abfragen(this, titel, QStringLiteral("Sollstellungen erzeugen fuer Jahr:"),
                          QDate::currentDate().year(), 2000, 2100);
    if (!jahr) return;
    QStringList warnungen;
    int neu = 0;
    // The count and the warnings come back through variables outside the lambda, so they can be
    // shown after it has ended. On failure the method stops here and shows no result.
    if (!mit_meldung(this, titel, [&] {
            neu = beitraege::beitragslauf(conn_, {.jahr = *jahr, .warnungen = &warnungen});
        }))
        return;
    QString text = QStringLiteral(
                       "%1 neue Sollstellung(en) erzeugt.\n(Bereits vorhandene Perioden wurden "
                       "uebersprungen - kein Doppellauf.)")
                       .arg(neu);
    text += liste_anhaengen(QStringLiteral("Hinweise:"), warnungen, 10);
    Meldung::information(this, titel, text);
    aktualisieren();
}

// Nothing is produced until the user has accepted the dialog and chosen a folder; cancelling
// either one ends the method without a trace.
void TabBeitraege::vorabankuendigungen() {
    EinzugDialog dialog(conn_, QStringLiteral("Vorabankuendigungen erzeugen"),
                        sepa::Einzugsschritt::vorabankuendigung, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
    const QString ordner = ordner_waehlen(ORDNER_TITEL);
    if (ordner.isEmpty()) return;
    std::vector<vorabankuendigung::Vorabankuendigung> erg;
    // The dialog is closed by now but still alive on the stack, so its dates can be read here.
    if (!mit_meldung(this, VORAB_TITEL, [&] {
            erg = vorabankuendigung::vorabankuendigungen_erzeugen(
                conn_, ordner,
                {.ausfuehrung_am = dialog.wunschtermin(), .stichtag = dialog.stichtag()});
        }))
        return;
    Meldung::information(
        this, VORAB_TITEL,
        QStringLiteral("%1 Vorabankuendigung(en) in %2 erzeugt.\nAngekuendigter Einzugstermin: %3 "
                       "- der SEPA-Export "
                       "verwendet genau diesen Termin.\n")
                .arg(erg.size())
                .arg(ordner, erster_termin(erg)) +
            SOFORT);
    aktualisieren();
}

// Runs in a fixed order: dates, target file, question about unannounced items, check for lapsed
// mandates, export, report. All questions come before pain008_erzeugen, so cancelling at any of
// them leaves no file and no run behind. After the export, or after a refusal on account of the
// selection, the user may be offered a new pre-notification for the items left out.
void TabBeitraege::sepa_export() {
    EinzugDialog dialog(conn_, QStringLiteral("SEPA-Lastschrift erzeugen"),
                        sepa::Einzugsschritt::lastschrift, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
    const QString stichtag = dialog.stichtag();
    const QString pfad = datei_waehlen(QStringLiteral("pain.008-Datei speichern"),
                                       QStringLiteral("pain008_%1.xml").arg(heute_iso()),
                                       QStringLiteral("SEPA-XML (*.xml)"));
    if (pfad.isEmpty()) return;

    // Excluding is the starting value, so the stricter choice holds when the lookup below fails or
    // finds nothing.
    sepa::NichtAngekuendigt modus = sepa::NichtAngekuendigt::ausschliessen;
    std::vector<sepa::Einzugsposten> nicht;
    try {
        nicht = sepa::nicht_angekuendigte_posten(conn_, stichtag);
    } catch (const Fehler&) {
        // The question is a courtesy; the export itself still enforces the pre-notification.
    }
    if (!nicht.empty()) {
        QStringList zeilen;
        // Lists ten items at most to keep the box small, while the text above them gives the full
        // number: with 25 items it says 25 and shows 10.
        for (size_t i = 0; i < nicht.size() && i < 10; ++i)
            zeilen << QStringLiteral("- %1 %2: %3")
                          .arg(nicht[i].vorname, nicht[i].nachname, tab_eur(nicht[i].rest_cent));
        // Ok excludes, Discard includes, Cancel ends: their roles keep the buttons' places.
        const auto wahl = Meldung::frage(
            this, QStringLiteral("Nicht angekuendigte Posten"),
            QStringLiteral(
                "%1 Posten stehen NICHT in der letzten Vorabankuendigung (spaeter entstanden "
                "oder hoeherer Betrag):\n")
                    .arg(nicht.size()) +
                zeilen.join('\n') +
                QStringLiteral("\n\nEmpfohlen: ausschliessen und fuer diese Posten eine neue "
                               "Vorabankuendigung erzeugen (Frist beachten)."),
            {.knoepfe = QMessageBox::Ok | QMessageBox::Discard | QMessageBox::Cancel,
             .standard = QMessageBox::Ok,
             .abbruch = QMessageBox::Cancel,
             .symbol = QMessageBox::Warning,
             .beschriftungen = {
                 {QMessageBox::Ok, QStringLiteral("Ausschliessen (empfohlen)")},
                 {QMessageBox::Discard, QStringLiteral("Einschliessen - anderweitig angekuendigt")},
                 {QMessageBox::Cancel, QStringLiteral("Abbrechen")}}});
        // Ok needs no branch of its own, as modus already excludes. Anything other than Discard or
        // Ok counts as cancelling and ends the export before a file is written.
        if (wahl == QMessageBox::Discard)
            modus = sepa::NichtAngekuendigt::einschliessen;
        else if (wahl != QMessageBox::Ok)
            return;
    }
    const bool ausschliessen = modus == sepa::NichtAngekuendigt::ausschliessen;
    // The check and the export receive the same options, so the user confirms mandates for the
    // very selection that is then written.
    const sepa::Pain008Optionen opt{.ausfuehrung_am = dialog.wunschtermin(),
                                    .stichtag = stichtag,
                                    .nicht_angekuendigte = modus};
    QStringList bestaetigt;
    if (!verfall_bestaetigen(this, conn_, opt, bestaetigt)) return;

    sepa::Pain008Ergebnis erg;
    // Only a refusal of the selection leaves the unannounced items to be announced anew; a file or
    // database error does not.
    bool fachlich = false;
    // The inner try only notes what kind of error it was and rethrows, so that mit_meldung still
    // sees the exception and shows it. Swallowing it here would make a refused export look like a
    // success.
    const bool erzeugt = mit_meldung(this, QStringLiteral("SEPA-Export nicht moeglich"), [&] {
        try {
            erg = sepa::pain008_erzeugen(conn_, pfad, opt);
        } catch (const SepaFehler&) {
            fachlich = true;
            throw;
        } catch (const UngueltigerWert&) {
            fachlich = true;
            throw;
        }
    });
    if (!erzeugt) {
        // The offer needs all three: a refusal of the selection, unannounced items, and the
        // decision to exclude them. The number comes from the earlier lookup, because erg was not
        // filled when the export threw.
        if (fachlich && !nicht.empty() && ausschliessen)
            neue_ankuendigung_anbieten(int(nicht.size()), stichtag);
        return;
    }

    // Several sequences can fall on the same day; the set names each day once and in order. Three
    // entries with two on 2030-03-10 and one on 2030-03-12 give two dates.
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
    QStringList hinweise = erg.warnungen;
    const QSet<QString> gezeigt(bestaetigt.begin(), bestaetigt.end());
    // Drops the warnings already confirmed before the export: of 5 warnings with 3 confirmed, 2
    // remain. The match is by exact text, so the check and the export must word a warning
    // identically, or it is shown twice.
    hinweise.removeIf([&](const QString& w) { return gezeigt.contains(w); });
    text += liste_anhaengen(QStringLiteral("Hinweise:"), hinweise, 8);
    Meldung::information(this, QStringLiteral("SEPA-Export"), text);

    // Counts what the export itself left out rather than the earlier lookup, which may have failed
    // and left its list empty.
    if (ausschliessen && !erg.nicht_angekuendigt.empty())
        neue_ankuendigung_anbieten(int(erg.nicht_angekuendigt.size()), stichtag);
    aktualisieren();
}

// Reached from sepa_export() on two paths, after a refused export and after one that left items
// out. stichtag is the cut-off date of that export, so the new notices are drawn up for the same
// one.
void TabBeitraege::neue_ankuendigung_anbieten(int anzahl, const QString& stichtag) {
    const auto antwort = Meldung::frage(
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
    mit_meldung(this, VORAB_TITEL, [&] {
        // No collection date is passed, unlike in vorabankuendigungen(); the date in the message
        // is therefore read from the notices produced.
        const auto erg =
            vorabankuendigung::vorabankuendigungen_erzeugen(conn_, ordner, {.stichtag = stichtag});
        Meldung::information(
            this, VORAB_TITEL,
            QStringLiteral("%1 Vorabankuendigung(en) in %2 erzeugt, Einzugstermin %3.\n")
                    .arg(erg.size())
                    .arg(ordner, erster_termin(erg)) +
                SOFORT);
    });
}

void TabBeitraege::laeufe() {
    LaeufeDialog dialog(conn_, this);
    Meldung::ausfuehren(dialog);
    // Posting or reversing a run can change which claims are open, and the dialog does not report
    // whether that happened, so the list is reloaded each time.
    aktualisieren();
}

}  // namespace kolmbar::gui

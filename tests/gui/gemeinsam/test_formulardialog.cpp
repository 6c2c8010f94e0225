/*
 * Checks that dialogs open with the keyboard focus in their first input field, so that typing at
 * once is not lost on a button. A table of factories builds each form dialog, and the expected
 * widget is read from the form layout, independently of the code that sets the focus. The checks
 * run in a handler queued in test::Antworten, which has to be there before the dialog is executed,
 * since that call returns only when the dialog is closed. Further tests cover dialogs without a
 * form, a complete entry by keyboard, and showing a dialog twice.
 */
#include "kolmbar/gui/gemeinsam/formulardialog.h"

#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/gui/abgleich/dialog_zuordnung.h"
#include "kolmbar/gui/briefe/dialog_serienbrief.h"
#include "kolmbar/gui/kasse/tab_kasse.h"
#include "kolmbar/gui/mitglieder/dialog_mandat.h"
#include "kolmbar/gui/mitglieder/dialog_mitglied.h"
#include "kolmbar/gui/sepa/dialog_einzug.h"
#include "kolmbar/gui/sepa/dialog_klasse.h"
#include "kolmbar/gui/sepa/tab_beitraege.h"
#include "kolmbar/gui/spenden/dialog_spende.h"
#include "kolmbar/gui/spenden/mitglied_auswahl.h"
#include "kolmbar/gui/website/dialoge.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QApplication>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// The widget of the form's first row (the first of a row's layout), found from the layout rather
// than the tab order.
QWidget* erste_zeile(FormularDialog& d) {
    // A row with a label has its widget in the field role; a row added without one spans both
    // columns and is found only under the spanning role.
    for (const auto rolle : {QFormLayout::FieldRole, QFormLayout::SpanningRole}) {
        QLayoutItem* eintrag = d.formular()->itemAt(0, rolle);
        // Goes down through nested layouts, for example a row of a field and a button, always to
        // the first item. An empty layout ends the descent and yields no widget.
        while (eintrag && eintrag->layout() && eintrag->layout()->count() > 0)
            eintrag = eintrag->layout()->itemAt(0);
        if (eintrag && eintrag->widget()) return eintrag->widget();
    }
    // Neither role gave a widget; the caller stops on null.
    return nullptr;
}

struct Fall {
    const char* name;
    // A factory instead of a finished dialog, so each one is built in its own round and destroyed
    // before the next.
    std::function<std::unique_ptr<FormularDialog>(Verbindung&)> bauen;
};

}  // namespace

// Every form dialog of the program opens with the keyboard focus in its first field, not on a
// button: typed text lands there.
TEST(Formulardialog, JederFormulardialogOeffnetImErstenFeld) {
    auto conn = test::frische_db();
    test::stammdaten_anlegen(*conn);
    const auto klasse = test::klasse_anlegen(*conn);
    // The dialogs for editing a member and for the mandate need an existing member, and the
    // selection dialog lists it.
    const auto id = test::mitglied_anlegen(*conn, {.klasse_id = klasse});
    const mitglieder::Mitglied mitglied = *mitglieder::mitglied_lesen(*conn, id);

    const Fall faelle[] = {
        {"Neue Beitragsklasse", [](Verbindung& c) { return std::make_unique<KlasseDialog>(c); }},
        {"Neues Mitglied",
         [](Verbindung& c) { return std::make_unique<MitgliedDialog>(c, std::nullopt); }},
        {"Mitglied bearbeiten",
         [&](Verbindung& c) { return std::make_unique<MitgliedDialog>(c, mitglied); }},
        {"SEPA-Mandat", [&](Verbindung& c) { return std::make_unique<MandatDialog>(c, mitglied); }},
        {"Einzug", [](Verbindung& c) { return std::make_unique<EinzugDialog>(c, "Einzug"); }},
        {"Neue Buchung", [](Verbindung& c) { return std::make_unique<BuchungDialog>(c); }},
        {"Spende", [](Verbindung& c) { return std::make_unique<SpendeDialog>(c); }},
        {"Mitglied waehlen",
         [](Verbindung& c) {
             return std::make_unique<MitgliedWahlDialog>(mitglieder::mitglieder_liste(c),
                                                         "Mitglied waehlen", "Mitglied:");
         }},
        {"Serienbrief", [](Verbindung& c) { return std::make_unique<SerienbriefDialog>(c); }},
        {"Termin", [](Verbindung& c) { return std::make_unique<TerminDialog>(c, std::nullopt); }},
        {"News", [](Verbindung& c) { return std::make_unique<NewsDialog>(c, std::nullopt); }},
        {"Dokument",
         [](Verbindung&) {
             // The callback is a stub; only the focus matters here.
             return std::make_unique<DokumentDialog>([](const QString&) { return QString(); });
         }},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        auto dialog = f.bauen(*conn);
        QWidget* erwartet = erste_zeile(*dialog);
        ASSERT_TRUE(erwartet);
        test::Antworten a;
        // An ASSERT in this handler leaves only the handler, not the test; the loop then goes on
        // with the next dialog.
        a.dialog([&](QDialog& d) {
            // As on a desktop: the window manager activates the new dialog.
            d.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
            QWidget* fokus = d.focusWidget();
            ASSERT_TRUE(fokus);
            EXPECT_FALSE(qobject_cast<QPushButton*>(fokus)) << fokus->metaObject()->className();
            // A composite field holds the focus in an inner widget, so a child of the expected
            // widget counts as well.
            EXPECT_TRUE(fokus == erwartet || erwartet->isAncestorOf(fokus))
                << fokus->metaObject()->className() << " statt "
                << erwartet->metaObject()->className();
        });
        Meldung::ausfuehren(*dialog);
        // Without this check, a handler that never ran would let the round pass with none of its
        // expectations tested.
        EXPECT_TRUE(a.alle_benutzt());
    }
}

// The dialogs without a form layout: the search field, else the list to choose from.
TEST(Formulardialog, ZuordnungsdialogeOeffnenImErstenFeld) {
    auto conn = test::frische_db();
    ManuelleZuordnungDialog zuordnen(*conn, camt::Eintrag{});
    ZuordnungLoesenDialog loesen(*conn);
    // The list type is spelled out because the two pointers have different types and need the
    // common base QDialog.
    for (QDialog* d : std::initializer_list<QDialog*>{&zuordnen, &loesen}) {
        test::Antworten a;
        a.dialog([](QDialog& w) {
            ASSERT_TRUE(w.focusWidget());
            // focusWidget() is the widget the window remembers for the focus, so no activation is
            // needed here.
            EXPECT_EQ(w.focusWidget(), erstes_eingabefeld(&w));
            EXPECT_FALSE(qobject_cast<QPushButton*>(w.focusWidget()));
        });
        Meldung::ausfuehren(*d);
    }
}

// The loss that was reported: "Neue Beitragsklasse" typed into at once, Tab to the amount, Enter.
TEST(Formulardialog, NeueBeitragsklasseNurMitDerTastatur) {
    auto conn = test::frische_db();
    TabBeitraege tab(*conn);
    test::Antworten a;
    a.dialog([](QDialog& d) {
        d.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&d));
        // Types into whatever has the focus instead of looking the field up: with the focus on a
        // button the name would be lost. The focus is asked for again after Tab, which moves it on
        // to the amount.
        QTest::keyClicks(d.focusWidget(), "Jugend");
        QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(d.focusWidget(), "48,00");
        QTest::keyClick(d.focusWidget(), Qt::Key_Return);
    });
    for (auto* k : tab.findChildren<QPushButton*>())
        if (k->text() == "Neue Beitragsklasse") k->click();
    // The second box is the success message, so Return has accepted the dialog. The amount is
    // stored in cents: "48,00" becomes 4800.
    ASSERT_EQ(a.titel(), QStringList({"Neue Beitragsklasse", "Beitragsklasse"}));
    EXPECT_EQ(a.gesehen()[1].text, "Beitragsklasse angelegt.");
    EXPECT_EQ(conn->wert("SELECT betrag_cent FROM beitragsklassen WHERE name = 'Jugend'").toInt(),
              4800);
}

// A dialog shown again (hidden, not destroyed) starts in its first field again.
TEST(Formulardialog, FokusAuchBeimWiederholtenZeigen) {
    FormularDialog d;
    auto* erstes = new QLineEdit;
    auto* zweites = new QLineEdit;
    d.formular()->addRow("Erstes", erstes);
    d.formular()->addRow("Zweites", zweites);
    for (int runde = 0; runde < 2; ++runde) {
        d.show();
        EXPECT_EQ(d.focusWidget(), erstes);
        // Moves the focus away before hiding. Qt would otherwise come back to the second field, so
        // round two passes only if every show sets the focus anew.
        zweites->setFocus();
        d.hide();
    }
}

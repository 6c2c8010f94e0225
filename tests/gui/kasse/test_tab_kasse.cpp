/*
 * Drives the cash book tab through its buttons and compares the boxes shown, the table rows, the
 * balance text and the stored journal. A test queues dialog steps and box answers in an Antworten
 * object, clicks a button, which runs them, and then reads what was recorded. File names and the
 * receipt number to reverse come from callbacks that the test sets on the tab. Each test has its
 * own database, either a fresh one or a file in a temporary folder.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/gui/kasse/dialog_anfangsbestand.h"
#include "kolmbar/gui/kasse/tab_kasse.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/kasse/kassenpruefung.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

QStringList zeile(const TabKasse& tab, int r) {
    QStringList werte;
    // Reads through the model, so r is the row in the current sort order, not a receipt number.
    for (int c = 0; c < tab.modell()->columnCount(); ++c)
        werte << tab.modell()->index(r, c).data().toString();
    return werte;
}

}  // namespace

TEST(TabKasse, LeeresBuchUndSpalten) {
    auto conn = test::frische_db();
    TabKasse tab(*conn);
    EXPECT_EQ(tab.modell()->rowCount(), 0);
    QStringList koepfe;
    for (int c = 0; c < tab.modell()->columnCount(); ++c)
        koepfe << tab.modell()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(koepfe, QStringList({"Beleg", "Datum", "Text", "Kategorie", "USt %", "Einnahme",
                                   "Ausgabe", "Saldo"}));
    EXPECT_EQ(tab.saldo_anzeige()->text(),
              "Aktueller Gesamtsaldo: 0,00 EUR\n"
              "Kasse: 0,00 EUR - ohne Anfangsbestand, noch keine Buchungen\n"
              "Bank: 0,00 EUR - ohne Anfangsbestand, noch keine Buchungen");
    // The labels double as the keys for knopf(), which the other tests use to find the button to
    // click.
    for (const char* k : {"Neue Buchung", "Storno", "PDF-Export", "Hash-Kette pruefen",
                          "Anfangsbestand...", "Kassenpruefung exportieren...", "Aktualisieren"})
        EXPECT_TRUE(tab.knopf(k)) << k;
}

TEST(TabKasse, BuchenUeberDenDialogBleibtBeiFehlernOffen) {
    auto conn = test::frische_db();
    // This is an ordinary booking that merely has the word as its text, so the balance still says
    // "ohne Anfangsbestand". It puts 100,00 EUR in the bank and leaves the cash box at zero.
    kasse::buchen(*conn, "2025-01-01", "Anfangsbestand", 10000, Richtung::einnahme,
                  {.konto = Konto::bank});
    TabKasse tab(*conn);

    test::Antworten a;
    // Set inside the step and checked after the click, when the dialog is already closed.
    bool vorbelegt = false;
    a.dialog([&](QDialog& dialog) {
        auto* d = qobject_cast<BuchungDialog*>(&dialog);
        // A failed ASSERT inside the lambda leaves only the step, not the whole test.
        ASSERT_TRUE(d);
        vorbelegt = d->datum()->iso() == heute_iso() &&
                    d->kategorie()->currentText() == "Beitraege" &&
                    d->betrag()->placeholderText() == "z.B. 25,00";
        // Blanks around the date and missing leading zeros are accepted: the row below shows
        // 2025-03-04, and the text arrives trimmed as well.
        d->datum()->eingabe()->setText(" 4.3.2025 ");
        d->text()->setText("  Getränke & Snacks ");
        // Zero is a readable number but not a positive one, so it gets a different message from
        // "zwanzig", which cannot be read as a number.
        d->betrag()->setText("0");
        d->richtung()->setCurrentText("Ausgabe");
        d->kategorie()->setCurrentText("Fest/Veranstaltung");
        d->ust()->setCurrentText("19");
        d->ok()->click();
        d->betrag()->setText("zwanzig");
        d->ok()->click();
        EXPECT_TRUE(d->isVisible());
        d->betrag()->setText("1.234,565");  // a third decimal is a typing error
        d->ok()->click();
        EXPECT_TRUE(d->isVisible());
        // The dot groups thousands and the comma marks the cents, giving 123456 cents.
        d->betrag()->setText("1.234,56");
        // The expense empties the cash box below zero: No keeps the entries for a correction.
        a.box(QMessageBox::No);
        d->ok()->click();
        EXPECT_TRUE(d->isVisible());
        // Still only the bank booking from the start: neither the refused entries nor the answer
        // No has stored anything.
        EXPECT_EQ(kasse::journal(*conn).size(), 1u);
        // Queued while the dialog is still open, because the same OK button is pressed again and
        // asks the same question a second time.
        a.box(QMessageBox::Yes);
        d->ok()->click();
    });
    tab.knopf("Neue Buchung")->click();

    EXPECT_TRUE(vorbelegt);
    // The dialog itself is recorded first, so the boxes start at index 1: three input errors, then
    // the question answered once with No and once with Yes.
    ASSERT_EQ(a.titel(), QStringList({"Neue Buchung", "Eingabefehler", "Eingabefehler",
                                      "Eingabefehler", "Neue Buchung", "Neue Buchung"}));
    EXPECT_EQ(a.gesehen()[1].text,
              "betrag_cent muss positiv sein; Richtung ueber 'richtung' angeben.");
    EXPECT_EQ(a.gesehen()[2].text, "Betrag ist keine gueltige Zahl: 'zwanzig'");
    EXPECT_EQ(a.gesehen()[3].text, "Betrag ist keine gueltige Zahl: '1.234,565'");
    for (int i : {4, 5}) {
        EXPECT_EQ(a.gesehen()[i].symbol, QMessageBox::Question);
        EXPECT_EQ(a.gesehen()[i].text,
                  "Der Kassenbestand wuerde damit negativ (-1234,56 EUR). Trotzdem buchen?");
    }
    ASSERT_EQ(tab.modell()->rowCount(), 2);
    // The last column is the running balance over both accounts: 100,00 - 1234,56 = -1134,56 EUR.
    EXPECT_EQ(zeile(tab, 1),
              QStringList({"2", "2025-03-04", "Getränke & Snacks", "Fest/Veranstaltung", "19", "",
                           "1234,56 EUR", "-1134,56 EUR"}));
    // The first booking was made without a category, which the table shows as a dash.
    EXPECT_EQ(zeile(tab, 0)[3], "-");
    EXPECT_EQ(tab.saldo_anzeige()->text(),
              "Aktueller Gesamtsaldo: -1134,56 EUR\n"
              "Kasse: -1234,56 EUR - ohne Anfangsbestand, nur die Buchungen ab 04.03.2025\n"
              "Bank: 100,00 EUR - ohne Anfangsbestand, nur die Buchungen ab 01.01.2025");

    // Cancel books nothing, even with entries that OK would book.
    a.dialog([](QDialog& dialog) {
        auto* d = qobject_cast<BuchungDialog*>(&dialog);
        ASSERT_TRUE(d);
        d->text()->setText("Abgebrochen");
        d->betrag()->setText("5,00");
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    tab.knopf("Neue Buchung")->click();
    EXPECT_TRUE(a.alle_benutzt());
    // Six entries from the first round plus this dialog; an error box or a question would have
    // made it more.
    EXPECT_EQ(a.gesehen().size(), 7u);
    EXPECT_EQ(kasse::journal(*conn).size(), 2u);
    EXPECT_EQ(tab.modell()->rowCount(), 2);
}

// Only an expense that takes the cash box itself below zero asks; the bank account may be
// overdrawn, and a cash box left at exactly zero is fine.
// The dialog speaks the treasurer's words and stores the program's; bank fees have a category
// (sorted after the contributions, which stay the first choice).
TEST(TabKasse, DialogZeigtLesbareWoerterUndKontogebuehren) {
    auto conn = test::frische_db();
    TabKasse tab(*conn);
    test::Antworten a;
    a.dialog([&](QDialog& dialog) {
        auto* d = qobject_cast<BuchungDialog*>(&dialog);
        ASSERT_TRUE(d);
        auto eintraege = [](QComboBox* box) {
            QStringList texte;
            for (int i = 0; i < box->count(); ++i) texte << box->itemText(i);
            return texte;
        };
        EXPECT_EQ(eintraege(d->richtung()), QStringList({"Einnahme", "Ausgabe"}));
        EXPECT_EQ(eintraege(d->konto()), QStringList({"Kasse", "Bank"}));
        EXPECT_TRUE(eintraege(d->kategorie()).contains("Kontogebuehren"));
        EXPECT_EQ(d->kategorie()->currentText(), "Beitraege");
        d->text()->setText("Kontofuehrung Dezember");
        d->betrag()->setText("7,50");
        d->richtung()->setCurrentText("Ausgabe");
        d->konto()->setCurrentText("Bank");
        d->kategorie()->setCurrentText("Kontogebuehren");
        d->ok()->click();
    });
    tab.knopf("Neue Buchung")->click();
    EXPECT_TRUE(a.alle_benutzt());
    // Read by SQL so that the stored words are compared, not the ones on display: the choices
    // "Ausgabe" and "Bank" must arrive in lower case.
    const auto zeilen = conn->alle(
        "SELECT k.richtung, k.konto, c.name, c.sphaere FROM kassenbuch k "
        "JOIN kassen_kategorien c ON c.id = k.kategorie_id");
    ASSERT_EQ(zeilen.size(), 1u);
    QStringList werte;
    for (const QVariant& w : zeilen[0].werte()) werte << w.toString();
    EXPECT_EQ(werte, QStringList({"ausgabe", "bank", "Kontogebuehren", "ideell"}));
}

TEST(TabKasse, NurEinNegativerKassenbestandFragtNach) {
    struct Fall {
        const char* richtung;
        const char* konto;
        const char* betrag;
        bool fragt;
    };
    // The cash box starts with 1000 cents. An expense of 10,00 leaves exactly zero and passes
    // silently, 10,01 leaves -0,01 and asks, and the bank goes to -50,00 without a question.
    const Fall faelle[] = {
        {"Ausgabe", "Kasse", "10,00", false},
        {"Ausgabe", "Kasse", "10,01", true},
        {"Ausgabe", "Bank", "50,00", false},
        {"Einnahme", "Kasse", "50,00", false},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(std::string(f.richtung) + ' ' + f.konto + ' ' + f.betrag);
        auto conn = test::frische_db();
        kasse::buchen(*conn, "2025-01-01", "Anfangsbestand", 1000, Richtung::einnahme);
        TabKasse tab(*conn);
        test::Antworten a;
        a.dialog([&](QDialog& dialog) {
            auto* d = qobject_cast<BuchungDialog*>(&dialog);
            ASSERT_TRUE(d);
            d->text()->setText("Einkauf");
            d->betrag()->setText(f.betrag);
            d->richtung()->setCurrentText(f.richtung);
            d->konto()->setCurrentText(f.konto);
            d->ok()->click();
        });
        // An answer is queued only where a question is expected. An unexpected question would
        // still be recorded and raise the count checked below.
        if (f.fragt) a.box(QMessageBox::Yes);
        tab.knopf("Neue Buchung")->click();
        EXPECT_TRUE(a.alle_benutzt());
        EXPECT_EQ(a.gesehen().size(), f.fragt ? 2u : 1u);
        if (f.fragt) {
            EXPECT_EQ(a.gesehen()[1].text,
                      "Der Kassenbestand wuerde damit negativ (-0,01 EUR). Trotzdem buchen?");
        }
        // The starting amount plus the new booking: every case ends up booked, with or without a
        // question.
        EXPECT_EQ(kasse::journal(*conn).size(), 2u);
    }
}

// Amount columns sort by value, not by text, with the blank cells of the other direction first.
TEST(TabKasse, BetragsspaltenSortierenNachWert) {
    auto conn = test::frische_db();
    // The expense has an empty cell in the income column. Sorted as text, "1234,56 EUR" would come
    // before "300,00 EUR" and "5,00 EUR", so the order shows that the cents are compared.
    const std::pair<int, Richtung> buchungen[] = {{123456, Richtung::einnahme},
                                                  {2500, Richtung::ausgabe},
                                                  {500, Richtung::einnahme},
                                                  {30000, Richtung::einnahme}};
    for (const auto& [cent, richtung] : buchungen)
        kasse::buchen(*conn, "2025-01-01", "Buchung", cent, richtung);
    TabKasse tab(*conn);
    EXPECT_TRUE(tab.tabelle()->isSortingEnabled());
    // Column 5 is "Einnahme", counted from zero in the order of the headings.
    tab.tabelle()->sortByColumn(5, Qt::AscendingOrder);
    QStringList einnahmen;
    for (int r = 0; r < tab.modell()->rowCount(); ++r) einnahmen << zeile(tab, r)[5];
    EXPECT_EQ(einnahmen, QStringList({"", "5,00 EUR", "300,00 EUR", "1234,56 EUR"}));
}

TEST(TabKasse, StornoUeberDenKnopf) {
    auto conn = test::frische_db();
    kasse::buchen(*conn, "2025-01-01", "Spende", 2500, Richtung::einnahme);
    TabKasse tab(*conn);
    std::optional<int> eingabe;
    // Captures the variable by reference, so each later assignment changes what the next click
    // receives; an empty value stands for a cancelled prompt.
    tab.belegnr_abfragen = [&]() { return eingabe; };

    struct Fall {
        std::optional<int> belegnr;
        QString titel, text;
    };
    // The order matters, as all cases share one database: the first reverses receipt 1 and creates
    // receipt 2, which the second case then finds already in place.
    const Fall faelle[] = {
        {1, "Storno", "Gegenbuchung mit Beleg 2 erzeugt."},
        {1, "Storno nicht moeglich", "Buchung 1 wurde bereits mit Beleg 2 storniert."},
        {99, "Storno nicht moeglich", "Buchung mit Belegnummer 99 nicht gefunden."},
    };
    for (const Fall& f : faelle) {
        eingabe = f.belegnr;
        // A new recorder for each case, since einzige() is used to get the one box of this click.
        test::Antworten a;
        tab.knopf("Storno")->click();
        const gui::Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, f.titel);
        EXPECT_EQ(box.text, f.text);
    }
    // Cancelled input: no box, nothing booked.
    eingabe.reset();
    test::Antworten a;
    tab.knopf("Storno")->click();
    EXPECT_TRUE(a.gesehen().empty());
    // The original and its one reversal; the two refused attempts and the cancelled one have added
    // no row.
    ASSERT_EQ(tab.modell()->rowCount(), 2);
    EXPECT_EQ(zeile(tab, 1)[2], "STORNO zu Beleg 1: Spende");
    // The reversal of an income stands in the expense column with the same amount, which brings
    // the balance back to zero.
    EXPECT_EQ(zeile(tab, 1)[6], "25,00 EUR");
    EXPECT_EQ(tab.saldo_anzeige()->text(),
              "Aktueller Gesamtsaldo: 0,00 EUR\n"
              "Kasse: 0,00 EUR - ohne Anfangsbestand, nur die Buchungen ab 01.01.2025\n"
              "Bank: 0,00 EUR - ohne Anfangsbestand, noch keine Buchungen");
}

TEST(TabKasse, KettePruefenMeldetBrueche) {
    test::TempOrdner ordner;
    const QString pfad = ordner.pfad("verein.db");
    auto conn = verbinden(pfad);
    for (int i = 1; i <= 3; ++i)
        kasse::buchen(*conn, "2025-01-01", QString("Beleg %1").arg(i), 100, Richtung::einnahme);
    TabKasse tab(*conn);

    {
        // The block ends this recorder's life before the next one is created for the second check.
        test::Antworten a;
        tab.knopf("Hash-Kette pruefen")->click();
        const gui::Gezeigt gut = a.einzige();
        EXPECT_EQ(gut.titel, "Hash-Kette");
        EXPECT_EQ(gut.text, "Alle Buchungen unveraendert - Kette in Ordnung.");
        EXPECT_EQ(gut.symbol, QMessageBox::Information);
    }

    conn->ausfuehren("DROP TRIGGER kassenbuch_keine_aenderung");
    // Overwrites the link to the predecessor in the middle receipt, bypassing the booking code.
    conn->ausfuehren("UPDATE kassenbuch SET hash_vorgaenger = 'x' WHERE belegnr = 2");
    conn->commit();
    test::Antworten a;
    tab.knopf("Hash-Kette pruefen")->click();
    const gui::Gezeigt schlecht = a.einzige();
    // One altered row breaks two links: receipt 2 no longer carries the hash of receipt 1, and
    // receipt 3 no longer fits the altered receipt 2.
    EXPECT_EQ(schlecht.text, "ACHTUNG: Kette gebrochen bei Beleg(en): [2, 3]");
    EXPECT_EQ(schlecht.symbol, QMessageBox::Critical);
}

TEST(TabKasse, PdfExport) {
    auto conn = test::frische_db();
    kasse::buchen(*conn, "2025-01-01", "Spende", 2500, Richtung::einnahme);
    TabKasse tab(*conn);
    test::TempOrdner ordner;
    QString titel, vorschlag, filter, ziel;
    // Stands in for the file dialog: it notes the title, suggestion and filter it is given and
    // returns whatever ziel holds at that moment, so the test can switch targets between clicks.
    tab.speichern_unter = [&](const QString& t, const QString& v, const QString& f) {
        titel = t, vorschlag = v, filter = f;
        return ziel;
    };

    // The test does not create the folder "ablage", so the export has to do it before writing.
    ziel = ordner.pfad("ablage/kassenbuch.pdf");
    test::Antworten a;
    tab.knopf("PDF-Export")->click();
    EXPECT_EQ(titel, "Kassenbuch-PDF speichern");
    EXPECT_EQ(vorschlag, "kassenbuch_" + heute_iso() + ".pdf");
    EXPECT_EQ(filter, "PDF (*.pdf)");
    ASSERT_EQ(a.gesehen().size(), 1u);
    EXPECT_EQ(a.gesehen()[0].titel, "PDF-Export");
    EXPECT_EQ(a.gesehen()[0].text, "Kassenbuch gespeichert: " + ziel);
    // A PDF file begins with these characters, so this shows that real content was written and not
    // just an empty file.
    EXPECT_TRUE(test::datei_lesen(ziel).startsWith("%PDF"));

    // A target below a plain file cannot be written; the user is told instead of left guessing.
    test::datei_schreiben(ordner.pfad("datei"), "x");
    ziel = ordner.pfad("datei/k.pdf");
    tab.knopf("PDF-Export")->click();
    ASSERT_EQ(a.gesehen().size(), 2u);
    EXPECT_EQ(a.gesehen()[1].titel, "PDF-Export");
    EXPECT_EQ(a.gesehen()[1].symbol, QMessageBox::Warning);
    // The message names the folder that could not be created, not the PDF inside it.
    EXPECT_EQ(a.gesehen()[1].text,
              "Ordner kann nicht angelegt werden: '" + ordner.pfad("datei") + "'");

    // Cancelled dialog: no box, no file.
    ziel.clear();
    tab.knopf("PDF-Export")->click();
    // The same recorder serves all three clicks, so an unchanged count means that the cancelled
    // one showed nothing.
    EXPECT_EQ(a.gesehen().size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(ordner.pfad("datei/k.pdf")));
}

// The audit archive through its button: the head is named; a broken chain is exported all the
// same and said loudly.
TEST(TabKasse, KassenpruefungExportieren) {
    test::TempOrdner ordner;
    auto conn = verbinden(ordner.pfad("verein.db"));
    // Receipt i is dated the i-th of January, so the head of the chain named in the box must be
    // receipt 3 of 03.01.2025.
    for (int i = 1; i <= 3; ++i)
        kasse::buchen(*conn, "2025-01-0" + QString::number(i), QString("Beleg %1").arg(i), 100,
                      Richtung::einnahme);
    TabKasse tab(*conn);
    QString titel, vorschlag, filter, ziel = ordner.pfad("pruefung/k.zip");
    tab.speichern_unter = [&](const QString& t, const QString& v, const QString& f) {
        titel = t, vorschlag = v, filter = f;
        return ziel;
    };
    // Taken before the export, to compare the hash in the box with the one held in the database.
    const QString hash = kasse::letzter_hash(*conn);
    {
        test::Antworten a;
        tab.knopf("Kassenpruefung exportieren...")->click();
        const gui::Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "Kassenpruefung");
        EXPECT_EQ(box.symbol, QMessageBox::Information);
        EXPECT_EQ(box.text, "Kassenpruefung gespeichert: " + ziel +
                                "\nKettenkopf: Beleg 3 vom 03.01.2025\nSHA-256: " + hash);
    }
    EXPECT_EQ(titel, "Kassenpruefung exportieren");
    EXPECT_EQ(vorschlag, "kassenpruefung_" + heute_iso() + ".zip");
    EXPECT_EQ(filter, "ZIP-Archiv (*.zip)");
    // ZIP archives begin with these two letters.
    EXPECT_TRUE(test::datei_lesen(ziel).startsWith("PK"));

    conn->ausfuehren("DROP TRIGGER kassenbuch_keine_aenderung");
    // Changes the amount of receipt 1 from 100 to 1 cent. The break is reported at receipt 2,
    // because that is where the hash of its predecessor is kept.
    conn->ausfuehren("UPDATE kassenbuch SET betrag_cent = 1 WHERE belegnr = 1");
    conn->commit();
    test::Antworten a;
    tab.knopf("Kassenpruefung exportieren...")->click();
    const gui::Gezeigt box = a.einzige();
    EXPECT_EQ(box.symbol, QMessageBox::Critical);
    // Only the end is compared, as the warning is appended to the rest of the message.
    EXPECT_TRUE(box.text.endsWith("\n\nACHTUNG: Kette gebrochen bei Beleg(en): [2]"))
        << box.text.toStdString();

    // Cancelled dialog: nothing shown.
    ziel.clear();
    tab.knopf("Kassenpruefung exportieren...")->click();
    EXPECT_EQ(a.gesehen().size(), 1u);
}

TEST(TabKasse, HauptfensterZeigtDenKassenTabUndAktualisiertIhn) {
    auto conn = test::frische_db();
    Hauptfenster fenster(*conn);
    TabKasse* tab = nullptr;
    // The tab is looked up by its visible label, so its position in the window may change without
    // breaking the test.
    for (int i = 0; i < fenster.tabs()->count(); ++i)
        if (fenster.tabs()->tabText(i) == "Kasse")
            tab = qobject_cast<TabKasse*>(fenster.tabs()->widget(i));
    ASSERT_TRUE(tab);
    // Booked after the window and its tab were built, so the row can only appear if the tab
    // reloads when it is selected.
    kasse::buchen(*conn, "2025-01-01", "Spende", 2500, Richtung::einnahme);
    fenster.tabs()->setCurrentWidget(tab);
    EXPECT_EQ(tab->modell()->rowCount(), 1);
}

TEST(TabKasse, AnfangsbestandUeberDenDialog) {
    auto conn = test::frische_db();
    // An expense on the bank account without an opening balance: the account starts below zero,
    // and its date becomes the latest day allowed for the opening balance.
    kasse::buchen(*conn, "2026-01-05", "Kontofuehrung", 1250, Richtung::ausgabe,
                  {.konto = Konto::bank});
    TabKasse tab(*conn);
    EXPECT_TRUE(tab.saldo_anzeige()->text().endsWith(
        "Bank: -12,50 EUR - ohne Anfangsbestand, nur die Buchungen ab 05.01.2026"));

    test::Antworten a;
    a.dialog([&](QDialog& dialog) {
        auto* d = qobject_cast<AnfangsbestandDialog*>(&dialog);
        ASSERT_TRUE(d);
        // The dialog opens with the focus on the account choice, where Bank is preselected.
        EXPECT_EQ(d->focusWidget(), d->konto());
        EXPECT_EQ(d->konto()->currentText(), "Bank");
        d->datum()->eingabe()->setText("06.01.2026");
        d->betrag()->setText("500,00");
        d->ok()->click();  // after the first booking: refused, the dialog stays
        EXPECT_TRUE(d->isVisible());
        d->datum()->eingabe()->setText("01.01.2026");
        // The date is valid now, so the message that follows can only come from the amount.
        d->betrag()->setText("fuenf");
        d->ok()->click();
        EXPECT_TRUE(d->isVisible());
        d->betrag()->setText("500,00");
        d->ok()->click();
    });
    tab.knopf("Anfangsbestand...")->click();
    // The dialog and its two refusals; the third press of OK succeeds without a box.
    ASSERT_EQ(a.titel(), QStringList({"Anfangsbestand", "Eingabefehler", "Eingabefehler"}));
    EXPECT_EQ(a.gesehen()[1].text,
              "Das Konto Bank hat schon Buchungen vor dem 06.01.2026 (die erste am 05.01.2026) - "
              "der Anfangsbestand muss am Tag der ersten Buchung oder davor liegen.");
    EXPECT_EQ(a.gesehen()[2].text, "Betrag ist keine gueltige Zahl: 'fuenf'");
    // 500,00 - 12,50 = 487,50 EUR. The opening balance is named separately and not counted among
    // the bookings, hence "1 Buchung".
    EXPECT_EQ(tab.saldo_anzeige()->text(),
              "Aktueller Gesamtsaldo: 487,50 EUR\n"
              "Kasse: 0,00 EUR - ohne Anfangsbestand, noch keine Buchungen\n"
              "Bank: 487,50 EUR (Anfangsbestand 500,00 EUR am 01.01.2026 und 1 Buchung bis "
              "05.01.2026)");
    ASSERT_EQ(tab.modell()->rowCount(), 2);
    // The opening balance is an entry in the journal like the others. It stands in the second row
    // despite its earlier date, since it was booked later.
    EXPECT_EQ(zeile(tab, 1)[2], "Anfangsbestand Bank");
    EXPECT_EQ(zeile(tab, 1)[3], "Anfangsbestand");

    // An overdrawn cash box opens with a minus sign.
    test::Antworten b;
    b.dialog([&](QDialog& dialog) {
        auto* d = qobject_cast<AnfangsbestandDialog*>(&dialog);
        ASSERT_TRUE(d);
        d->konto()->setCurrentText("Kasse");
        d->datum()->eingabe()->setText("01.01.2026");
        // The sign is part of the amount here, unlike in the booking dialog, which wants a
        // positive amount and a direction.
        d->betrag()->setText("-20,00");
        d->ok()->click();
    });
    tab.knopf("Anfangsbestand...")->click();
    // Searched for within the text, because the total stands before this line and the bank's line
    // after it.
    EXPECT_TRUE(tab.saldo_anzeige()->text().contains(
        "Kasse: -20,00 EUR (Anfangsbestand -20,00 EUR am 01.01.2026, noch keine weiteren "
        "Buchungen)"));
    // Both opening balances were added behind an existing booking, and the hash chain must still
    // hold.
    EXPECT_TRUE(kasse::kette_pruefen(*conn).empty());
}

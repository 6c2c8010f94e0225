/*
 * Tests the settings page by filling its fields, clicking its buttons and comparing the message
 * boxes with what stammdaten_lesen() and wert_lesen() then find in the database. The helpers look
 * up widgets by object name or button text and collect the boxes through test::Antworten, while
 * callbacks on the tab stand in for the file dialogs; both must be in place before the click. The
 * restore tests work on a whole main window, because a restore replaces the tabs along with the
 * data. The last part covers date conversion, the tax exemption group with its status line, and
 * the question about unsaved changes.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/formate/export.h"
#include "kolmbar/gui/einstellungen/datum_text.h"
#include "kolmbar/gui/einstellungen/dialog_sicherung.h"
#include "kolmbar/gui/einstellungen/tab_einstellungen.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/speicher/sicherung.h"
#include "kolmbar/spenden/voraussetzungen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// Compares the full button text, so a renamed label counts as missing. The failure is recorded
// with the text before null is returned, which tells the reader which button was sought.
QPushButton* knopf(QWidget* w, const QString& text) {
    for (auto* k : w->findChildren<QPushButton*>())
        if (k->text() == text) return k;
    ADD_FAILURE() << "Knopf fehlt: " << text.toStdString();
    return nullptr;
}

// `name` is the Qt object name. The names used in these tests match the keys of the stored values,
// such as "iban" in the master data or "sepa_vorlauf_rcur" in the settings.
QLineEdit* feld(QWidget* w, const char* name) {
    auto* f = w->findChild<QLineEdit*>(QLatin1String(name));
    EXPECT_TRUE(f) << name;
    return f;
}

// Replaces the whole content. QLineEdit::setText() emits textChanged but not textEdited, so a page
// that reacted only to typed input would not notice these changes.
void eingeben(QWidget* w, const char* name, const QString& text) {
    feld(w, name)->setText(text);
}

// Answers the backup dialog: without a passphrase, or with `passphrase` typed twice.
std::function<void(QDialog&)> backup_art(const std::optional<QString>& passphrase) {
    // The passphrase is captured by value because the handler runs only when the dialog opens,
    // long after this function has returned.
    return [passphrase](QDialog& d) {
        // A cast to a reference throws std::bad_cast if some other dialog turns up, instead of
        // going on with the wrong type.
        auto& dialog = dynamic_cast<BackupDialog&>(d);
        if (passphrase) {
            dialog.passphrase_feld()->setText(*passphrase);
            dialog.wiederholung()->setText(*passphrase);
        } else {
            dialog.ohne()->setChecked(true);
        }
        // Pressing the button, rather than calling accept(), sends the input through the checks of
        // the dialog.
        dialog.ok_knopf()->click();
    };
}

// Clicks the backup button, answers its dialog, and returns the one message box that followed.
gui::Gezeigt backup_klicken(QWidget* w, const std::optional<QString>& passphrase = std::nullopt) {
    test::Antworten a;
    a.dialog(backup_art(passphrase));
    knopf(w, "Datenbank-Backup")->click();
    // The two entries are the backup dialog and the message box. The save dialog is not among
    // them, because the tab's speichern_unter callback takes its place, so a test must set that
    // callback first.
    EXPECT_EQ(a.gesehen().size(), 2u);
    EXPECT_TRUE(a.alle_benutzt());
    return a.gesehen().back();
}

// Clicks and returns the one message box that followed.
gui::Gezeigt klicken(QWidget* w, const QString& knopftext) {
    SCOPED_TRACE(knopftext.toStdString());
    test::Antworten a;
    // The click returns after the box has been answered, so einzige() can be asked right away; it
    // expects exactly one box.
    knopf(w, knopftext)->click();
    return a.einzige();
}

}  // namespace

TEST(TabEinstellungen, SeiteZeigtGespeicherteWerteInDerGruppenreihenfolge) {
    auto conn = test::frische_db();
    stammdaten_speichern(
        *conn, {{"name", "TSV Musterstadt e.V."}, {"iban", "DE89370400440532013000"}, {"bic", ""}});
    wert_setzen(*conn, "sepa_pain_version", "pain.008.001.02");
    // 3 differs from the 2 that a fresh database holds for this key, so the field must have read
    // the stored value.
    wert_setzen(*conn, "sepa_vorlauf_rcur", "3");
    // Removing the row makes the page fall back on its own default for this field, instead of
    // reading what a fresh database contains.
    conn->ausfuehren("DELETE FROM einstellungen WHERE schluessel = 'pre_notification_tage'");
    conn->commit();
    TabEinstellungen tab(*conn);

    EXPECT_EQ(feld(&tab, "name")->text(), "TSV Musterstadt e.V.");
    EXPECT_EQ(feld(&tab, "iban")->text(), "DE89370400440532013000");
    EXPECT_EQ(feld(&tab, "ort")->text(), "");
    EXPECT_EQ(feld(&tab, "sepa_vorlauf_frst")->text(), "5");
    EXPECT_EQ(feld(&tab, "sepa_vorlauf_rcur")->text(), "3");
    EXPECT_EQ(feld(&tab, "pre_notification_tage")->text(), "14");  // missing key: its default
    EXPECT_EQ(feld(&tab, "camt_toleranz_cent")->text(), "0");
    EXPECT_EQ(tab.findChild<QComboBox*>("sepa_pain_version")->currentText(), "pain.008.001.02");

    // The page sits inside a scroll area, so its layout hangs on the inner widget and not on the
    // tab itself.
    auto* seite = qobject_cast<QVBoxLayout*>(tab.findChild<QScrollArea*>()->widget()->layout());
    ASSERT_TRUE(seite);
    QStringList titel;
    for (int i = 0; i < seite->count(); ++i) {
        if (auto* g = qobject_cast<QGroupBox*>(seite->itemAt(i)->widget()))
            titel << g->title();
        else if (seite->itemAt(i)->layout() == tab.platz_freistellung())
            titel << "<Freistellung>";
    }
    EXPECT_EQ(titel,
              QStringList({"Vereins-Stammdaten (Grundlage fuer SEPA und Briefe)", "<Freistellung>",
                           "SEPA-Vorlauffristen (TARGET-Tage) und Pre-Notification",
                           "SEPA-Format und Kontoabgleich (v1.3)",
                           "Export && Backup - Ihre Daten gehoeren Ihnen (kein Lock-in)"}));
}

TEST(TabEinstellungen, StammdatenSpeichern) {
    auto conn = test::frische_db();
    TabEinstellungen tab(*conn);

    eingeben(&tab, "name", "  Sportfreunde e.V. ");
    // All digits are zero, so the length fits but the check digits do not. The name above is
    // valid, yet the refusal must leave no master data record at all.
    eingeben(&tab, "iban", "DE00000000000000000000");
    eingeben(&tab, "glaeubiger_id", "DE97ZZZ09999999999");
    auto box = klicken(&tab, "Stammdaten speichern");
    EXPECT_EQ(box.titel, "Eingabefehler");
    EXPECT_EQ(box.text, "IBAN-Pruefziffer ungueltig: DE00000000000000000000");
    EXPECT_EQ(box.symbol, QMessageBox::Warning);
    EXPECT_FALSE(stammdaten_lesen(*conn));

    // Lower case and spaces are accepted on input and removed for storage, while the field keeps
    // the typed form.
    eingeben(&tab, "iban", "de89 3704 0044 0532 0130 00");
    // Emptied because the creditor id from the first attempt is not part of this case; a blank
    // field is stored as null, not as an empty string.
    eingeben(&tab, "glaeubiger_id", "");
    eingeben(&tab, "ort", "Bremen");
    box = klicken(&tab, "Stammdaten speichern");
    EXPECT_EQ(box.titel, "Einstellungen");
    EXPECT_EQ(box.text, "Stammdaten gespeichert.");
    auto z = stammdaten_lesen(*conn);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->text("name"), "Sportfreunde e.V.");
    EXPECT_EQ(z->text("iban"), "DE89370400440532013000");
    EXPECT_TRUE(z->ist_null("glaeubiger_id"));
    EXPECT_EQ(feld(&tab, "iban")->text(), "de89 3704 0044 0532 0130 00");  // as typed

    // An emptied field is cleared; an emptied name is refused.
    eingeben(&tab, "ort", " ");
    klicken(&tab, "Stammdaten speichern");
    EXPECT_TRUE(stammdaten_lesen(*conn)->ist_null("ort"));
    eingeben(&tab, "name", "");
    box = klicken(&tab, "Stammdaten speichern");
    EXPECT_EQ(box.text, "Vereinsname ist Pflicht.");
    // The refused save leaves the earlier name in place.
    EXPECT_EQ(stammdaten_lesen(*conn)->text("name"), "Sportfreunde e.V.");
}

TEST(TabEinstellungen, FristenWerdenBisZumErstenFehlerGespeichert) {
    auto conn = test::frische_db();
    TabEinstellungen tab(*conn);

    // The middle value is the faulty one, which shows the order of work: 3 is stored, "x" stops
    // the run, and 10 is never reached, so the last key keeps 14.
    eingeben(&tab, "sepa_vorlauf_frst", "3");
    eingeben(&tab, "sepa_vorlauf_rcur", "x");
    eingeben(&tab, "pre_notification_tage", "10");
    auto box = klicken(&tab, "Fristen speichern");
    EXPECT_EQ(box.titel, "Eingabefehler");
    EXPECT_EQ(box.text, "Fristen muessen ganze Zahlen sein.");
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_frst", ""), "3");
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_rcur", ""), "2");
    EXPECT_EQ(wert_lesen(*conn, "pre_notification_tage", ""), "14");

    // Surrounding spaces, a plus sign and a leading zero are all tolerated: " +04 " is stored as
    // 4.
    eingeben(&tab, "sepa_vorlauf_rcur", " +04 ");
    // The notice period has no lower bound here, so -1 is stored; the lead time further down must
    // be at least 1.
    eingeben(&tab, "pre_notification_tage", "-1");
    box = klicken(&tab, "Fristen speichern");
    EXPECT_EQ(box.titel, "Einstellungen");
    EXPECT_EQ(box.text, "Fristen gespeichert.");
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_rcur", ""), "4");
    EXPECT_EQ(wert_lesen(*conn, "pre_notification_tage", ""), "-1");

    eingeben(&tab, "sepa_vorlauf_rcur", "0");
    box = klicken(&tab, "Fristen speichern");
    EXPECT_EQ(box.titel, "Eingabefehler");
    EXPECT_EQ(box.text, "Vorlauf Folge-Lastschrift RCUR muss mindestens 1 TARGET-Tag sein.");
    EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_rcur", ""), "4");
    // The refusal must also close the transaction, or later writes on this connection would join
    // an unfinished one.
    EXPECT_FALSE(conn->in_transaktion());
}

TEST(TabEinstellungen, FormatUndToleranz) {
    auto conn = test::frische_db();
    TabEinstellungen tab(*conn);
    // The version is changed along with the tolerance, so that each refusal below can show that
    // neither value of the group was written.
    tab.findChild<QComboBox*>("sepa_pain_version")->setCurrentText("pain.008.001.02");

    for (const char* falsch : {"-1", "1.5", "1,5", "zehn"}) {
        SCOPED_TRACE(falsch);
        eingeben(&tab, "camt_toleranz_cent", falsch);
        auto box = klicken(&tab, "Format-Einstellungen speichern");
        EXPECT_EQ(box.titel, "Eingabefehler");
        EXPECT_EQ(box.text, "Toleranz muss eine ganze Zahl >= 0 sein (Cent).");
        EXPECT_EQ(wert_lesen(*conn, "sepa_pain_version", ""), "pain.008.001.08");
    }
    // Saved, a tolerance above the reconciliation's bound would stop every later run.
    eingeben(&tab, "camt_toleranz_cent", "1001");
    auto zu_gross = klicken(&tab, "Format-Einstellungen speichern");
    EXPECT_EQ(zu_gross.titel, "Eingabefehler");
    EXPECT_EQ(zu_gross.text, QStringLiteral("Toleranz darf hoechstens %1 Cent betragen.")
                                 .arg(camt::TOLERANZ_HOECHSTENS_CENT));
    EXPECT_EQ(wert_lesen(*conn, "camt_toleranz_cent", ""), "0");

    // Writes 50 behind the page's back. If the blank field were merely skipped, 50 would remain;
    // the expected 0 shows that blank is saved as zero.
    wert_setzen(*conn, "camt_toleranz_cent", "50");
    eingeben(&tab, "camt_toleranz_cent", "  ");
    auto box = klicken(&tab, "Format-Einstellungen speichern");
    EXPECT_EQ(box.text, "Format-Einstellungen gespeichert.");
    EXPECT_EQ(wert_lesen(*conn, "camt_toleranz_cent", ""), "0");
    // The version chosen at the start has stayed selected through all the refusals and is stored
    // with the first valid save.
    EXPECT_EQ(wert_lesen(*conn, "sepa_pain_version", ""), "pain.008.001.02");

    // A stored version the combo does not know selects the first item.
    wert_setzen(*conn, "sepa_pain_version", "pain.008.003.02");
    TabEinstellungen neu(*conn);
    EXPECT_EQ(neu.findChild<QComboBox*>("sepa_pain_version")->currentText(), "pain.008.001.08");
}

TEST(TabEinstellungen, ExportUndBackupUeberDieKnoepfe) {
    auto conn = test::frische_db();
    test::test_mitglied(*conn, u"Jürgen"_qs, "Meier");
    test::TempOrdner ordner;
    TabEinstellungen tab(*conn);

    QStringList dialoge;
    QString antwort;
    // Both callbacks record what the page asked for and return `antwort`, which is captured by
    // reference: each step sets the target just before its click.
    tab.ordner_waehlen = [&](const QString& titel) {
        dialoge << titel;
        return antwort;
    };
    tab.speichern_unter = [&](const QString& titel, const QString& vorschlag,
                              const QString& filter) {
        dialoge << titel + " | " + vorschlag + " | " + filter;
        return antwort;
    };

    antwort = ordner.pfad("csv");
    auto box = klicken(&tab, "CSV-Vollexport");
    EXPECT_EQ(box.titel, "Export");
    EXPECT_EQ(box.text, "20 CSV-Dateien exportiert nach:\n" + antwort);
    EXPECT_EQ(QDir(antwort).entryList({"*.csv"}).size(), 20);

    const QString heute = QDate::currentDate().toString("yyyy-MM-dd");
    antwort = ordner.pfad("export.json");
    box = klicken(&tab, "JSON-Vollexport");
    EXPECT_EQ(box.text, "JSON-Export gespeichert: " + antwort);
    // The umlaut in the name also checks that the text keeps its encoding on the way through the
    // file; the backup further down is read back for the same name.
    EXPECT_EQ(json_import_lesen(antwort)["mitglieder"][0]["vorname"], "Jürgen");

    // The subfolder "sicher" is not created by the test, so the backup has to cope with a target
    // folder that is not there yet.
    antwort = ordner.pfad("sicher/verein.db");
    box = backup_klicken(&tab);
    EXPECT_EQ(box.titel, "Backup");
    EXPECT_EQ(box.text, "Unverschluesseltes Backup gespeichert: " + antwort +
                            "\nJeder, der diese Datei erhaelt, kann alle Daten darin lesen.");
    EXPECT_EQ(verbinden(antwort)->wert("SELECT vorname FROM mitglieder").toString(), u"Jürgen"_qs);

    ASSERT_EQ(dialoge.size(), 3);
    EXPECT_EQ(dialoge[0], "Zielordner fuer CSV-Export");
    EXPECT_EQ(dialoge[1],
              "JSON-Vollexport speichern | kolmbar_export_" + heute + ".json | JSON (*.json)");
    // The four digits after the date are left open by the test, hence a pattern instead of a fixed
    // text.
    EXPECT_TRUE(QRegularExpression("^Datenbank-Backup speichern \\| verein_backup_" + heute +
                                   "_\\d{4}_unverschluesselt\\.db \\| SQLite-Datenbank, "
                                   "unverschluesselt \\(\\*\\.db\\)$")
                    .match(dialoge[2])
                    .hasMatch())
        << dialoge[2].toStdString();

    // A target that cannot be written: the user sees why, the database stays as it was.
    test::datei_schreiben(ordner.pfad("datei"), "x");
    const struct {
        const char* knopf;
        const char* titel;
        QString ziel;
    } fehlerfaelle[] = {
        {"CSV-Vollexport", "Export", ordner.pfad("datei/csv")},
        {"JSON-Vollexport", "Export", ordner.pfad("datei/x.json")},
        {"Datenbank-Backup", "Backup", ordner.pfad("datei/x.db")},
    };
    for (const auto& f : fehlerfaelle) {
        SCOPED_TRACE(f.knopf);
        antwort = f.ziel;
        // The backup asks its own question before the target, so it needs the helper that answers
        // two windows.
        box =
            QString(f.knopf) == "Datenbank-Backup" ? backup_klicken(&tab) : klicken(&tab, f.knopf);
        EXPECT_EQ(box.titel, f.titel);
        EXPECT_EQ(box.symbol, QMessageBox::Critical);
        // Only the path is compared, as the rest of the message may depend on the operating
        // system.
        EXPECT_TRUE(box.text.contains(ordner.pfad("datei"))) << box.text.toStdString();
    }
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM mitglieder").toInt(), 1);

    // Cancelling a dialog does nothing.
    antwort.clear();
    test::Antworten a;
    // No answer is queued for the backup dialog in this loop, so it ends without being accepted
    // and no target is asked for. The click after the loop accepts it and cancels at the target
    // instead.
    for (const char* k : {"CSV-Vollexport", "JSON-Vollexport", "Datenbank-Backup"})
        knopf(&tab, k)->click();
    a.dialog(backup_art(std::nullopt));
    knopf(&tab, "Datenbank-Backup")->click();
    ASSERT_EQ(a.gesehen().size(), 2u);
    EXPECT_TRUE(a.gesehen()[0].dialog && a.gesehen()[1].dialog);
    // 3 from the successful runs, 3 from the failures and 3 from here: CSV, JSON and the second
    // backup click. The first backup click ended in its own dialog and adds nothing.
    EXPECT_EQ(dialoge.size(), 9);
}

// A backup with a passphrase: typed twice and long enough, or the dialog stays open with the
// reason; the file is sealed and opens with that passphrase only.
TEST(TabEinstellungen, VerschluesseltesBackup) {
    auto conn = test::frische_db();
    test::test_mitglied(*conn, u"Jürgen"_qs, "Meier");
    test::TempOrdner ordner;
    TabEinstellungen tab(*conn);
    QStringList dialoge;
    const QString ziel = ordner.pfad("verein.kolmbar-sicherung");
    tab.speichern_unter = [&](const QString& titel, const QString& vorschlag,
                              const QString& filter) {
        dialoge << titel + " | " + vorschlag + " | " + filter;
        return ziel;
    };
    {
        // The block ends the life of this collector before backup_klicken() sets up its own.
        test::Antworten a;
        a.dialog([](QDialog& d) {
            auto& dialog = dynamic_cast<BackupDialog&>(d);
            // Each pair breaks one rule only: "kurz" matches but has 4 of the 8 required
            // characters, while the other two have 12 each and differ at the end. The second round
            // also needs the dialog to have stayed open.
            for (const auto& [eins, zwei] :
                 {std::pair{"kurz", "kurz"}, std::pair{"lang genug 1", "lang genug 2"}}) {
                dialog.passphrase_feld()->setText(eins);
                dialog.wiederholung()->setText(zwei);
                dialog.ok_knopf()->click();
            }
        });
        knopf(&tab, "Datenbank-Backup")->click();
        ASSERT_EQ(a.titel(), QStringList({"Datenbank-Backup", "Eingabefehler", "Eingabefehler"}));
        EXPECT_EQ(a.gesehen()[1].text, "Die Passphrase muss mindestens 8 Zeichen lang sein.");
        EXPECT_EQ(a.gesehen()[2].text, "Die beiden Passphrasen stimmen nicht ueberein.");
    }
    // The target is asked for only after the dialog has accepted its input, so two refusals must
    // not lead to a save dialog.
    EXPECT_TRUE(dialoge.isEmpty());

    const QString passphrase = u"Schatzmeisterin Jütte"_qs;
    const gui::Gezeigt box = backup_klicken(&tab, passphrase);
    EXPECT_EQ(box.text, "Verschluesseltes Backup gespeichert: " + ziel);
    ASSERT_EQ(dialoge.size(), 1);
    EXPECT_TRUE(
        QRegularExpression("^Datenbank-Backup speichern \\| verein_backup_\\d{4}-\\d\\d-\\d\\d_"
                           "\\d{4}\\.kolmbar-sicherung \\| Verschluesselte Sicherung "
                           "\\(\\*\\.kolmbar-sicherung\\)$")
            .match(dialoge[0])
            .hasMatch())
        << dialoge[0].toStdString();
    // ASSERT, because the decryption below makes no sense on a file that is not sealed.
    ASSERT_TRUE(sicherung_verschluesselt(ziel));
    // `klar` gives the path of the decrypted copy, so it has to stay alive while that copy is
    // being opened and read.
    EntschluesselteSicherung klar(*conn, ziel, passphrase);
    EXPECT_EQ(sicherung_oeffnen(*conn, klar.pfad())->wert("SELECT vorname FROM mitglieder"),
              u"Jürgen"_qs);
}

namespace {

// The main window on a database file with a backup of an earlier state beside it.
struct Wiederherstellen {
    // The members depend on each other from top to bottom: the paths need the folder, the
    // connection needs a path, the window needs the connection. Reverse destruction closes the
    // window before the connection and the connection before the folder goes.
    test::TempOrdner ordner;
    QString db = ordner.pfad("verein.db");
    QString bak = ordner.pfad("sicherung.db");
    QString enc = ordner.pfad("sicherung.kolmbar-sicherung");
    const QString passphrase = u"Kassenprüfer 2026"_qs;
    std::unique_ptr<Verbindung> conn = verbinden(db);
    std::unique_ptr<Hauptfenster> fenster;
    QStringList gefragt;  // titles and filters of the file dialog

    // Both backups are taken between two states that can be told apart: "TSV Alt e.V." with one
    // member inside them, "TSV Neu e.V." with two members in the live database. The window is
    // built last, so it shows the newer state.
    Wiederherstellen() {
        stammdaten_speichern(*conn, {{"name", "TSV Alt e.V."}});
        test::test_mitglied(*conn, "Erika", "Muster");
        backup(*conn, bak);
        // Such low limits keep deriving the key from the passphrase cheap, which matters as this
        // constructor runs for several tests.
        backup_verschluesselt(*conn, enc, passphrase, {.opslimit = 1, .memlimit = 8192});
        stammdaten_speichern(*conn, {{"name", "TSV Neu e.V."}});
        test::test_mitglied(*conn, "Hans", "Neu");
        fenster = std::make_unique<Hauptfenster>(*conn);
        // The settings page is the last tab; tab() depends on it being the current one.
        fenster->tabs()->setCurrentIndex(fenster->tabs()->count() - 1);
    }
    // Looked up anew on each call, because a successful restore replaces the tabs and a kept
    // pointer would refer to a deleted page.
    TabEinstellungen* tab() const {
        return qobject_cast<TabEinstellungen*>(fenster->tabs()->currentWidget());
    }
    // Relies on the member list being the first tab. The rows come from the model of that tab, so
    // this shows what the user sees and not just what the database holds.
    int mitglieder_zeilen() const {
        auto* mitglieder = qobject_cast<TabMitglieder*>(fenster->tabs()->widget(0));
        return mitglieder->modell().rowCount();
    }
    // Chooses `datei` in the file dialog and clicks the button.
    void waehlen(const QString& datei) {
        // Set on every call, since a tab built by an earlier restore does not carry the callback
        // of its predecessor.
        tab()->oeffnen_waehlen = [this, datei](const QString& titel, const QString& filter) {
            gefragt << titel + " | " + filter;
            return datei;
        };
        knopf(tab(), "Sicherung wiederherstellen...")->click();
        // The old tabs go once control is back in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

// Restoring replaces the data every tab shows; the tabs are built anew on the restored file.
TEST(TabEinstellungen, SicherungWiederherstellen) {
    Wiederherstellen w;
    // After the restore this pointer may only be compared, never dereferenced, because the page it
    // names is gone.
    TabEinstellungen* vorher = w.tab();
    ASSERT_TRUE(vorher);
    EXPECT_EQ(w.mitglieder_zeilen(), 2);
    {
        test::Antworten a;
        // Yes answers the question; the closing message needs no queued answer.
        a.box(QMessageBox::Yes);
        w.waehlen(w.bak);
        ASSERT_EQ(a.titel(),
                  QStringList({"Sicherung wiederherstellen", "Sicherung wiederherstellen"}));
        const gui::Gezeigt frage = a.gesehen()[0];
        EXPECT_EQ(frage.symbol, QMessageBox::Warning);
        // Compared as sets, because the order of buttons in a message box depends on the platform.
        EXPECT_EQ(QSet<QString>(frage.knoepfe.begin(), frage.knoepfe.end()),
                  QSet<QString>({"Abbrechen", "Wiederherstellen"}));
        EXPECT_TRUE(frage.text.startsWith("Die Datenbank wird durch die Sicherung\n" + w.bak +
                                          "\nersetzt."))
            << frage.text.toStdString();
        // The path is compared up to the fixed part of the file name, as what follows is not known
        // to the test.
        EXPECT_TRUE(a.gesehen()[1].text.startsWith(
            "Die Sicherung ist eingespielt. Der vorige Stand liegt in:\n" +
            w.ordner.pfad("verein.vor-wiederherstellung-")))
            << a.gesehen()[1].text.toStdString();
    }
    EXPECT_EQ(w.gefragt,
              QStringList(
                  {"Sicherung waehlen | Sicherung (*.kolmbar-sicherung *.db);;Alle Dateien (*)"}));
    EXPECT_NE(w.tab(), vorher);
    ASSERT_TRUE(w.tab());
    EXPECT_EQ(feld(w.tab(), "name")->text(), "TSV Alt e.V.");
    EXPECT_EQ(w.mitglieder_zeilen(), 1);
    EXPECT_EQ(stammdaten_lesen(*w.conn)->text("name"), "TSV Alt e.V.");
    // The restored database is the program's database from now on, also at the next start.
    eingeben(w.tab(), "ort", "Murnfeld");
    klicken(w.tab(), "Stammdaten speichern");
    // The window goes first because it was built on the connection; only after both are gone is
    // the file opened afresh.
    w.fenster.reset();
    w.conn.reset();
    EXPECT_EQ(stammdaten_lesen(*verbinden(w.db))->text("ort"), "Murnfeld");
}

// An encrypted backup asks for its passphrase; a wrong one is refused before anything is asked or
// replaced, the right one restores it.
TEST(TabEinstellungen, VerschluesselteSicherungWiederherstellen) {
    Wiederherstellen w;
    // This local function hides the helper of the same name and returns a handler that types the
    // given passphrase and confirms it.
    const auto eingeben = [](const QString& pw) {
        return [pw](QDialog& d) {
            auto& dialog = dynamic_cast<PassphraseDialog&>(d);
            dialog.passphrase_feld()->setText(pw);
            dialog.ok_knopf()->click();
        };
    };
    {
        test::Antworten a;
        // One extra character makes the passphrase wrong while it stays long enough to look
        // plausible.
        a.dialog(eingeben(w.passphrase + "?"));
        w.waehlen(w.enc);
        // Passphrase dialog and error box: had the replacement question appeared, there would be
        // three entries.
        ASSERT_EQ(a.gesehen().size(), 2u);
        EXPECT_EQ(a.gesehen()[1].symbol, QMessageBox::Critical);
        EXPECT_EQ(a.gesehen()[1].text,
                  "Die Datei '" + w.enc +
                      "' kann nicht eingespielt werden: Die Passphrase ist falsch, oder die Datei "
                      "ist unvollstaendig oder wurde veraendert.");
    }
    EXPECT_EQ(stammdaten_lesen(*w.conn)->text("name"), "TSV Neu e.V.");
    {
        test::Antworten a;
        a.dialog(eingeben(w.passphrase));
        // The answers are queued in the order in which the windows appear: first the passphrase,
        // then the question. The third entry is the closing message.
        a.box(QMessageBox::Yes);
        w.waehlen(w.enc);
        ASSERT_EQ(a.gesehen().size(), 3u);
        EXPECT_TRUE(a.gesehen()[1].text.startsWith("Die Datenbank wird durch die Sicherung\n" +
                                                   w.enc + "\nersetzt."));
        EXPECT_TRUE(a.gesehen()[2].text.startsWith("Die Sicherung ist eingespielt."));
    }
    EXPECT_EQ(stammdaten_lesen(*w.conn)->text("name"), "TSV Alt e.V.");
    EXPECT_EQ(w.mitglieder_zeilen(), 1);
    // No decrypted copy is left beside the database.
    EXPECT_TRUE(QDir(w.ordner.pfad())
                    .entryList({"*entschluesselt*"}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

// A file that is no backup is named as such and nothing is asked; cancelling the question or the
// file dialog changes nothing either.
TEST(TabEinstellungen, SicherungWiederherstellenOhneErgebnis) {
    Wiederherstellen w;
    TabEinstellungen* vorher = w.tab();
    const QString text = w.ordner.pfad("notizen.db");
    // 100 times 12 bytes make 1200, which is longer than the 100-byte header of an SQLite file.
    // The file is thus refused for its content and not for being too short, although its name ends
    // in .db.
    test::datei_schreiben(text, QByteArray("kein SQLite\n").repeated(100));
    {
        // The lambda limits the collector to this one click and hands out a copy of the box for
        // the checks below.
        const gui::Gezeigt box = [&] {
            test::Antworten a;
            w.waehlen(text);
            return a.einzige();
        }();
        EXPECT_EQ(box.titel, "Sicherung wiederherstellen");
        EXPECT_EQ(box.symbol, QMessageBox::Critical);
        EXPECT_EQ(box.text, "Die Datei '" + text +
                                "' kann nicht eingespielt werden: Sie ist keine SQLite-Datenbank.");
    }
    {
        test::Antworten a;
        // No at the question leaves just that one window, without a closing message.
        a.box(QMessageBox::No);
        w.waehlen(w.bak);
        EXPECT_EQ(a.titel(), QStringList({"Sicherung wiederherstellen"}));
    }
    {
        test::Antworten a;
        w.waehlen(QString());
        EXPECT_TRUE(a.gesehen().empty());
    }
    // The same page object as before means that the tabs were not rebuilt. Here the old pointer
    // may be compared with good reason, as nothing has been deleted.
    EXPECT_EQ(w.tab(), vorher);
    EXPECT_EQ(w.mitglieder_zeilen(), 2);
    EXPECT_EQ(stammdaten_lesen(*w.conn)->text("name"), "TSV Neu e.V.");
    // Even the copy of the previous state is made only when a restore really takes place.
    EXPECT_TRUE(QDir(w.ordner.pfad()).entryList({"*vor-wiederherstellung*"}).isEmpty());
}

// --- Tax exemption data for donation receipts.

TEST(DatumText, DeutscheUndIsoEingaben) {
    // A case with `fehler` set must throw that message; otherwise `iso` is the expected result,
    // where std::nullopt means that blank input is valid and stands for no date. Dotted input is
    // first turned into ISO form and then checked against the calendar, which is why "29.2.2023"
    // is reported as '2023-02-29'. Input with neither dots nor ISO form gets the ISO message
    // instead.
    const struct {
        const char* eingabe;
        std::optional<QString> iso;
        const char* fehler;
    } faelle[] = {
        {"", std::nullopt, nullptr},
        {"   ", std::nullopt, nullptr},
        {"1.2.2024", "2024-02-01", nullptr},
        {" 5 . 3 . 2021 ", "2021-03-05", nullptr},
        {"29.02.2024", "2024-02-29", nullptr},
        {"2021-03-05", "2021-03-05", nullptr},
        // A two-digit year never becomes the year 24.
        {"1.2.24", std::nullopt, "Datum bitte als TT.MM.JJJJ eingeben: '1.2.24'"},
        {"1.2.02024", std::nullopt, "Datum bitte als TT.MM.JJJJ eingeben: '1.2.02024'"},
        {"1.2", std::nullopt, "Datum bitte als TT.MM.JJJJ eingeben: '1.2'"},
        {"1.2.2024.", std::nullopt, "Datum bitte als TT.MM.JJJJ eingeben: '1.2.2024.'"},
        {"1..2024", std::nullopt, "Datum bitte als TT.MM.JJJJ eingeben: '1..2024'"},
        {"1.a.2024", std::nullopt, "Datum bitte als TT.MM.JJJJ eingeben: '1.a.2024'"},
        {"-1.2.2024", std::nullopt, "Datum bitte als TT.MM.JJJJ eingeben: '-1.2.2024'"},
        {"101.2.2024", std::nullopt, "Datum bitte als TT.MM.JJJJ eingeben: '101.2.2024'"},
        {"31.02.2021", std::nullopt, "Datum ist kein gueltiges Kalenderdatum: '2021-02-31'"},
        {"29.2.2023", std::nullopt, "Datum ist kein gueltiges Kalenderdatum: '2023-02-29'"},
        {"5/3/2021", std::nullopt,
         "Datum muss im ISO-Format JJJJ-MM-TT angegeben werden: '5/3/2021'"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.eingabe);
        if (f.fehler) {
            try {
                datum_nach_iso(QString::fromUtf8(f.eingabe));
                // Reached only if nothing was thrown. An exception of another type is not caught
                // here and fails the test as well.
                ADD_FAILURE() << "nicht abgelehnt";
            } catch (const UngueltigerWert& e) {
                EXPECT_EQ(e.nachricht(), QString::fromUtf8(f.fehler));
            }
        } else {
            EXPECT_EQ(datum_nach_iso(QString::fromUtf8(f.eingabe)), f.iso);
        }
    }

    // Only a strict ISO date is converted. "2021-3-5" lacks the leading zeros and is shown
    // unchanged, and so is a date already in German form, so odd stored values stay visible. A
    // missing date and an empty one both give an empty text.
    const std::pair<std::optional<QString>, QString> anzeigen[] = {
        {"2021-03-05", "05.03.2021"}, {std::nullopt, ""},           {"", ""},
        {"2021-3-5", "2021-3-5"},     {"05.03.2021", "05.03.2021"},
    };
    for (const auto& [iso, deutsch] : anzeigen) EXPECT_EQ(iso_nach_deutsch(iso), deutsch);
}

namespace {

const QString FREISTELLUNG_SPEICHERN = "Gemeinnuetzigkeits-Angaben speichern";

// Always writes two digits for day and month, as the page does when it shows a stored date.
QString deutsch(const QDate& d) {
    return d.toString("dd.MM.yyyy");
}

QCheckBox* beitraege_box(QWidget* w) {
    auto* box = w->findChild<QCheckBox*>("mitgliedsbeitraege_abziehbar");
    EXPECT_TRUE(box);
    return box;
}

QComboBox* combo(QWidget* w, const char* name) {
    auto* c = w->findChild<QComboBox*>(QLatin1String(name));
    EXPECT_TRUE(c) << name;
    return c;
}

QLabel* status(QWidget* w) {
    auto* l = w->findChild<QLabel*>("freistellung_status");
    EXPECT_TRUE(l);
    return l;
}

// Everything a receipt needs of the master data except the notice.
void anschrift_speichern(Verbindung& conn) {
    stammdaten_speichern(conn, {{"name", "TSV Musterstadt e.V."},
                                {"strasse", "Am Sportplatz 1"},
                                {"plz", "28195"},
                                {"ort", "Bremen"},
                                {"finanzamt", "Bremen-Mitte"},
                                {"steuernummer", "60/123/45678"}});
}

}  // namespace

// A refused entry writes nothing of the group: neither master data nor a setting.
TEST(TabEinstellungen, FreistellungAbgelehntSchreibtNichts) {
    auto conn = test::frische_db();
    TabEinstellungen tab(*conn);
    // Three fields and the check box are filled while no club name exists yet. The entries are
    // valid in themselves, so the missing master data must be the only reason for the refusal.
    eingeben(&tab, "steuerzweck", "der Jugendhilfe");
    eingeben(&tab, "freistellung_datum", "5.3.2021");
    eingeben(&tab, "freistellung_veranlagungszeitraum", "2022");
    beitraege_box(&tab)->setChecked(true);
    auto box = klicken(&tab, FREISTELLUNG_SPEICHERN);
    EXPECT_EQ(box.titel, "Eingabefehler");
    EXPECT_EQ(box.symbol, QMessageBox::Warning);
    EXPECT_EQ(box.text, "Bitte zuerst die Vereins-Stammdaten (Vereinsname) speichern.");
    EXPECT_FALSE(stammdaten_lesen(*conn));
    // The fallback "x" separates two cases: "x" would mean that the key is missing, while the
    // expected "" shows that it is there and still empty.
    EXPECT_EQ(wert_lesen(*conn, "freistellung_veranlagungszeitraum", "x"), "");
    EXPECT_EQ(wert_lesen(*conn, "mitgliedsbeitraege_abziehbar", "x"), "0");

    stammdaten_speichern(*conn, {{"name", "TSV Musterstadt e.V."}});
    // Taken from the current day, so the case for a future date does not go stale.
    const QDate morgen = QDate::currentDate().addDays(1);
    const struct {
        const char* feld;
        QString eingabe;
        QString meldung;
    } faelle[] = {
        {"freistellung_datum", "31.02.2021",
         "Datum ist kein gueltiges Kalenderdatum: '2021-02-31'"},
        {"freistellung_datum", deutsch(morgen),
         "Datum des Freistellungsbescheids darf nicht in der Zukunft liegen: '" +
             morgen.toString(Qt::ISODate) + "'"},
        {"p60a_datum", "1.2.24", "Datum bitte als TT.MM.JJJJ eingeben: '1.2.24'"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.eingabe.toStdString());
        // Both dates are reset before one is overwritten, so each case has a single faulty entry.
        // The purpose, the assessment period and the check box from above stay filled in, so a
        // partial save would show up below.
        eingeben(&tab, "freistellung_datum", "5.3.2021");
        eingeben(&tab, "p60a_datum", "");
        eingeben(&tab, f.feld, f.eingabe);
        box = klicken(&tab, FREISTELLUNG_SPEICHERN);
        EXPECT_EQ(box.titel, "Eingabefehler");
        EXPECT_EQ(box.text, f.meldung);
        EXPECT_TRUE(stammdaten_lesen(*conn)->ist_null("steuerzweck"));
        EXPECT_TRUE(stammdaten_lesen(*conn)->ist_null("freistellung_datum"));
        EXPECT_EQ(wert_lesen(*conn, "freistellung_veranlagungszeitraum", "x"), "");
        EXPECT_EQ(wert_lesen(*conn, "mitgliedsbeitraege_abziehbar", "x"), "0");
        EXPECT_FALSE(conn->in_transaktion());
    }

    // A setting that cannot be written takes the master data back with it.
    eingeben(&tab, "freistellung_datum", "5.3.2021");
    eingeben(&tab, "p60a_datum", "");
    // The trigger lets the input pass all checks and fails only while writing, when the row for
    // this one key is updated. That exercises the rollback across master data and settings, which
    // a faulty input cannot reach.
    conn->ausfuehren(
        "CREATE TRIGGER klemmt BEFORE UPDATE ON einstellungen "
        "WHEN NEW.schluessel = 'euer_standard_sphaere' BEGIN SELECT RAISE(ABORT, 'klemmt'); END");
    // Committed first, so that the rollback under test does not remove the trigger itself.
    conn->commit();
    box = klicken(&tab, FREISTELLUNG_SPEICHERN);
    EXPECT_TRUE(box.text.contains("klemmt")) << box.text.toStdString();
    EXPECT_TRUE(stammdaten_lesen(*conn)->ist_null("steuerzweck"));
    EXPECT_TRUE(stammdaten_lesen(*conn)->ist_null("freistellung_datum"));
    EXPECT_EQ(wert_lesen(*conn, "mitgliedsbeitraege_abziehbar", "x"), "0");
    EXPECT_FALSE(conn->in_transaktion());
}

TEST(TabEinstellungen, FreistellungGespeichertUndWiederGezeigt) {
    auto conn = test::frische_db();
    stammdaten_speichern(*conn, {{"name", "TSV Musterstadt e.V."}});
    {
        TabEinstellungen tab(*conn);
        EXPECT_EQ(combo(&tab, "freistellung_art")->currentText(),
                  "Freistellungsbescheid / Anlage zum KSt-Bescheid");
        EXPECT_EQ(combo(&tab, "euer_standard_sphaere")->currentText(), "Ideeller Bereich");
        EXPECT_EQ(feld(&tab, "p60a_datum")->placeholderText(), u"TT.MM.JJJJ (nur bei § 60a AO)"_qs);

        eingeben(&tab, "steuerzweck", "  der Jugendhilfe ");
        eingeben(&tab, "freistellung_datum", "5.3.2021");
        eingeben(&tab, "freistellung_veranlagungszeitraum", " 2020 bis 2022 ");
        // ISO input is accepted as well as German input; either way the field then shows the
        // German form and the database holds ISO.
        eingeben(&tab, "p60a_datum", "2020-01-15");
        // The combo box shows a text but stores a short key: the second entry ends up as "p60a" in
        // the settings, as checked further down.
        combo(&tab, "freistellung_art")->setCurrentIndex(1);
        combo(&tab, "euer_standard_sphaere")->setCurrentText("Zweckbetrieb");
        const auto box = klicken(&tab, FREISTELLUNG_SPEICHERN);
        EXPECT_EQ(box.titel, "Gemeinnuetzigkeit");
        EXPECT_EQ(box.symbol, QMessageBox::Information);
        EXPECT_EQ(box.text, "Angaben gespeichert.");
        // Shown as stored at once, so a later look at the page finds nothing changed.
        EXPECT_EQ(feld(&tab, "freistellung_datum")->text(), "05.03.2021");
        EXPECT_EQ(feld(&tab, "p60a_datum")->text(), "15.01.2020");
        EXPECT_TRUE(tab.geaenderte_gruppen().isEmpty());
    }
    const auto z = stammdaten_lesen(*conn);
    EXPECT_EQ(z->text("steuerzweck"), "der Jugendhilfe");
    EXPECT_EQ(z->text("freistellung_datum"), "2021-03-05");
    // Saving this group must leave the rest of the master data record alone.
    EXPECT_EQ(z->text("name"), "TSV Musterstadt e.V.");
    EXPECT_EQ(wert_lesen(*conn, "freistellung_art", ""), "p60a");
    EXPECT_EQ(wert_lesen(*conn, "p60a_datum", ""), "2020-01-15");
    EXPECT_EQ(wert_lesen(*conn, "freistellung_veranlagungszeitraum", ""), "2020 bis 2022");
    EXPECT_EQ(wert_lesen(*conn, "mitgliedsbeitraege_abziehbar", ""), "0");
    EXPECT_EQ(wert_lesen(*conn, "euer_standard_sphaere", ""), "zweckbetrieb");

    // A second page on the same database, so the values must come from storage and not from the
    // widgets of the first.
    TabEinstellungen neu(*conn);
    EXPECT_EQ(feld(&neu, "steuerzweck")->text(), "der Jugendhilfe");
    EXPECT_EQ(feld(&neu, "freistellung_datum")->text(), "05.03.2021");
    EXPECT_EQ(feld(&neu, "p60a_datum")->text(), "15.01.2020");
    EXPECT_EQ(feld(&neu, "freistellung_veranlagungszeitraum")->text(), "2020 bis 2022");
    EXPECT_EQ(combo(&neu, "freistellung_art")->currentData(), "p60a");
    EXPECT_EQ(combo(&neu, "euer_standard_sphaere")->currentData(), "zweckbetrieb");
    EXPECT_FALSE(beitraege_box(&neu)->isChecked());

    // Emptied fields are cleared; an unknown stored sphere selects the first.
    eingeben(&neu, "steuerzweck", " ");
    eingeben(&neu, "freistellung_datum", "");
    eingeben(&neu, "p60a_datum", "");
    beitraege_box(&neu)->setChecked(true);
    klicken(&neu, FREISTELLUNG_SPEICHERN);
    EXPECT_TRUE(stammdaten_lesen(*conn)->ist_null("steuerzweck"));
    EXPECT_TRUE(stammdaten_lesen(*conn)->ist_null("freistellung_datum"));
    // A cleared setting stays as an empty string, whereas a cleared master data field becomes
    // null; the fallback "x" again rules out a missing key.
    EXPECT_EQ(wert_lesen(*conn, "p60a_datum", "x"), "");
    EXPECT_EQ(wert_lesen(*conn, "mitgliedsbeitraege_abziehbar", ""), "1");
    wert_setzen(*conn, "euer_standard_sphaere", "unbekannt");
    TabEinstellungen dritte(*conn);
    EXPECT_EQ(combo(&dritte, "euer_standard_sphaere")->currentData(), "ideell");
    EXPECT_TRUE(beitraege_box(&dritte)->isChecked());
}

// Fees declared deductible for an excluded purpose are stored as chosen, with the reason beside.
TEST(TabEinstellungen, BeitraegeAbziehbarMitHinweis) {
    // The hint depends on two things together: the purpose and the box being ticked. Sport with
    // the box ticked gives it, youth welfare with the box ticked does not, and neither does sport
    // with the box left empty.
    const struct {
        const char* zweck;
        bool abziehbar;
        bool hinweis;
    } faelle[] = {
        {"des Sports", true, true},
        {"der Jugendhilfe", true, false},
        {"des Sports", false, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(std::string(f.zweck) + (f.abziehbar ? " abziehbar" : ""));
        auto conn = test::frische_db();
        stammdaten_speichern(*conn, {{"name", "TSV Musterstadt e.V."}});
        TabEinstellungen tab(*conn);
        eingeben(&tab, "steuerzweck", f.zweck);
        beitraege_box(&tab)->setChecked(f.abziehbar);
        const auto box = klicken(&tab, FREISTELLUNG_SPEICHERN);
        EXPECT_EQ(wert_lesen(*conn, "mitgliedsbeitraege_abziehbar", ""), f.abziehbar ? "1" : "0");
        // The expected reason comes from the same check that looks at the stored values, so its
        // wording is not repeated here; the line at the end merely makes sure that it is about
        // sport.
        const spenden::BeitragsPruefung pruefung = spenden::mitgliedsbeitraege_pruefen(*conn);
        EXPECT_EQ(box.text, f.hinweis ? "Angaben gespeichert.\n\nHinweis: " + pruefung.grund
                                      : QString("Angaben gespeichert."));
        if (f.hinweis) {
            EXPECT_TRUE(pruefung.grund.contains("sport"));
        }
    }
}

// The line says what blocks receipts, follows every save of the master data and of this group,
// and names the last allowed day once complete.
TEST(TabEinstellungen, FreistellungsStatus) {
    auto conn = test::frische_db();
    stammdaten_speichern(*conn, {{"name", "TSV Musterstadt e.V."}});
    TabEinstellungen tab(*conn);
    // A fixed size, since the checks on wrapping below depend on the width of the page.
    tab.resize(900, 700);
    QLabel* zeile = status(&tab);
    EXPECT_TRUE(zeile->text().startsWith("Bestaetigungen gesperrt: "))
        << zeile->text().toStdString();
    for (const char* fehlt :
         {"Strasse des Vereins fehlt", "Finanzamt fehlt",
          "steuerbeguenstigter Zweck lt. Bescheid fehlt", "Datum des Freistellungsbescheids fehlt",
          "letzter Veranlagungszeitraum lt. Freistellungsbescheid fehlt"})
        EXPECT_TRUE(zeile->text().contains(fehlt)) << fehlt;
    // The colour tells three states apart in this test: #b00 for blocked, #2a7 for complete and
    // #c70 for complete but soon to expire.
    EXPECT_TRUE(zeile->styleSheet().contains("#b00"));
    // The long list of reasons wraps within the page instead of widening it.
    tab.show();
    // Widgets get their final geometry when the window is shown, so positions and heights are read
    // only after that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    const auto* flaeche = tab.findChild<QScrollArea*>();
    EXPECT_FALSE(flaeche->horizontalScrollBar()->isVisible());
    EXPECT_LE(zeile->geometry().right(), flaeche->viewport()->width());
    // At least two lines high: the text was wrapped and not cut off at the edge.
    EXPECT_GE(zeile->height(), 2 * zeile->fontMetrics().lineSpacing());

    // Saved through the master-data group, refused or not.
    eingeben(&tab, "strasse", "Am Sportplatz 1");
    klicken(&tab, "Stammdaten speichern");
    EXPECT_FALSE(zeile->text().contains("Strasse des Vereins fehlt"));
    // The tax office is written past the page, and the save that follows is refused because of the
    // IBAN. The line can only lose this reason if it is refreshed after a refusal too.
    stammdaten_speichern(*conn, {{"finanzamt", "Bremen-Mitte"}});
    eingeben(&tab, "iban", "DE00");
    EXPECT_EQ(klicken(&tab, "Stammdaten speichern").titel, "Eingabefehler");
    EXPECT_FALSE(zeile->text().contains("Finanzamt fehlt"));
    eingeben(&tab, "iban", "");

    anschrift_speichern(*conn);
    // The last allowed day is five years after the notice. A notice from one year ago therefore
    // runs for another four years, well away from the warning.
    const QDate bescheid = QDate::currentDate().addYears(-1);
    eingeben(&tab, "steuerzweck", "der Jugendhilfe");
    eingeben(&tab, "freistellung_datum", deutsch(bescheid));
    eingeben(&tab, "freistellung_veranlagungszeitraum", "2022");
    klicken(&tab, FREISTELLUNG_SPEICHERN);
    EXPECT_EQ(zeile->text(),
              "vollstaendig - Zuwendungsbestaetigungen moeglich bis einschliesslich " +
                  deutsch(bescheid.addYears(5)));
    EXPECT_TRUE(zeile->styleSheet().contains("#2a7"));

    // Five years back and one month forward: the last allowed day is then about a month away,
    // inside the three months in which the line adds its warning.
    const QDate alt = QDate::currentDate().addYears(-5).addMonths(1);
    eingeben(&tab, "freistellung_datum", deutsch(alt));
    klicken(&tab, FREISTELLUNG_SPEICHERN);
    EXPECT_TRUE(zeile->text().contains("bis einschliesslich " + deutsch(alt.addYears(5))));
    EXPECT_TRUE(zeile->text().contains("weniger als drei Monate"));
    EXPECT_TRUE(zeile->styleSheet().contains("#c70"));
}

// Changes in this group are asked about like those of the other groups.
TEST(TabEinstellungen, FreistellungUngespeichertBeimVerlassen) {
    auto conn = test::frische_db();
    stammdaten_speichern(*conn, {{"name", "TSV Musterstadt e.V."}});
    TabEinstellungen tab(*conn);
    // Two fields of the same group are changed, yet the question below names the group once.
    beitraege_box(&tab)->setChecked(true);
    combo(&tab, "euer_standard_sphaere")->setCurrentIndex(3);
    {
        test::Antworten a;
        // No discards the changes: leaving is allowed, and the widgets go back to the stored
        // values, so the same question does not come up again.
        a.box(QMessageBox::No);
        EXPECT_TRUE(tab.verlassen_erlaubt());
        EXPECT_EQ(a.einzige().text,
                  "Es gibt ungespeicherte Aenderungen in: Gemeinnuetzigkeit.\n\nJetzt speichern?");
        EXPECT_FALSE(beitraege_box(&tab)->isChecked());
        EXPECT_EQ(combo(&tab, "euer_standard_sphaere")->currentData(), "ideell");
    }

    eingeben(&tab, "freistellung_datum", "31.02.2021");
    {
        test::Antworten a;
        a.box(QMessageBox::Yes);
        // Saving was chosen but failed on the date, so the user is kept on the page with the entry
        // still there to correct.
        EXPECT_FALSE(tab.verlassen_erlaubt());
        EXPECT_EQ(a.titel(), QStringList({"Einstellungen", "Eingabefehler"}));
    }
    eingeben(&tab, "freistellung_datum", "5.3.2021");
    {
        test::Antworten a;
        a.box(QMessageBox::Yes);
        EXPECT_TRUE(tab.verlassen_erlaubt());
        // Only the question appears: a save made on leaving does not add the usual success
        // message.
        EXPECT_EQ(a.titel(), QStringList({"Einstellungen"}));
        EXPECT_EQ(stammdaten_lesen(*conn)->text("freistellung_datum"), "2021-03-05");
        EXPECT_TRUE(tab.verlassen_erlaubt());  // saved: nothing more to ask
        // The list has not grown since the check above, so the second call asked nothing.
        EXPECT_EQ(a.titel(), QStringList({"Einstellungen"}));
    }
}

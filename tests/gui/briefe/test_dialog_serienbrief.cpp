/*
 * Drives the serial-letter dialog against a fresh database and a temporary folder, with
 * test::Antworten answering the windows it opens. A run starts with accept(), asks for the output
 * folder, builds letters for the active members and ends in a summary or warning box. The tests
 * then compare three results: the box text, the files in the folder and the rows in kommunikation.
 * Answers have to be queued before the call that opens a window, because accept() and click()
 * return only after the exchange is over. A refused or cancelled run must leave no file and no
 * row, and the dialog not accepted.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/briefe/serienbrief.h"
#include "kolmbar/gui/briefe/dialog_serienbrief.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

struct Aufbau {
    // Declaration order matters here: the dialog is constructed from `*db`, so `db` has to come
    // first, and reverse destruction takes the dialog down before the connection.
    std::unique_ptr<Verbindung> db = test::frische_db();
    test::TempOrdner ordner;
    SerienbriefDialog dialog{*db};

    // Creates a member and commits, so the dialog finds finished data. std::nullopt for `email`
    // stands for a member without an address, and the default status makes the member a recipient.
    std::int64_t mitglied(const QString& vorname, const QString& nummer,
                          const std::optional<QString>& email,
                          const QString& status = QStringLiteral("aktiv")) {
        const auto id = test::mitglied_anlegen(
            *db, {.vorname = vorname, .status = status, .mitgliedsnummer = nummer});
        db->ausfuehren(QStringLiteral("UPDATE mitglieder SET email = ? WHERE id = ?"), {email, id});
        db->commit();
        return id;
    }

    // OK with the folder dialog answered: `pfad` chosen, or cancelled when empty.
    void ok(test::Antworten& antworten, const QString& pfad) {
        // The handler has to be queued before accept() below, which opens the folder dialog
        // itself. `pfad` is captured by value because the handler runs later, from inside that
        // call.
        antworten.dialog([pfad](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Ausgabe-Ordner waehlen");
            if (pfad.isEmpty()) return;
            // The cast is unchecked, so this relies on the folder dialog being a QFileDialog and
            // the first window that accept() opens.
            static_cast<QFileDialog&>(d).setDirectory(pfad);
            d.accept();
        });
        dialog.accept();
    }

    // Hidden files are listed too, so a leftover temporary file would also fail the comparison.
    // QDir sorts by name by default, which is why the expected lists are written in alphabetical
    // order.
    QStringList dateien() const {
        return QDir(ordner.pfad()).entryList(QDir::Files | QDir::Hidden);
    }
    int protokoll() const { return db->wert("SELECT count(*) FROM kommunikation").toInt(); }
};

}  // namespace

TEST(SerienbriefDialog, FelderVorbelegungUndHinweis) {
    Aufbau a;
    EXPECT_EQ(a.dialog.windowTitle(), "Serienbrief erzeugen (kein Versand)");
    QFormLayout* f = a.dialog.formular();
    ASSERT_EQ(f->rowCount(), 4);
    // Valid for rows 0 to 2 only: the hint in row 3 spans both columns, so that row has no item in
    // the label role.
    const auto beschriftung = [f](int zeile) {
        return qobject_cast<QLabel*>(f->itemAt(zeile, QFormLayout::LabelRole)->widget())->text();
    };
    EXPECT_EQ(beschriftung(0), "Betreff *");
    EXPECT_EQ(beschriftung(1), "Vorlage (Platzhalter {vorname} usw.)");
    EXPECT_EQ(beschriftung(2), "Format");
    EXPECT_EQ(a.dialog.betreff_feld()->text(), "Einladung zur Mitgliederversammlung");
    EXPECT_EQ(a.dialog.vorlage_feld()->toPlainText(), serienbrief::VORLAGE_EINLADUNG_MV);
    QStringList formate;
    for (int i = 0; i < a.dialog.format_feld()->count(); ++i)
        formate << a.dialog.format_feld()->itemText(i);
    // These texts also serve as keys: other tests choose a format with setCurrentText(), which
    // leaves the selection of a non-editable combo box unchanged when the text is not in the list.
    EXPECT_EQ(formate, (QStringList{"pdf", "sammel_pdf", "txt", "eml",
                                    "eml, sonst pdf (Brief an Mitglieder ohne E-Mail)",
                                    "eml, sonst sammel_pdf (Brief an Mitglieder ohne E-Mail)"}));
    EXPECT_EQ(a.dialog.format_feld()->currentText(), "pdf");
    auto* hinweis = qobject_cast<QLabel*>(f->itemAt(3, QFormLayout::SpanningRole)->widget());
    ASSERT_TRUE(hinweis);
    EXPECT_TRUE(hinweis->wordWrap());
    EXPECT_EQ(hinweis->text(),
              "Empfaenger: alle AKTIVEN Mitglieder. Verfuegbare Platzhalter:\n{anrede}, "
              "{briefanrede}, {vorname}, {nachname}, {mitgliedsnummer}, {strasse}, {plz}, {ort}, "
              "{email}, {abteilung}, {verein_name}, {verein_strasse}, {verein_plz}, {verein_ort}, "
              "{verein_email}, {verein_iban}, {verein_bic}, {glaeubiger_id}, {datum}");
}

TEST(SerienbriefDialog, KnopfImMitgliederTabNachBeitrittImport) {
    auto db = test::frische_db();
    TabMitglieder tab(*db);
    QHBoxLayout* zeile = tab.weitere_knoepfe();
    QStringList texte;
    // Layout items without a button, such as a stretch, are skipped because qobject_cast yields
    // null for them.
    for (int i = 0; i < zeile->count(); ++i)
        if (auto* k = qobject_cast<QPushButton*>(zeile->itemAt(i)->widget())) texte << k->text();
    EXPECT_EQ(texte, (QStringList{"CSV-Import", "Beitritt-Import", "Import-Assistent ...",
                                  "Serienbrief..."}));

    test::Antworten antworten;
    antworten.dialog([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Serienbrief erzeugen (kein Versand)");
        d.reject();
    });
    // The position in `texte` is used as the layout index, which holds as long as no skipped item
    // stands before this button.
    qobject_cast<QPushButton*>(zeile->itemAt(int(texte.indexOf("Serienbrief...")))->widget())
        ->click();
    // Without this check a button that opens nothing would pass, since the expectations in the
    // handler would simply not run.
    EXPECT_TRUE(antworten.alle_benutzt());
}

TEST(SerienbriefDialog, OrdnerAbgebrochenBleibtOffenOhneDateien) {
    Aufbau a;
    // An active member exists, so a run could produce a letter; the empty result comes from the
    // cancelled folder dialog and not from missing recipients.
    a.mitglied("Anna", "1", std::nullopt);
    test::Antworten antworten;
    a.ok(antworten, {});
    EXPECT_EQ(antworten.gesehen().size(), 1u);  // only the folder dialog
    EXPECT_NE(a.dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(a.dateien().isEmpty());
    EXPECT_EQ(a.protokoll(), 0);
}

TEST(SerienbriefDialog, EmlNenntHoechstensZehnUebersprungene) {
    Aufbau a;
    a.mitglied("Anna", "A", QStringLiteral("anna@example.org"));
    a.mitglied("Otto", "P", QStringLiteral("otto@example.org"), QStringLiteral("passiv"));
    // Padding to two digits gives the numbers 01 to 12, so sorting them as text agrees with
    // counting order and the first ten skipped members are predictable.
    for (int i = 1; i <= 12; ++i)
        a.mitglied("Ohne", QStringLiteral("%1").arg(i, 2, 10, QChar('0')), {});
    a.dialog.format_feld()->setCurrentText("eml");
    test::Antworten antworten;
    a.ok(antworten, a.ordner.pfad());
    // Entry 0 is the folder dialog, entry 1 the summary box.
    ASSERT_EQ(antworten.gesehen().size(), 2u);
    const gui::Gezeigt box = antworten.gesehen()[1];
    EXPECT_EQ(box.titel, "Serienbrief");
    EXPECT_EQ(box.symbol, QMessageBox::Information);
    QStringList zeilen = box.text.split('\n');
    // 13 lines are the count, the no-dispatch notice, a blank line and ten skipped members. Twelve
    // were skipped, so 11 and 12 go unmentioned. Otto has an address but is passive, so he is
    // neither counted nor listed.
    ASSERT_EQ(zeilen.size(), 13);
    EXPECT_EQ(zeilen[0], "1 Brief(e) erzeugt, 1 Datei(en) in " + a.ordner.pfad() + ".");
    EXPECT_EQ(zeilen[1],
              "KEIN automatischer Versand - bitte drucken bzw. im E-Mail-Programm "
              "oeffnen.");
    EXPECT_EQ(zeilen[2], "");
    EXPECT_EQ(zeilen[3], "Mitglied 01: keine E-Mail-Adresse - .eml uebersprungen.");
    EXPECT_EQ(zeilen[12], "Mitglied 10: keine E-Mail-Adresse - .eml uebersprungen.");
    EXPECT_EQ(a.dialog.result(), QDialog::Accepted);
    // The name joins the member number and the subject, with the spaces of the subject turned into
    // underscores.
    EXPECT_EQ(a.dateien(), QStringList{"serienbrief_A_Einladung_zur_Mitgliederversammlung.eml"});
    EXPECT_EQ(a.protokoll(), 1);
}

// E-mail where there is an address, a letter for the others, in one run; the next dialog starts
// from what this run used.
TEST(SerienbriefDialog, EmailSonstBriefUndLetzteVorlageBleibt) {
    Aufbau a;
    a.mitglied("Anna", "A", QStringLiteral("anna@example.org"));
    a.mitglied("Bert", "B", {});
    a.dialog.format_feld()->setCurrentText("eml, sonst pdf (Brief an Mitglieder ohne E-Mail)");
    a.dialog.betreff_feld()->setText("Sommerfest");
    a.dialog.vorlage_feld()->setPlainText("Hallo {vorname},\n\nbis bald");
    test::Antworten antworten;
    a.ok(antworten, a.ordner.pfad());
    EXPECT_EQ(antworten.gesehen().back().text,
              "2 Brief(e) erzeugt, 2 Datei(en) in " + a.ordner.pfad() +
                  ".\nKEIN automatischer Versand - bitte drucken bzw. im E-Mail-Programm "
                  "oeffnen.\n\n1 Mitglied(er) ohne nutzbare E-Mail-Adresse bekommen einen "
                  "Brief:\nMitglied B: keine E-Mail-Adresse - Brief (pdf) statt E-Mail.");
    EXPECT_EQ(a.dateien(),
              (QStringList{"serienbrief_A_Sommerfest.eml", "serienbrief_B_Sommerfest.pdf"}));

    // The first dialog still exists, and all the second one is given is the database, so subject,
    // template and format must have been stored by the run.
    SerienbriefDialog wieder(*a.db);
    EXPECT_EQ(wieder.betreff_feld()->text(), "Sommerfest");
    EXPECT_EQ(wieder.vorlage_feld()->toPlainText(), "Hallo {vorname},\n\nbis bald");
    EXPECT_EQ(wieder.format_feld()->currentText(),
              "eml, sonst pdf (Brief an Mitglieder ohne E-Mail)");
}

TEST(SerienbriefDialog, SammelPdfEineDateiFuerAlleAktiven) {
    Aufbau a;
    // The name doubles as the member number, which gives three distinct members without addresses.
    for (const char* n : {"Anna", "Bert", "Carl"}) a.mitglied(n, n, {});
    a.dialog.format_feld()->setCurrentText("sammel_pdf");
    a.dialog.betreff_feld()->setText("  Einladung  ");
    test::Antworten antworten;
    a.ok(antworten, a.ordner.pfad());
    // Letters and files are counted separately: three letters end up in one collective PDF.
    EXPECT_EQ(antworten.gesehen().back().text.split('\n').first(),
              "3 Brief(e) erzeugt, 1 Datei(en) in " + a.ordner.pfad() + ".");
    // The subject is trimmed before it names the file.
    EXPECT_EQ(a.dateien(), QStringList{"serienbrief_sammel_Einladung.pdf"});
}

TEST(SerienbriefDialog, FehlerUndNullBriefeLassenDenDialogOffen) {
    const struct {
        // When false, the member is stored as 'ruhend': the table is not empty, yet nobody is a
        // recipient.
        bool mit_aktivem;
        const char* format;
        const char* vorlage;
        const char* anfang;
    } faelle[] = {
        {false, "pdf", "Hallo", "Keine Empfaenger ausgewaehlt."},
        {true, "pdf", "Hallo {vornmae}", "Unbekannte Platzhalter in der Vorlage: ['vornmae']"},
        {true, "pdf", "Hallo {vorname", "Die Vorlage ist fehlerhaft: einzelne {"},
        {true, "eml", "Hallo", "Es wurde kein Brief erzeugt.\n\nMitglied 1: keine E-Mail"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.anfang);
        // A fresh setup for each case, so that no file, log row or remembered template carries
        // over into the next one.
        Aufbau a;
        a.mitglied("Anna", "1", {},
                   f.mit_aktivem ? QStringLiteral("aktiv") : QStringLiteral("ruhend"));
        a.dialog.format_feld()->setCurrentText(QString::fromUtf8(f.format));
        a.dialog.vorlage_feld()->setPlainText(QString::fromUtf8(f.vorlage));
        test::Antworten antworten;
        a.ok(antworten, a.ordner.pfad());
        ASSERT_EQ(antworten.gesehen().size(), 2u);
        const gui::Gezeigt box = antworten.gesehen()[1];
        EXPECT_EQ(box.titel, "Serienbrief");
        EXPECT_EQ(box.symbol, QMessageBox::Warning);
        EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(f.anfang))) << box.text.toStdString();
        EXPECT_NE(a.dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(a.dateien().isEmpty());
        EXPECT_EQ(a.protokoll(), 0);
    }
}

TEST(SerienbriefDialog, VorschauZeigtDenErstenBrief) {
    Aufbau a;
    // Zoe is inserted first but both her number and her first name sort behind Anna's, so a
    // preview in insertion order would show the wrong letter.
    a.mitglied("Zoe", "2", {});
    const auto anna = a.mitglied("Anna", "1", {});
    a.db->ausfuehren("UPDATE mitglieder SET nachname = 'Adler' WHERE id = ?", {anna});
    a.db->commit();
    // Doubled braces stand for literal ones: {{Hinweis}} comes out as {Hinweis}, while
    // {mitgliedsnummer} is replaced by 1.
    a.dialog.vorlage_feld()->setPlainText("{briefanrede},\n\n{{Hinweis}} fuer {mitgliedsnummer}");
    test::Antworten antworten;
    a.dialog.vorschau_knopf()->click();
    gui::Gezeigt box = antworten.einzige();
    EXPECT_EQ(box.titel, "Serienbrief - Vorschau");
    EXPECT_EQ(box.text,
              "An: Anna Adler\nBetreff: Einladung zur Mitgliederversammlung\n\n"
              "Liebe/r Anna Adler,\n\n{Hinweis} fuer 1");

    a.dialog.vorlage_feld()->setPlainText("{x}");
    // A new collector, so that einzige() sees just the box of this second click.
    test::Antworten zweite;
    a.dialog.vorschau_knopf()->click();
    box = zweite.einzige();
    EXPECT_EQ(box.symbol, QMessageBox::Warning);
    EXPECT_TRUE(box.text.startsWith("Unbekannte Platzhalter in der Vorlage: ['x']"));
    EXPECT_TRUE(a.dateien().isEmpty());
}

// Cancel in the progress window after the first letter: no file, no log row.
TEST(SerienbriefDialog, AbbruchImFortschrittHinterlaesstNichts) {
    Aufbau a;
    for (const char* n : {"Anna", "Bert", "Carl"}) a.mitglied(n, n, {});
    a.dialog.format_feld()->setCurrentText("txt");
    // The progress window does not exist until accept() is well under way, so the function queues
    // itself again until findChild() finds it. It captures itself by reference and must therefore
    // outlive the calls it has queued.
    std::function<void()> abbrechen = [&] {
        auto* fortschritt = a.dialog.findChild<QProgressDialog*>();
        if (!fortschritt) {
            QMetaObject::invokeMethod(&a.dialog, abbrechen, Qt::QueuedConnection);
            return;
        }
        fortschritt->cancel();
    };
    // Queued before accept() blocks the test; the call is delivered by the event loop that runs
    // inside it.
    QMetaObject::invokeMethod(&a.dialog, abbrechen, Qt::QueuedConnection);
    test::Antworten antworten;
    a.ok(antworten, a.ordner.pfad());
    EXPECT_EQ(antworten.gesehen().back().text,
              "Abgebrochen - es wurde keine Datei geschrieben und nichts protokolliert.");
    EXPECT_NE(a.dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(a.dateien().isEmpty());
    EXPECT_EQ(a.protokoll(), 0);
}

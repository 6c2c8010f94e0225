#include "hilfen/gui/boxen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;

TEST(DatumFeld, LiestDeutscheUndIsoFormMitVierstelligemJahr) {
    const struct {
        const char* eingabe;
        const char* iso;
    } lesbar[] = {
        {"", ""},
        {"   ", ""},
        {"15.12.2026", "2026-12-15"},
        {" 1.2.2026 ", "2026-02-01"},
        {"2026-12-15", "2026-12-15"},
        {" 2026-12-15 ", "2026-12-15"},
        // Only the shape is the field's business; the core refuses a day that does not exist.
        {"31.02.2026", "2026-02-31"},
        {"2026-02-31", "2026-02-31"},
    };
    DatumFeld feld("Eintritt");
    for (const auto& f : lesbar) {
        SCOPED_TRACE(f.eingabe);
        feld.eingabe()->setText(f.eingabe);
        EXPECT_EQ(feld.iso(), QString(f.iso));
    }
    EXPECT_FALSE(feld.datum().isValid());  // 2026-02-31
    feld.eingabe()->setText("1.2.2026");
    EXPECT_EQ(feld.datum(), QDate(2026, 2, 1));

    for (const char* falsch : {"15.12.26", "1.2.85", "2026-12-1", "15-12-2026", "15.12.",
                               "2026/12/15", "15.12.20266", "heute", "15.12.2026 10:00"}) {
        SCOPED_TRACE(falsch);
        feld.eingabe()->setText(falsch);
        try {
            feld.iso();
            ADD_FAILURE() << "angenommen";
        } catch (const UngueltigerWert& e) {
            EXPECT_EQ(e.nachricht(), QStringLiteral("Eintritt: '%1' ist kein Datum. Bitte als "
                                                    "TT.MM.JJJJ oder JJJJ-MM-TT mit vierstelliger "
                                                    "Jahreszahl eingeben.")
                                         .arg(QString(falsch).trimmed()));
        }
        EXPECT_FALSE(feld.datum().isValid());
    }
}

TEST(DatumFeld, ZeigtDeutschAn) {
    DatumFeld feld("Datum");
    EXPECT_EQ(feld.eingabe()->placeholderText(), "TT.MM.JJJJ");
    feld.setze_iso("2026-12-15");
    EXPECT_EQ(feld.eingabe()->text(), "15.12.2026");
    // A stored value of another shape is shown as it is, so the user sees what to correct.
    feld.setze_iso("1.2.85");
    EXPECT_EQ(feld.eingabe()->text(), "1.2.85");
    feld.setze_iso("");
    EXPECT_EQ(feld.eingabe()->text(), "");

    // A readable entry turns German when the user leaves it; an unreadable one stays.
    feld.show();
    for (const auto& [getippt, danach] :
         {std::pair{"2026-03-04", "04.03.2026"}, std::pair{"4.3.2026", "04.03.2026"},
          std::pair{"4.3.26", "4.3.26"}}) {
        feld.eingabe()->clear();
        QTest::keyClicks(feld.eingabe(), getippt);
        QTest::keyClick(feld.eingabe(), Qt::Key_Return);
        EXPECT_EQ(feld.eingabe()->text(), QString(danach)) << getippt;
    }
}

// The pop-up opens on the field's date (today when there is none), arrow keys move, Return takes
// the date into the field and closes it.
TEST(DatumFeld, KalenderSetztDasFeld) {
    DatumFeld feld("Datum");
    feld.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&feld));
    auto* ansicht = feld.kalender()->findChild<QTableView*>();
    ASSERT_TRUE(ansicht);

    feld.kalender_knopf()->click();
    EXPECT_TRUE(feld.kalender_offen());
    EXPECT_EQ(feld.kalender()->selectedDate(), QDate::currentDate());
    QTest::keyClick(ansicht, Qt::Key_Escape);
    EXPECT_FALSE(feld.kalender_offen());
    EXPECT_EQ(feld.eingabe()->text(), "");

    feld.eingabe()->setText("2026-12-31");
    feld.kalender_knopf()->click();
    ASSERT_TRUE(feld.kalender_offen());
    EXPECT_EQ(feld.kalender()->selectedDate(), QDate(2026, 12, 31));
    QTest::keyClick(ansicht, Qt::Key_Right);
    QTest::keyClick(ansicht, Qt::Key_Return);
    EXPECT_FALSE(feld.kalender_offen());
    EXPECT_EQ(feld.eingabe()->text(), "01.01.2027");
    EXPECT_EQ(feld.iso(), "2027-01-01");
}

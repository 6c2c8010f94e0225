/*
 * Checks that Qt's own button labels are German once qt_deutsch_laden has run on the application.
 * Loading comes first because the standard buttons get their text when the box is built.
 */
#include "kolmbar/gui/fenster/app.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(App, QtsEigeneTexteSindDeutsch) {
    ASSERT_TRUE(kolmbar::gui::qt_deutsch_laden(*qApp));
    QDialogButtonBox knoepfe(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                             QDialogButtonBox::Yes | QDialogButtonBox::No);
    EXPECT_EQ(knoepfe.button(QDialogButtonBox::Cancel)->text(), "Abbrechen");
    EXPECT_EQ(knoepfe.button(QDialogButtonBox::Yes)->text(), "&Ja");
    EXPECT_EQ(knoepfe.button(QDialogButtonBox::No)->text(), "&Nein");
    // QMessageBox builds its own buttons, so it is checked separately.
    QMessageBox box(QMessageBox::Question, "Frage", "Text", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::No)->text(), "&Nein");
}

/*
 * Reads and shows a date in a text entry with a calendar pop-up. The entry's text is the only
 * state: iso() and datum() both parse it anew through als_iso, and dates set by code or picked in
 * the calendar are written back through setze_iso. The two readers treat bad input differently, as
 * iso() throws on an unreadable shape while datum() returns an invalid date.
 */
#include "kolmbar/gui/gemeinsam/datum_feld.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace kolmbar::gui {

namespace {

// Checks the shape only: 31.2.2026 matches and iso() hands it on as 2026-02-31, while datum()
// finds no real date in it.
const QRegularExpression DEUTSCHE_FORM(QRegularExpression::anchoredPattern(
    QStringLiteral("([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{4})")));

QString zweistellig(const QString& zahl) {
    return zahl.rightJustified(2, QLatin1Char('0'));
}

// ISO text for a readable entry, empty text for an empty one, nothing for anything else.
std::optional<QString> als_iso(const QString& eingabe) {
    const QString text = eingabe.trimmed();
    if (text.isEmpty() || iso_form(text)) return text;
    const QRegularExpressionMatch m = DEUTSCHE_FORM.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // The groups are day, month and year, put in reverse order and padded: "5.3.2026" becomes
    // 2026-03-05.
    return m.captured(3) + '-' + zweistellig(m.captured(2)) + '-' + zweistellig(m.captured(1));
}

QString iso_von(const QDate& datum) {
    return QStringLiteral("%1-%2-%3")
        .arg(datum.year(), 4, 10, QLatin1Char('0'))
        .arg(datum.month(), 2, 10, QLatin1Char('0'))
        .arg(datum.day(), 2, 10, QLatin1Char('0'));
}

QString deutsch_von(const QString& iso) {
    // Cuts by fixed positions, so the text must have the ISO shape: in 2026-12-15 the day starts
    // at 8 and the month at 5.
    return iso.mid(8, 2) + '.' + iso.mid(5, 2) + '.' + iso.left(4);
}

}  // namespace

// Members are initialised in the order the class declares them, so popup_ must stay declared
// before kalender_, which takes it as parent.
DatumFeld::DatumFeld(const QString& bezeichnung, QWidget* eltern)
    : QWidget(eltern),
      bezeichnung_(bezeichnung),
      eingabe_(new QLineEdit(this)),
      knopf_(new QToolButton(this)),
      popup_(new QFrame(this, Qt::Popup)),
      kalender_(new QCalendarWidget(popup_)) {
    eingabe_->setPlaceholderText(QStringLiteral("TT.MM.JJJJ"));
    eingabe_->setToolTip(
        QStringLiteral("Datum als TT.MM.JJJJ oder JJJJ-MM-TT, vierstellige Jahreszahl"));
    knopf_->setArrowType(Qt::DownArrow);
    knopf_->setToolTip(QStringLiteral("Kalender oeffnen"));
    // A click on the button leaves the keyboard focus where it is.
    knopf_->setFocusPolicy(Qt::NoFocus);
    setFocusProxy(eingabe_);

    auto* zeile = new QHBoxLayout(this);
    zeile->setContentsMargins(0, 0, 0, 0);
    zeile->setSpacing(2);
    zeile->addWidget(eingabe_, 1);
    zeile->addWidget(knopf_);

    // German month and day names whatever the system's language.
    kalender_->setLocale(QLocale(QLocale::German, QLocale::Germany));
    kalender_->setFirstDayOfWeek(Qt::Monday);
    kalender_->setGridVisible(true);
    popup_->setFrameShape(QFrame::StyledPanel);
    auto* rahmen = new QVBoxLayout(popup_);
    rahmen->setContentsMargins(0, 0, 0, 0);
    rahmen->addWidget(kalender_);

    connect(knopf_, &QToolButton::clicked, this, &DatumFeld::kalender_oeffnen);
    connect(kalender_, &QCalendarWidget::clicked, this, &DatumFeld::kalender_gewaehlt);
    connect(kalender_, &QCalendarWidget::activated, this, &DatumFeld::kalender_gewaehlt);
    // A readable entry is shown in the German form once the user leaves it, so a typo in the
    // order of day and month shows at once.
    connect(eingabe_, &QLineEdit::editingFinished, this, [this] {
        // Unreadable text and impossible dates stay as typed, so the user can correct them.
        const QDate d = datum();
        if (d.isValid()) setze_datum(d);
    });
}

// The entry loses the focus while QWidget's destructor runs, when this object is no DatumFeld any
// more: its signal must not reach the handler then.
DatumFeld::~DatumFeld() {
    eingabe_->disconnect(this);
}

QString DatumFeld::iso() const {
    const std::optional<QString> iso = als_iso(eingabe_->text());
    if (!iso)
        throw UngueltigerWert(QStringLiteral("%1: '%2' ist kein Datum. Bitte als TT.MM.JJJJ oder "
                                             "JJJJ-MM-TT mit vierstelliger Jahreszahl eingeben.")
                                  .arg(bezeichnung_, eingabe_->text().trimmed()));
    return *iso;
}

void DatumFeld::setze_iso(const QString& iso) {
    eingabe_->setText(iso_form(iso) ? deutsch_von(iso) : iso);
}

void DatumFeld::setze_datum(const QDate& datum) {
    setze_iso(datum.isValid() ? iso_von(datum) : QString());
}

QDate DatumFeld::datum() const {
    const std::optional<QString> iso = als_iso(eingabe_->text());
    // Empty text is readable but holds no date. For an impossible one such as 2026-02-31 the QDate
    // built below is itself invalid.
    if (!iso || iso->isEmpty()) return {};
    return QDate(iso->left(4).toInt(), iso->mid(5, 2).toInt(), iso->mid(8, 2).toInt());
}

bool DatumFeld::kalender_offen() const {
    return popup_->isVisible();
}

void DatumFeld::kalender_oeffnen() {
    const QDate d = datum();
    // Without a valid entry the calendar starts at today; the entry itself does not change until a
    // day is picked.
    kalender_->setSelectedDate(d.isValid() ? d : QDate::currentDate());
    popup_->adjustSize();
    // The pop-up is a window of its own and is placed in screen coordinates, so the point just
    // below the entry's lower left corner is mapped first.
    popup_->move(eingabe_->mapToGlobal(QPoint(0, eingabe_->height())));
    popup_->show();
    kalender_->setFocus();
}

void DatumFeld::kalender_gewaehlt(const QDate& datum) {
    // Both clicked and activated lead here; a second call with the same date writes the same text
    // again.
    setze_datum(datum);
    popup_->hide();
    eingabe_->setFocus();
}

}  // namespace kolmbar::gui

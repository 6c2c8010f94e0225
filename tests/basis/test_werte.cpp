/*
 * Pins the words stored for each enum and the messages that refuse unknown words. One helper walks
 * all values of an enum, checks the way back from word to value and returns the words; the other
 * turns a refusal into its message. The tests compare both with literals, so a renamed, added or
 * reordered enumerator shows up here.
 */
#include "kolmbar/basis/werte.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace kolmbar;

namespace {

// Every value's word, in enumerator order; each word reads back as its value.
template <typename E>
QStringList woerter_mit_rueckweg() {
    QStringList woerter;
    for (E wert : alle_werte<E>()) {
        woerter << als_text(wert);
        // EXPECT and not ASSERT, which needs a function returning void; this way the list is
        // complete even after a mismatch.
        EXPECT_EQ(aus_text<E>(als_text(wert)), wert) << als_text(wert).toStdString();
    }
    return woerter;
}

// An accepted word gives a fixed text instead of an exception, so the comparison in the test fails
// and shows it. Exceptions of other types pass through and fail the test.
template <typename E>
QString ablehnung(const QString& wort) {
    try {
        aus_text<E>(wort);
    } catch (const UngueltigerWert& e) {
        return e.nachricht();
    }
    return QStringLiteral("nicht abgelehnt");
}

}  // namespace

TEST(Werte, GespeicherteWoerterUndRueckweg) {
    // The words are those of the database's CHECK constraints, so they must never change.
    EXPECT_EQ(woerter_mit_rueckweg<Intervall>(),
              QStringList({"jaehrlich", "halbjaehrlich", "vierteljaehrlich", "monatlich"}));
    EXPECT_EQ(woerter_mit_rueckweg<Sequenz>(), QStringList({"FRST", "RCUR"}));
    EXPECT_EQ(woerter_mit_rueckweg<Richtung>(), QStringList({"einnahme", "ausgabe"}));
    EXPECT_EQ(woerter_mit_rueckweg<Konto>(), QStringList({"kasse", "bank"}));
    EXPECT_EQ(woerter_mit_rueckweg<Zahlungsweg>(), QStringList({"ueberweisung", "lastschrift"}));
    EXPECT_EQ(woerter_mit_rueckweg<MitgliedStatus>(),
              QStringList({"aktiv", "passiv", "ruhend", "ausgetreten"}));
    EXPECT_EQ(woerter_mit_rueckweg<MandatStatus>(), QStringList({"aktiv", "widerrufen"}));
    EXPECT_EQ(woerter_mit_rueckweg<SollstellungStatus>(),
              QStringList({"offen", "teilbezahlt", "bezahlt"}));
    EXPECT_EQ(woerter_mit_rueckweg<LaufStatus>(),
              QStringList({"erzeugt", "eingereicht", "verbucht", "storniert"}));
}

TEST(Werte, UnbekannteWoerterWerdenMitDeutscherMeldungAbgelehnt) {
    // Exact spelling only: case, blanks and near misses are other words.
    EXPECT_EQ(ablehnung<Intervall>("woechentlich"), "Unbekanntes Intervall: 'woechentlich'");
    // The message repeats the word untrimmed, and its quotes make the leading blank visible.
    EXPECT_EQ(ablehnung<Intervall>(" monatlich"), "Unbekanntes Intervall: ' monatlich'");
    EXPECT_EQ(ablehnung<Sequenz>("OOFF"), "sequenz muss FRST oder RCUR sein.");
    EXPECT_EQ(ablehnung<Sequenz>("frst"), "sequenz muss FRST oder RCUR sein.");
    EXPECT_EQ(ablehnung<Richtung>("Einnahme"), "richtung muss 'einnahme' oder 'ausgabe' sein.");
    EXPECT_EQ(ablehnung<Konto>("tresor"), "konto muss 'kasse' oder 'bank' sein.");
    EXPECT_EQ(ablehnung<Zahlungsweg>("bar"), "Unbekannter Zahlungsweg: 'bar'");
    // The empty word is refused like any other and does not stand for a default status.
    EXPECT_EQ(ablehnung<MitgliedStatus>(""), "Unbekannter Mitgliedsstatus: ''");
    EXPECT_EQ(ablehnung<MandatStatus>("aktiv "), "Unbekannter Mandatsstatus: 'aktiv '");
    EXPECT_EQ(ablehnung<SollstellungStatus>("rueckgabe"),
              "Unbekannter Status einer Sollstellung: 'rueckgabe'");
    // A word that looks like a place marker must come out as it went in, which would fail if the
    // message were filled in a second time.
    EXPECT_EQ(ablehnung<LaufStatus>("%1"), "Unbekannter Status eines SEPA-Laufs: '%1'");
    // The optional variant reports an unknown word by an empty result instead of an exception.
    EXPECT_FALSE(aus_text_opt<Konto>("Bank"));
}

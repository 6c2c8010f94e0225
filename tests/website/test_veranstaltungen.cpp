/*
 * Checks how dates, events and news entries for the website are validated, stored, listed and
 * deleted. Tests that store something work on their own fresh database and follow an entry from
 * creation through change to removal. The audit log serves as a second witness: the tests count
 * its rows around a call to show that accepted changes are recorded while refused or empty ones
 * leave no trace. Refusals are compared by their exact text, which also fixes which of several
 * errors is reported first.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/website/veranstaltungen.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kolmbar;
using namespace kolmbar::website;

namespace {

std::int64_t audits(Verbindung& conn) {
    return conn.wert("SELECT count(*) FROM audit_log").toLongLong();
}

// Returns an empty string if nothing is thrown, so a missing refusal fails the comparison with the
// expected message. Exceptions of another type pass through and fail the test.
QString fehlertext(const std::function<void()>& f) {
    try {
        f();
    } catch (const UngueltigerWert& e) {
        return e.nachricht();
    }
    return {};
}

}  // namespace

TEST(Veranstaltungen, DatumseingabeUndAusgabe) {
    struct Fall {
        const char* eingabe;
        const char* iso;  // empty: refused with `meldung`
        const char* meldung;
    };
    // The form is checked before the calendar: "6.7.2026" has the wrong form, while "31.02.2026"
    // has the right one but names no real day. 2028 is a leap year, 2027 is not. Messages quote
    // the input without its outer blanks.
    const Fall faelle[] = {
        {"06.07.2026", "2026-07-06", ""},
        {" 2026-07-06 ", "2026-07-06", ""},
        {"29.02.2028", "2028-02-29", ""},
        {"6.7.2026", "", "Datum muss TT.MM.JJJJ oder JJJJ-MM-TT sein: '6.7.2026'"},
        {"06.07.26", "", "Datum muss TT.MM.JJJJ oder JJJJ-MM-TT sein: '06.07.26'"},
        {"", "", "Datum muss TT.MM.JJJJ oder JJJJ-MM-TT sein: ''"},
        {" 31.02.2026 ", "", "Ungueltiges Datum: '31.02.2026'"},
        {"2026-02-31", "", "Ungueltiges Datum: '2026-02-31'"},
        {"29.02.2027", "", "Ungueltiges Datum: '29.02.2027'"},
        {"00.01.2026", "", "Ungueltiges Datum: '00.01.2026'"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.eingabe);
        if (*f.iso) {
            EXPECT_EQ(datum_zu_iso(f.eingabe), f.iso);
            EXPECT_EQ(iso_zu_deutsch(datum_zu_iso(f.eingabe)),
                      iso_zu_deutsch(QString::fromLatin1(f.iso)));
        } else {
            EXPECT_EQ(fehlertext([&] { datum_zu_iso(f.eingabe); }), f.meldung);
        }
    }
    // The loop above compares iso_zu_deutsch only with its own result, so the actual output format
    // is pinned down here.
    EXPECT_EQ(iso_zu_deutsch("2026-07-06"), "06.07.2026");
}

TEST(Veranstaltungen, TerminAnlegenPrueftInDerBeschriebenenReihenfolge) {
    auto conn = test::frische_db();
    struct Fall {
        const char *datum, *uhrzeit, *titel;
        const char* meldung;  // empty: accepted
    };
    // Hours run from 00 to 23 and minutes from 00 to 59, both with two digits; outer blanks are
    // dropped before the check.
    const Fall faelle[] = {
        {"06.07.2026", "00:00", "Sommerfest", ""},
        {"06.07.2026", "23:59", "Sommerfest", ""},
        {"06.07.2026", " 09:30 ", "Sommerfest", ""},
        {"06.07.2026", "24:00", "X", "Uhrzeit muss im Format HH:MM angegeben werden: '24:00'"},
        {"06.07.2026", "9:30", "X", "Uhrzeit muss im Format HH:MM angegeben werden: '9:30'"},
        {"06.07.2026", "09:60", "X", "Uhrzeit muss im Format HH:MM angegeben werden: '09:60'"},
        // Title first, then date, then time.
        {"kein Datum", "kaputt", "  ", "Titel ist Pflichtfeld."},
        {"kein Datum", "kaputt", "X", "Datum muss TT.MM.JJJJ oder JJJJ-MM-TT sein: 'kein Datum'"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(std::string(f.uhrzeit) + "/" + f.titel);
        const auto vorher = audits(*conn);
        if (*f.meldung) {
            EXPECT_EQ(fehlertext([&] { termin_anlegen(*conn, f.datum, f.uhrzeit, f.titel); }),
                      f.meldung);
            // A refused event leaves no audit entry, an accepted one exactly one.
            EXPECT_EQ(audits(*conn), vorher);
        } else {
            const auto id = termin_anlegen(*conn, f.datum, f.uhrzeit, f.titel);
            EXPECT_EQ(termin_lesen(*conn, id)->uhrzeit, QString(f.uhrzeit).trimmed());
            EXPECT_EQ(audits(*conn), vorher + 1);
        }
    }
    // Three rows for the three accepted cases; the refused ones stored nothing.
    EXPECT_EQ(conn->wert("SELECT count(*) FROM termine").toInt(), 3);

    // On creation the title and place are trimmed, but the note keeps its blanks.
    const auto id =
        termin_anlegen(*conn, "2026-07-06", "10:00", " Fest ", "  Halle  ", "  Anmeldung ");
    const Termin t = *termin_lesen(*conn, id);
    EXPECT_EQ(t.datum, "2026-07-06");
    EXPECT_EQ(t.titel, "Fest");
    EXPECT_EQ(t.ort, "Halle");
    EXPECT_EQ(t.hinweis, "  Anmeldung ");
    // Reading an unknown id gives an empty result, whereas changing or deleting one raises an
    // error.
    EXPECT_FALSE(termin_lesen(*conn, 999));
}

TEST(Veranstaltungen, TerminAendernUndLoeschen) {
    auto conn = test::frische_db();
    const auto id = termin_anlegen(*conn, "06.07.2026", "18:00", "Sommerfest", "Platz");
    // Sets the time stamp far back. A change in the same second as the creation would otherwise be
    // impossible to tell from no change.
    conn->ausfuehren("UPDATE termine SET geaendert_am = '2000-01-01 00:00:00'");
    const auto vorher = audits(*conn);

    // An empty set of fields does nothing at all: no audit entry and no new time stamp.
    termin_aendern(*conn, id, {});
    EXPECT_EQ(audits(*conn), vorher);
    EXPECT_EQ(termin_lesen(*conn, id)->geaendert_am, "2000-01-01 00:00:00");

    struct Fall {
        Felder felder;
        const char* meldung;
    };
    // Unknown names are refused first and listed alphabetically, and the valid title passed with
    // them is not stored either. A title without a value counts as blank. In the last case the
    // date is reported before the title, the reverse of the order on creation.
    const Fall abgelehnt[] = {
        {{{"raum", "A"}, {"farbe", "rot"}, {"titel", "Neu"}},
         "Unbekannte Termin-Felder: ['farbe', 'raum']"},
        {{{"datum", "2026-02-30"}}, "Ungueltiges Datum: '2026-02-30'"},
        {{{"uhrzeit", "25:00"}}, "Uhrzeit muss im Format HH:MM angegeben werden: '25:00'"},
        {{{"titel", " "}}, "Titel ist Pflichtfeld."},
        {{{"titel", std::nullopt}}, "Titel ist Pflichtfeld."},
        {{{"datum", "31.04.2026"}, {"titel", ""}}, "Ungueltiges Datum: '31.04.2026'"},
    };
    for (const Fall& f : abgelehnt) {
        SCOPED_TRACE(f.meldung);
        EXPECT_EQ(fehlertext([&] { termin_aendern(*conn, id, f.felder); }), f.meldung);
    }
    // None of the refused calls may have written part of its fields.
    EXPECT_EQ(termin_lesen(*conn, id)->titel, "Sommerfest");
    EXPECT_EQ(audits(*conn), vorher);
    EXPECT_EQ(fehlertext([&] {
                  termin_aendern(*conn, 77, {{"titel", "X"}});
              }),
              "Termin 77 nicht gefunden.");
    EXPECT_EQ(audits(*conn), vorher);

    // A change converts the date and trims the title, as creation does. A field passed without a
    // value is cleared.
    termin_aendern(*conn, id,
                   {{"datum", "07.07.2026"},
                    {"titel", " Fest "},
                    {"ort", " Halle "},
                    {"hinweis", std::nullopt}});
    const Termin t = *termin_lesen(*conn, id);
    EXPECT_EQ(t.datum, "2026-07-07");
    EXPECT_EQ(t.titel, "Fest");
    EXPECT_EQ(t.ort, " Halle ");  // stored as passed on change
    EXPECT_FALSE(t.hinweis);
    EXPECT_NE(t.geaendert_am, "2000-01-01 00:00:00");
    // Descending id puts the newest entry first.
    EXPECT_EQ(conn->wert("SELECT aktion FROM audit_log ORDER BY id DESC").toString(),
              "termin_geaendert");

    // Umlauts and ß in the title show that the audit details keep them as they are instead of
    // escaping them.
    termin_aendern(*conn, id, {{"titel", "Grillfest für Groß und Klein"}});
    termin_loeschen(*conn, id);
    EXPECT_FALSE(termin_lesen(*conn, id));
    const auto z = *conn->eine(
        "SELECT aktion, tabelle, datensatz_id, details FROM audit_log "
        "ORDER BY id DESC");
    EXPECT_EQ(z.text("aktion"), "termin_geloescht");
    EXPECT_EQ(z.text("tabelle"), "termine");
    EXPECT_EQ(z.zahl("datensatz_id"), id);
    // The entry keeps the title and the ISO date, which can no longer be looked up once the row is
    // gone.
    EXPECT_EQ(z.text("details"),
              "{\"titel\": \"Grillfest für Groß und Klein\", \"datum\": \"2026-07-07\"}");
    // Deleting twice is an error, not a silent success.
    EXPECT_EQ(fehlertext([&] { termin_loeschen(*conn, id); }),
              QString("Termin %1 nicht gefunden.").arg(id));
}

TEST(Veranstaltungen, TermineNachDatumZeitUndId) {
    auto conn = test::frische_db();
    // Created out of order on purpose: B has the earliest date, C the earliest time on 1 July, and
    // A and D tie on both, so the lower id decides. That gives B, C, A, D.
    const auto a = termin_anlegen(*conn, "01.07.2026", "18:00", "A");
    const auto b = termin_anlegen(*conn, "30.06.2026", "20:00", "B");
    const auto c = termin_anlegen(*conn, "01.07.2026", "09:00", "C");
    const auto d = termin_anlegen(*conn, "01.07.2026", "18:00", "D");
    auto ids = [](const std::vector<Termin>& liste) {
        std::vector<std::int64_t> r;
        for (const Termin& t : liste) r.push_back(t.id);
        return r;
    };
    EXPECT_EQ(ids(termine_auflisten(*conn)), (std::vector<std::int64_t>{b, c, a, d}));
    // The start date is inclusive and can be given in either form. B, one day earlier, drops out.
    EXPECT_EQ(ids(termine_auflisten(*conn, "01.07.2026")), (std::vector<std::int64_t>{c, a, d}));
    EXPECT_EQ(ids(termine_auflisten(*conn, "2026-07-02")), std::vector<std::int64_t>{});
    EXPECT_EQ(fehlertext([&] { termine_auflisten(*conn, "1.7.2026"); }),
              "Datum muss TT.MM.JJJJ oder JJJJ-MM-TT sein: '1.7.2026'");
}

TEST(Veranstaltungen, NewsPruefungenUndReihenfolge) {
    auto conn = test::frische_db();
    struct Fall {
        const char *datum, *titel, *meldung;
    };
    // The date of a news entry is free display text, so it only has to be non-blank. It is checked
    // before the title.
    const Fall faelle[] = {
        {" ", "", "Datum (Anzeigetext) ist Pflichtfeld."},
        {"6. Juli 2026", "  ", "Titel ist Pflichtfeld."},
    };
    for (const Fall& f : faelle)
        EXPECT_EQ(fehlertext([&] { news_anlegen(*conn, f.datum, "", f.titel); }), f.meldung);
    EXPECT_EQ(audits(*conn), 0);

    // Date, category and title are trimmed; the text keeps its blanks and line breaks.
    const auto alt = news_anlegen(*conn, " 6. Juli 2026 ", " Verein ", " Fest ", "  Zeile 1\n");
    const auto neu = news_anlegen(*conn, "1. Januar 2020", "", "Rückblick");
    const auto liste = news_auflisten(*conn);
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_EQ(liste[0].id, neu);  // entered last, listed first whatever its display date says
    EXPECT_EQ(liste[1].datum, "6. Juli 2026");
    EXPECT_EQ(liste[1].kategorie, "Verein");
    EXPECT_EQ(liste[1].titel, "Fest");
    EXPECT_EQ(liste[1].text, "  Zeile 1\n");

    // On a change the message uses the plain field name, unlike the label shown on creation.
    const Fall aenderung[] = {
        {" ", "X", "datum ist Pflichtfeld."},
        {"X", "", "titel ist Pflichtfeld."},
    };
    for (const Fall& f : aenderung)
        EXPECT_EQ(fehlertext([&] {
                      news_aendern(*conn, alt, {{"datum", f.datum}, {"titel", f.titel}});
                  }),
                  f.meldung);
    // "ort" belongs to events and is unknown here. The names are sorted as they are for events.
    EXPECT_EQ(fehlertext([&] {
                  news_aendern(*conn, alt, {{"ort", "x"}, {"bild", "y"}});
              }),
              "Unbekannte News-Felder: ['bild', 'ort']");
    EXPECT_EQ(fehlertext([&] {
                  news_aendern(*conn, 99, {{"titel", "X"}});
              }),
              "News 99 nicht gefunden.");
    const auto vorher = audits(*conn);
    news_aendern(*conn, alt, {});
    EXPECT_EQ(audits(*conn), vorher);

    // On a change the date is trimmed, but category and text are stored as passed, unlike the
    // category on creation. The title is not named and stays "Fest". Three changed fields make one
    // audit entry.
    news_aendern(*conn, alt, {{"datum", " 7. Juli "}, {"kategorie", " Jugend "}, {"text", " t "}});
    const News n = *news_lesen(*conn, alt);
    EXPECT_EQ(n.datum, "7. Juli");
    EXPECT_EQ(n.kategorie, " Jugend ");
    EXPECT_EQ(n.text, " t ");
    EXPECT_EQ(n.titel, "Fest");
    EXPECT_EQ(audits(*conn), vorher + 1);

    news_loeschen(*conn, neu);
    EXPECT_FALSE(news_lesen(*conn, neu));
    // Unlike the entry for a deleted event, this one records the title alone, without a date.
    EXPECT_EQ(
        conn->wert("SELECT details FROM audit_log WHERE aktion = 'news_geloescht'").toString(),
        "{\"titel\": \"Rückblick\"}");
    EXPECT_EQ(fehlertext([&] { news_loeschen(*conn, neu); }),
              QString("News %1 nicht gefunden.").arg(neu));
}

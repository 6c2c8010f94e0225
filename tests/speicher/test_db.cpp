/*
 * Checks the database layer on throwaway databases: the contents of a new file, the upgrade of old
 * layouts, the refusal of unusable or occupied files, rows and statements, nested transaction
 * guards, audit entries and backups. The migration tests depend on an order: alte_schicht_bauen
 * takes a current file back to an older layout, alte_daten_schreiben fills it, and verbinden then
 * upgrades it. A bare Verbindung opens a file without upgrading it, which is why the tests use it
 * to prepare files and to look at what a refused opening left behind. Connections are closed
 * between these stages, mostly by inner blocks, because verbinden refuses a file that is already
 * in use.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/db.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace kolmbar;
using kolmbar::test::frische_db;
using kolmbar::test::geteilt_verbinden;
using kolmbar::test::TempOrdner;

namespace {

int benutzerversion(Verbindung& conn) {
    return conn.wert("PRAGMA user_version").toInt();
}

// An unknown table gives an empty list and no error, so a check that a column is absent does not
// by itself show that the table exists.
QStringList spalten(Verbindung& conn, const QString& tabelle) {
    QStringList namen;
    for (const Zeile& z : conn.alle("SELECT name FROM pragma_table_info(?)", {tabelle}))
        namen << z.text("name");
    return namen;
}

QStringList einstellungen_schluessel(Verbindung& conn) {
    QStringList s;
    // The rowid order reflects the order of insertion, so the caller can compare the defaults as a
    // sequence and not just as a set.
    for (const Zeile& z : conn.alle("SELECT schluessel FROM einstellungen ORDER BY rowid"))
        s << z.text("schluessel");
    return s;
}

QString einstellung(Verbindung& conn, const QString& schluessel) {
    return conn.wert("SELECT wert FROM einstellungen WHERE schluessel = ?", {schluessel})
        .toString();
}

int anzahl(Verbindung& conn, const QString& sql, const std::vector<Wert>& p = {}) {
    return conn.wert(sql, p).toInt();
}

// Turns a fresh file into the layout of an older version, the way such files were written: the
// status checks of claims and transactions as IN lists, spenden without the in-kind columns, the
// old receipt table (two types only), the old runs table without the status check, no sequence
// column on transactions.
void alte_schicht_bauen(const QString& pfad, int version) {
    { auto conn = verbinden(pfad); }
    // The block above has created the current schema and closed the file again. This bare
    // connection can then rebuild the layout without setting off an upgrade.
    Verbindung conn(pfad);
    // With enforcement on, dropping a table that others refer to could fail. The switch has to
    // come before any write, since SQLite ignores it inside a transaction.
    conn.ausfuehren("PRAGMA foreign_keys = OFF");
    QStringList sql;
    // The conditions build on each other, from the newest change to the oldest. Version 3, for
    // instance, passes the tests for 7, 6, 5 and 4 but not the one for 2, and so loses just what
    // versions 4 to 7 brought. The list order matters, because later blocks change tables that
    // earlier ones have rebuilt.
    if (version < 7) {
        // A club's own category of that name becomes the reserved one.
        sql << "ALTER TABLE kassen_kategorien DROP COLUMN bestand"
            << "UPDATE kassen_kategorien SET sphaere = 'ideell' WHERE name = 'Anfangsbestand'"
            << "DROP TABLE camt_umsaetze"
            << "CREATE TABLE camt_umsaetze (id INTEGER PRIMARY KEY, fingerprint TEXT NOT NULL, "
               "datei TEXT, datum TEXT, betrag_cent INTEGER, richtung TEXT, ergebnis TEXT, "
               "zahlung_id INTEGER, aufgehoben INTEGER NOT NULL DEFAULT 0, erstellt_am TEXT NOT "
               "NULL DEFAULT (datetime('now', 'localtime')))"
            << "CREATE INDEX ix_camt_fingerprint ON camt_umsaetze (fingerprint)";
    }
    if (version < 6) {
        // This payments table has no link to a debit and none from a return to the payment it took
        // back; the upgrade has to work both out. The indexes vanish with the dropped table and
        // are created again, so that the old file has them as well.
        sql << "DROP TABLE zahlungen"
            << "CREATE TABLE zahlungen (id INTEGER PRIMARY KEY, sollstellung_id INTEGER "
               "REFERENCES sollstellungen(id), mitglied_id INTEGER REFERENCES mitglieder(id), "
               "sepa_lauf_id INTEGER REFERENCES sepa_laeufe(id), kassenbuch_id INTEGER "
               "REFERENCES kassenbuch(id), datum TEXT NOT NULL, betrag_cent INTEGER NOT NULL, "
               "weg TEXT, verwendungszweck TEXT)"
            << "CREATE INDEX ix_zahlungen_sollstellung ON zahlungen (sollstellung_id)"
            << "CREATE INDEX ix_zahlungen_mitglied ON zahlungen (mitglied_id)"
            << "CREATE INDEX ix_zahlungen_kassenbuch ON zahlungen (kassenbuch_id)"
            << "ALTER TABLE sepa_mandate DROP COLUMN pruefung";
    }
    if (version < 5) {
        sql << "DROP TABLE sollstellungen"
            << "CREATE TABLE sollstellungen (id INTEGER PRIMARY KEY, mitglied_id INTEGER NOT NULL "
               "REFERENCES mitglieder(id), beitragsklasse_id INTEGER REFERENCES "
               "beitragsklassen(id), zeitraum_von TEXT NOT NULL, zeitraum_bis TEXT NOT NULL, "
               "betrag_cent INTEGER NOT NULL, faellig_am TEXT NOT NULL, status TEXT NOT NULL "
               "DEFAULT 'offen' CHECK (status IN ('offen', 'teilbezahlt', 'bezahlt')), "
               "UNIQUE (mitglied_id, zeitraum_von, zeitraum_bis))"
            << "CREATE INDEX ix_sollstellungen_status ON sollstellungen (status)"
            << "DROP TABLE sepa_transaktionen"
            << "CREATE TABLE sepa_transaktionen (id INTEGER PRIMARY KEY, sepa_lauf_id INTEGER NOT "
               "NULL REFERENCES sepa_laeufe(id), sollstellung_id INTEGER NOT NULL REFERENCES "
               "sollstellungen(id), end_to_end_id TEXT NOT NULL, mandatsreferenz TEXT NOT NULL, "
               "betrag_cent INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'offen' CHECK (status "
               "IN ('offen', 'bezahlt', 'rueckgabe')), sequenz TEXT)"
            << "CREATE INDEX ix_transaktionen_lauf ON sepa_transaktionen (sepa_lauf_id)"
            << "CREATE INDEX ix_transaktionen_sollstellung ON sepa_transaktionen (sollstellung_id)"
            << "CREATE INDEX ix_transaktionen_e2e ON sepa_transaktionen (end_to_end_id)"
            << "CREATE INDEX ix_transaktionen_mandat ON sepa_transaktionen (mandatsreferenz)";
    }
    if (version < 4) {
        // The debits table rebuilt in the block for version 5 still has the sequence column. Below
        // version 4 it did not exist yet, so it is dropped again here.
        sql << "DROP TABLE sepa_laeufe"
            << "CREATE TABLE sepa_laeufe (id INTEGER PRIMARY KEY, erstellt_am TEXT, "
               "ausfuehrung_am TEXT NOT NULL, anzahl INTEGER DEFAULT 0, summe_cent INTEGER DEFAULT "
               "0, "
               "datei_pfad TEXT, msg_id TEXT, status TEXT DEFAULT 'erzeugt')"
            << "ALTER TABLE sepa_transaktionen DROP COLUMN sequenz";
    }
    // Versions 2 and 3 skip this block: they know in-kind donations and the receipt type for them,
    // but no sequence on debits.
    if (version < 2) {
        sql << "ALTER TABLE spenden DROP COLUMN sach_herkunft"
            << "ALTER TABLE spenden DROP COLUMN sach_wertermittlung"
            << "ALTER TABLE spenden DROP COLUMN sach_unterlagen"
            << "DROP TABLE zuwendungsbestaetigungen"
            << "CREATE TABLE zuwendungsbestaetigungen (id INTEGER PRIMARY KEY, "
               "typ TEXT NOT NULL CHECK (typ IN ('einzel','sammel')), empfaenger_name TEXT NOT "
               "NULL, "
               "empfaenger_adresse TEXT NOT NULL, zeitraum_von TEXT, zeitraum_bis TEXT, "
               "summe_cent INTEGER NOT NULL, ausgestellt_am TEXT NOT NULL, pdf_pfad TEXT, "
               "storniert INTEGER NOT NULL DEFAULT 0)";
    }
    for (const QString& s : sql) conn.skript(s);
    conn.skript(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// Some rows in every table the migrations rebuild, with ids that must survive.
void alte_daten_schreiben(const QString& pfad) {
    // Names only columns that exist in each of the old layouts, so one script serves versions 1 to
    // 6. Rows come after the ones they refer to. The payments tell a story the upgrade must
    // recognise: 11 was booked by run 5, 12 is the return of that debit and names it only in its
    // text, and 13 is an ordinary transfer for the same claim.
    Verbindung conn(pfad);
    conn.skript(
        "INSERT INTO mitglieder (id, vorname, nachname, eintritt) VALUES (7, 'Anna', 'Alt', "
        "'2001-01-01');"
        "INSERT INTO beitragsklassen (id, name, betrag_cent, intervall) VALUES (1, 'Voll', 6000, "
        "'jaehrlich');"
        "INSERT INTO sollstellungen (id, mitglied_id, beitragsklasse_id, zeitraum_von, "
        "zeitraum_bis, "
        "  betrag_cent, faellig_am) VALUES (3, 7, 1, '2020-01-01', '2020-12-31', 6000, "
        "'2020-03-01');"
        "INSERT INTO sepa_laeufe (id, erstellt_am, ausfuehrung_am, anzahl, summe_cent, msg_id, "
        "status) "
        "  VALUES (5, '2020-02-01 10:00:00', '2020-03-01', 1, 6000, 'MSG-1', 'verbucht');"
        "INSERT INTO sepa_transaktionen (id, sepa_lauf_id, sollstellung_id, end_to_end_id, "
        "  mandatsreferenz, betrag_cent, status) VALUES (9, 5, 3, 'E2E-1', 'M-000007-01', 6000, "
        "'bezahlt');"
        "INSERT INTO zuwendungsbestaetigungen (id, typ, empfaenger_name, empfaenger_adresse, "
        "summe_cent, "
        "  ausgestellt_am) VALUES (4, 'sammel', 'Anna Alt', 'Weg 1', 12000, '2021-01-10');"
        "INSERT INTO spenden (id, spender_name, spender_adresse, datum, betrag_cent, art, "
        "bestaetigung_id) "
        "  VALUES (2, 'Anna Alt', 'Weg 1', '2020-05-05', 12000, 'geld', 4);"
        "INSERT INTO zahlungen (id, sollstellung_id, mitglied_id, sepa_lauf_id, datum, "
        "betrag_cent, weg, verwendungszweck) VALUES (11, 3, 7, 5, '2020-03-01', 6000, "
        "'lastschrift', 'SEPA-Lauf MSG-1'), (12, 3, 7, NULL, '2020-03-09', -6000, "
        "'lastschrift', 'RUECKLASTSCHRIFT E2E-1: MD06'), (13, 3, 7, NULL, '2020-04-01', 6000, "
        "'ueberweisung', 'Beitrag');");
}

// Setting a status must not build a temporary table per row (an IN list in its check does).
bool status_setzen_ohne_hilfstabelle(Verbindung& conn) {
    // EXPLAIN lists the instructions SQLite would run without running them, so neither the row nor
    // its id needs to exist. An OpenEphemeral among them is the temporary table that must not
    // appear.
    bool ohne = true;
    for (const char* sql : {"EXPLAIN UPDATE sollstellungen SET status = ? WHERE id = ?",
                            "EXPLAIN UPDATE sepa_transaktionen SET status = ? WHERE id = ?"})
        for (const Zeile& z : conn.alle(sql, {"bezahlt", 1}))
            ohne = ohne && z.text("opcode") != "OpenEphemeral";
    conn.rollback();  // the explained write opened the implicit transaction
    return ohne;
}

}  // namespace

TEST(Datenbank, NeueDateiHatSchemaVersionUndStandardwerte) {
    TempOrdner tmp;
    auto conn = verbinden(tmp.pfad("verein.db"));
    EXPECT_EQ(benutzerversion(*conn), SCHEMA_VERSION);
    EXPECT_TRUE(status_setzen_ohne_hilfstabelle(*conn));
    EXPECT_EQ(conn->wert("PRAGMA journal_mode").toString(), "wal");
    EXPECT_EQ(conn->wert("PRAGMA foreign_keys").toInt(), 1);

    QStringList tabellen;
    for (const Zeile& z :
         conn->alle("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        tabellen << z.text("name");
    // On a mismatch the message lists the names, which shows the added or missing table at once. A
    // change to the schema has to adjust this number.
    EXPECT_EQ(tabellen.size(), 22) << tabellen.join(",").toStdString();
    EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 2);
    EXPECT_EQ(spalten(*conn, "sepa_laeufe"),
              QStringList({"id", "erstellt_am", "ausfuehrung_am", "anzahl", "summe_cent",
                           "datei_pfad", "msg_id", "status"}));
    EXPECT_EQ(
        spalten(*conn, "zuwendungsbestaetigungen"),
        QStringList({"id", "typ", "empfaenger_name", "empfaenger_adresse", "zeitraum_von",
                     "zeitraum_bis", "summe_cent", "ausgestellt_am", "pdf_pfad", "storniert"}));

    auto rollen = conn->alle("SELECT name, rechte FROM rollen ORDER BY id");
    ASSERT_EQ(rollen.size(), 3u);
    EXPECT_EQ(rollen[1].text("name"), "Kassenwart");
    // Compared as text, so the blanks after the commas count too.
    EXPECT_EQ(rollen[1].text("rechte"),
              R"(["mitglieder_schreiben", "kasse_buchen", "sepa_export"])");
    EXPECT_EQ(rollen[0].text("rechte"), R"(["alles"])");

    QStringList kategorien;
    for (const Zeile& z : conn->alle("SELECT name, sphaere FROM kassen_kategorien ORDER BY id"))
        kategorien << z.text("name") + "/" + z.text("sphaere");
    // Name and sphere are joined by a slash. The category "Fest/Veranstaltung" has one in its own
    // name, and the opening balance comes out with an empty sphere.
    EXPECT_EQ(kategorien,
              QStringList({"Beitraege/ideell", "Spenden/ideell", "Zuschuesse/ideell",
                           "Geschaeftsbetrieb/wirtschaftlich", "Fest/Veranstaltung/zweckbetrieb",
                           "Material/ideell", "Sonstiges/ideell", "Kontogebuehren/ideell",
                           "Anfangsbestand/"}));
    EXPECT_EQ(
        conn->wert("SELECT group_concat(name) FROM kassen_kategorien WHERE bestand = 1").toString(),
        "Anfangsbestand");

    EXPECT_EQ(einstellungen_schluessel(*conn),
              QStringList({"sepa_vorlauf_frst", "sepa_vorlauf_rcur", "pre_notification_tage",
                           "naechste_mitgliedsnummer", "freistellung_art", "p60a_datum",
                           "freistellung_veranlagungszeitraum", "mitgliedsbeitraege_abziehbar",
                           "ruecklastschrift_gebuehr_cent", "sepa_pain_version",
                           "camt_toleranz_cent", "euer_standard_sphaere", "migration_pain08_v16"}));
    EXPECT_EQ(einstellung(*conn, "sepa_pain_version"), "pain.008.001.08");
    EXPECT_EQ(einstellung(*conn, "pre_notification_tage"), "14");
    // A new file carries the marker from the start. The one-time change of the pain version
    // therefore finds nothing to do on later openings, and the audit log below is still empty.
    EXPECT_EQ(einstellung(*conn, "migration_pain08_v16"), "1");
    EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM audit_log"), 0);
    // Opening writes a good deal, and all of it has to be committed by now. A transaction left
    // open would take in the caller's first writes.
    EXPECT_FALSE(conn->in_transaktion());
}

TEST(Datenbank, SpeicherdatenbankOhneWal) {
    auto conn = verbinden(":memory:");
    // SQLite cannot keep a write-ahead log for a database in memory and reports its own mode
    // there, so asking for WAL must not count as an error.
    EXPECT_EQ(conn->wert("PRAGMA journal_mode").toString(), "memory");
    EXPECT_EQ(benutzerversion(*conn), SCHEMA_VERSION);
}

TEST(Datenbank, ZweitesInitialisierenAendertNichts) {
    auto conn = frische_db();
    // A changed value tells filling in missing defaults apart from writing them again: the latter
    // would bring the old value back.
    conn->ausfuehren("UPDATE einstellungen SET wert = '9' WHERE schluessel = 'sepa_vorlauf_frst'");
    conn->commit();
    auto zaehlen = [&] {
        return QStringList{conn->wert("SELECT count(*) FROM rollen").toString(),
                           conn->wert("SELECT count(*) FROM kassen_kategorien").toString(),
                           conn->wert("SELECT count(*) FROM einstellungen").toString(),
                           conn->wert("SELECT count(*) FROM audit_log").toString(),
                           conn->wert("SELECT count(*) FROM sqlite_master").toString()};
    };
    auto vorher = zaehlen();
    schema_initialisieren(*conn);
    schema_initialisieren(*conn);
    EXPECT_EQ(zaehlen(), vorher);
    EXPECT_EQ(einstellung(*conn, "sepa_vorlauf_frst"), "9");
}

// A club's existing book gets a default category added later on its next start.
TEST(Datenbank, NeueStandardkategorieKommtInBestehendeDatenbanken) {
    auto conn = frische_db();
    conn->ausfuehren("DELETE FROM kassen_kategorien WHERE name = 'Kontogebuehren'");
    conn->commit();
    schema_initialisieren(*conn);
    EXPECT_EQ(conn->wert("SELECT sphaere FROM kassen_kategorien WHERE name = 'Kontogebuehren'")
                  .toString(),
              "ideell");
}

TEST(Datenbank, AlteSchichtenWerdenMigriertUndBehaltenIhreDaten) {
    for (int version : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(version);
        TempOrdner tmp;
        QString pfad = tmp.pfad("alt.db");
        alte_schicht_bauen(pfad, version);
        alte_daten_schreiben(pfad);
        {
            Verbindung roh(pfad);
            // Shows that the old layout really is the old one before it is upgraded: versions 1 to
            // 4 still have the IN lists, 5 and 6 do not. Without this the same check after the
            // upgrade could pass on a file that had nothing to repair. The block closes the file
            // before verbinden opens it.
            EXPECT_EQ(status_setzen_ohne_hilfstabelle(roh), version >= 5);
        }

        auto conn = verbinden(pfad);
        EXPECT_EQ(benutzerversion(*conn), SCHEMA_VERSION);
        EXPECT_TRUE(status_setzen_ohne_hilfstabelle(*conn));
        EXPECT_EQ(conn->wert("SELECT status FROM sepa_transaktionen WHERE id = 9").toString(),
                  "bezahlt");
        EXPECT_EQ(conn->wert("SELECT faellig_am FROM sollstellungen WHERE id = 3").toString(),
                  "2020-03-01");
        // An index disappears with its table when a migration rebuilds it and has to be created
        // again. The comparison with a fresh database needs no fixed number that would go stale
        // when an index is added.
        EXPECT_EQ(anzahl(*conn,
                         "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                         "tbl_name IN ('sollstellungen', 'sepa_transaktionen')"),
                  anzahl(*frische_db(),
                         "SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                         "AND tbl_name IN ('sollstellungen', 'sepa_transaktionen')"));
        EXPECT_TRUE(spalten(*conn, "spenden").contains("sach_unterlagen"));
        EXPECT_TRUE(spalten(*conn, "sepa_transaktionen").contains("sequenz"));
        EXPECT_EQ(conn->wert("SELECT status FROM sepa_laeufe WHERE id = 5").toString(), "verbucht");
        EXPECT_EQ(conn->wert("SELECT msg_id FROM sepa_laeufe WHERE id = 5").toString(), "MSG-1");
        EXPECT_EQ(
            conn->wert("SELECT summe_cent FROM zuwendungsbestaetigungen WHERE id = 4").toInt(),
            12000);
        EXPECT_EQ(conn->wert("SELECT sach_unterlagen FROM spenden WHERE id = 2").toInt(), 0);
        // The old rows say nothing about the sequence of a debit, so the upgrade leaves it open
        // and does not put in a guess.
        EXPECT_TRUE(conn->wert("SELECT sequenz FROM sepa_transaktionen WHERE id = 9").isNull());
        // Payments are linked to their debit and a return to the payment it took back, as far
        // as runs and texts tell.
        if (version < 6) {
            // Each entry reads payment, debit, payment taken back. 11 belongs to run 5 and claim
            // 3, which leads to debit 9. 12 has no run, but its text names E2E-1, the reference of
            // debit 9, and so it takes back 11. 13 gives no hint and stays without links. A
            // version 6 file has these columns already, filled in by whoever wrote the rows, and
            // is left out here.
            EXPECT_EQ(
                conn->wert("SELECT group_concat(id || ':' || COALESCE(sepa_transaktion_id, '-') "
                           "|| ':' || COALESCE(rueckgabe_von, '-'), ' ') FROM zahlungen")
                    .toString(),
                "11:9:- 12:9:11 13:-:-");
        }
        // Rebuilding tables calls for foreign keys to be switched off for a while, so this checks
        // that they are on again for the connection the caller gets. The next line looks at the
        // rows themselves: the check returns one row per broken reference, so empty means none.
        EXPECT_EQ(conn->wert("PRAGMA foreign_keys").toInt(), 1);
        EXPECT_TRUE(conn->alle("PRAGMA foreign_key_check").empty());
        // Opening balances: the category of that name is marked, once, its sphere kept; statement
        // lines can name a cash book entry or a donation.
        EXPECT_EQ(conn->wert("SELECT group_concat(name || '/' || sphaere) FROM kassen_kategorien "
                             "WHERE bestand = 1")
                      .toString(),
                  "Anfangsbestand/ideell");
        // The nine default categories less the marked one.
        EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM kassen_kategorien WHERE bestand = 0"), 8);
        EXPECT_TRUE(spalten(*conn, "camt_umsaetze").contains("kassenbuch_id"));
        EXPECT_TRUE(spalten(*conn, "camt_umsaetze").contains("spende_id"));

        // The rebuilt tables enforce their new value sets and still take part in foreign keys.
        EXPECT_THROW(conn->ausfuehren("INSERT INTO zuwendungsbestaetigungen (typ, empfaenger_name, "
                                      "empfaenger_adresse, summe_cent, ausgestellt_am) "
                                      "VALUES ('falsch', 'x', 'y', 1, '2021-01-01')"),
                     IntegritaetsFehler);
        // The type that the old table of version 1 refused. Together with the refusal above it
        // shows that the new value set is in force and not simply gone.
        conn->ausfuehren(
            "INSERT INTO zuwendungsbestaetigungen (typ, empfaenger_name, empfaenger_adresse, "
            "summe_cent, ausgestellt_am) VALUES ('sach', 'x', 'y', 1, '2021-01-01')");
        EXPECT_THROW(
            conn->ausfuehren(
                "INSERT INTO sepa_transaktionen (sepa_lauf_id, sollstellung_id, "
                "end_to_end_id, mandatsreferenz, betrag_cent) VALUES (99, 3, 'e', 'm', 1)"),
            IntegritaetsFehler);
        // An allowed-looking word that is not in the claims' value set. The statement for the
        // debit below tests its set the same way, and 'rueckgabe' then shows that a proper value
        // still passes.
        EXPECT_THROW(
            conn->ausfuehren("UPDATE sollstellungen SET status = 'storniert' WHERE id = 3"),
            IntegritaetsFehler);
        EXPECT_THROW(conn->ausfuehren("UPDATE sepa_transaktionen SET status = 'x' WHERE id = 9"),
                     IntegritaetsFehler);
        conn->ausfuehren("UPDATE sepa_transaktionen SET status = 'rueckgabe' WHERE id = 9");
        EXPECT_THROW(conn->ausfuehren("INSERT INTO zahlungen (sollstellung_id, datum, betrag_cent) "
                                      "VALUES (99, '2020-01-01', 1)"),
                     IntegritaetsFehler);
        // Claim 3 is still referred to by debit 9 and the three payments. If the rebuilt tables
        // pointed to a renamed or dropped parent, this deletion would not be refused for that
        // reason.
        EXPECT_THROW(conn->ausfuehren("DELETE FROM sollstellungen WHERE id = 3"),
                     IntegritaetsFehler);
        // Drops the trial rows and the changed status, which were written in the implicit
        // transaction.
        conn->rollback();
    }
}

TEST(Datenbank, FehlschlagendeMigrationRolltGanzZurueck) {
    TempOrdner tmp;
    QString pfad = tmp.pfad("alt.db");
    alte_schicht_bauen(pfad, 1);
    alte_daten_schreiben(pfad);
    {
        // A status outside the new value set makes the copy of the runs table fail.
        Verbindung roh(pfad);
        roh.skript(
            "INSERT INTO sepa_laeufe (id, ausfuehrung_am, status) VALUES (6, '2020-04-01', "
            "'kaputt')");
    }
    // The error comes through to the caller, and no connection to a half-upgraded file is handed
    // out.
    EXPECT_THROW(verbinden(pfad), IntegritaetsFehler);

    Verbindung roh(pfad);
    EXPECT_EQ(benutzerversion(roh), 1);
    // The in-kind columns belong to version 2, while the table whose copy fails belongs to version
    // 4. Their absence shows that the upgrade is undone as a whole and not just in its failing
    // part.
    EXPECT_FALSE(spalten(roh, "spenden").contains("sach_unterlagen"));
    EXPECT_FALSE(spalten(roh, "sepa_transaktionen").contains("sequenz"));
    // Run 5 and the offending run 6 are both still there; the bad row is not quietly dropped.
    EXPECT_EQ(anzahl(roh, "SELECT count(*) FROM sepa_laeufe"), 2);
    // In LIKE the underscore stands for any one character, so this finds each name ending in "neu"
    // with something before it, such as a copy left over from a rebuild.
    EXPECT_EQ(anzahl(roh, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%_neu'"), 0);
}

TEST(Datenbank, FremdschluesselpruefungVerhindertMigration) {
    TempOrdner tmp;
    QString pfad = tmp.pfad("alt.db");
    alte_schicht_bauen(pfad, 3);
    alte_daten_schreiben(pfad);
    {
        Verbindung roh(pfad);
        // Run 42 does not exist. With enforcement off the row gets in anyway, as it could in a
        // file written without foreign keys, and only the check during the upgrade can notice it.
        roh.skript(
            "PRAGMA foreign_keys = OFF;"
            "INSERT INTO sepa_transaktionen (id, sepa_lauf_id, sollstellung_id, end_to_end_id, "
            "mandatsreferenz, betrag_cent) VALUES (10, 42, 3, 'E2E-2', 'M', 100)");
    }
    try {
        verbinden(pfad);
        FAIL() << "Migration haette scheitern muessen";
    } catch (const IntegritaetsFehler& e) {
        // The message has to name the table concerned, because the user has nothing else to tell
        // which rows are in the way.
        EXPECT_TRUE(e.nachricht().startsWith("Migration wuerde Fremdschluessel verletzen: "));
        EXPECT_TRUE(e.nachricht().contains("sepa_transaktionen")) << e.what();
    }
    Verbindung roh(pfad);
    // The number, the columns and both debits, 9 and 10, are as they were before the attempt.
    EXPECT_EQ(benutzerversion(roh), 3);
    EXPECT_FALSE(spalten(roh, "sepa_transaktionen").contains("sequenz"));
    EXPECT_EQ(anzahl(roh, "SELECT count(*) FROM sepa_transaktionen"), 2);
}

TEST(Datenbank, NeuereVersionBleibtUnveraendert) {
    TempOrdner tmp;
    QString pfad = tmp.pfad("neu.db");
    {
        auto conn = verbinden(pfad);
        conn->skript(
            "PRAGMA user_version = 7; DELETE FROM rollen WHERE name = 'Lesend';"
            "DELETE FROM einstellungen WHERE schluessel = 'camt_toleranz_cent'");
    }
    auto conn = verbinden(pfad);
    EXPECT_EQ(benutzerversion(*conn), 7);
    // The deleted role and setting are back after opening, while the version number has stayed the
    // same: missing defaults are filled in on each start, apart from the numbered upgrades.
    EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM rollen WHERE name = 'Lesend'"), 1);
    EXPECT_EQ(einstellung(*conn, "camt_toleranz_cent"), "0");
}

TEST(Datenbank, NegativeVersionWirdAbgewiesenOhneZuMigrieren) {
    TempOrdner tmp;
    QString pfad = tmp.pfad("negativ.db");
    // The file really has the layout of version 3, so an upgrade would have something to change
    // and would leave a trace.
    alte_schicht_bauen(pfad, 3);
    {
        Verbindung roh(pfad);
        roh.skript("PRAGMA user_version = -3");
    }
    try {
        verbinden(pfad);
        ADD_FAILURE() << "kein Fehler";
    } catch (const DatenbankFehler& e) {
        EXPECT_EQ(e.nachricht(),
                  "Datenbank '" + pfad + "' hat eine ungueltige Schemaversion (-3).");
    }
    Verbindung roh(pfad);
    // A plain "smaller than" comparison would take -3 for a very old file and run the migrations.
    // The number and the missing sequence column show that none has run.
    EXPECT_EQ(benutzerversion(roh), -3);
    EXPECT_FALSE(spalten(roh, "sepa_transaktionen").contains("sequenz"));
}

TEST(Datenbank, PainVersionWirdEinmalUmgestellt) {
    TempOrdner tmp;
    QString pfad = tmp.pfad("v.db");
    {
        auto conn = verbinden(pfad);
        // Recreates the state before the change: the old value and no marker. Either alone would
        // not do, since the marker decides whether the change is made at all.
        conn->skript(
            "UPDATE einstellungen SET wert = 'pain.008.001.02' WHERE schluessel = "
            "'sepa_pain_version';"
            "DELETE FROM einstellungen WHERE schluessel = 'migration_pain08_v16'");
    }
    {
        auto conn = verbinden(pfad);
        EXPECT_EQ(einstellung(*conn, "sepa_pain_version"), "pain.008.001.08");
        EXPECT_EQ(einstellung(*conn, "migration_pain08_v16"), "1");
        auto eintraege = conn->alle("SELECT * FROM audit_log");
        // One entry, since the value changes without the user's doing and should be traceable. It
        // names neither a record nor a user, because it arises while the file is being opened.
        ASSERT_EQ(eintraege.size(), 1u);
        EXPECT_EQ(eintraege[0].text("aktion"), "einstellung_migriert");
        EXPECT_EQ(eintraege[0].text("tabelle"), "einstellungen");
        EXPECT_TRUE(eintraege[0].ist_null("datensatz_id"));
        EXPECT_TRUE(eintraege[0].ist_null("benutzer_id"));
        EXPECT_EQ(eintraege[0].text("details"),
                  "sepa_pain_version: pain.008.001.02 -> pain.008.001.08 (v1.6)");
        // The user chooses the old version again afterwards: it stays.
        conn->ausfuehren(
            "UPDATE einstellungen SET wert = 'pain.008.001.02' WHERE schluessel = "
            "'sepa_pain_version'");
        // Without it the choice would be lost when the connection closes at the end of the block,
        // and the last opening would test nothing.
        conn->commit();
    }
    // The third opening finds the marker and leaves the user's choice alone, and no second audit
    // entry appears.
    auto conn = verbinden(pfad);
    EXPECT_EQ(einstellung(*conn, "sepa_pain_version"), "pain.008.001.02");
    EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM audit_log"), 1);
}

TEST(Datenbank, UnlesbareDateiWirdAbgewiesen) {
    TempOrdner tmp;
    kolmbar::test::datei_schreiben(tmp.pfad("kaputt.db"), QByteArray(4096, 'x'));
    EXPECT_THROW(verbinden(tmp.pfad("kaputt.db")), DatenbankFehler);
    // The missing folder is not created: a mistyped path should give an error and not an empty
    // club.
    EXPECT_THROW(verbinden(tmp.pfad("fehlt/verein.db")), DatenbankFehler);

    // Another program's SQLite file is not turned into the club's database.
    const QString fremd = tmp.pfad("fremd.db");
    // The temporary connection closes at the end of the statement, so the bytes read next are
    // those of a finished file.
    Verbindung(fremd).direkt("CREATE TABLE kunden (id INTEGER PRIMARY KEY)");
    const QByteArray vorher = kolmbar::test::datei_lesen(fremd);
    try {
        verbinden(fremd);
        ADD_FAILURE() << "fremde Datenbank angenommen";
    } catch (const DatenbankFehler& f) {
        EXPECT_TRUE(f.nachricht().contains("(fremde Tabellen)")) << f.what();
    }
    // Byte for byte the same, so the refusal comes before anything is written, including the
    // journal mode, which SQLite keeps in the file header.
    EXPECT_EQ(kolmbar::test::datei_lesen(fremd), vorher);
}

// What stops a start is named, and only a file whose content is unusable gets the advice to copy
// a backup over it: over a file that is only locked or write-protected it would lose data.
TEST(Datenbank, StartfehlerNennenIhreUrsache) {
    TempOrdner tmp;
    const QString gut = tmp.pfad("gut/verein.db");
    QDir().mkpath(tmp.pfad("gut"));
    {
        auto conn = verbinden(gut);
        kolmbar::test::test_mitglied(*conn, "Erika");
        conn->commit();
    }
    // Read only after the block has closed the connection. SQLite then folds the write-ahead log
    // back into the file, so these bytes include the member's row.
    const QByteArray inhalt = kolmbar::test::datei_lesen(gut);
    QByteArray abgeschnitten = inhalt;
    // The start with SQLite's header stays and the rest is missing, so the file looks like a
    // database at first and proves damaged only on a closer look. The extra 100 bytes make the cut
    // fall within a page.
    abgeschnitten.truncate(inhalt.size() / 2 + 100);

    struct Fall {
        const char* name;
        // Runs in the loop just before the case is tried and not while the table is built;
        // otherwise the two permission cases would affect each other.
        std::function<QString()> vorbereiten;  // the path to open
        // May be empty, for cases that work on a file of their own. The permission cases change
        // the good file or its folder and have to restore them before the next case.
        std::function<void()> aufraeumen;
        const char* meldung;
        bool sicherung_empfohlen;
    };
    const QFile::Permissions lesen = QFile::ReadOwner | QFile::ReadUser;
    // The execute right on a folder is what allows reaching the files in it. With it kept, the
    // database can still be found and read, and only creating files beside it fails.
    const QFile::Permissions ordner_lesen = lesen | QFile::ExeOwner | QFile::ExeUser;
    const QFile::Permissions alles = ordner_lesen | QFile::WriteOwner | QFile::WriteUser;
    const Fall faelle[] = {
        {"schreibgeschuetzte Datei",
         [&] {
             QFile::setPermissions(gut, lesen);
             return gut;
         },
         [&] { QFile::setPermissions(gut, lesen | QFile::WriteOwner | QFile::WriteUser); },
         "ist schreibgeschuetzt: Kolmbar muss in die Datei schreiben koennen", false},
        {"schreibgeschuetzter Ordner",
         [&] {
             QFile::setPermissions(tmp.pfad("gut"), ordner_lesen);
             return gut;
         },
         [&] { QFile::setPermissions(tmp.pfad("gut"), alles); },
         "ist schreibgeschuetzt: Kolmbar legt neben der Datenbank ihr Aenderungsprotokoll", false},
        {"gar keine Datenbank",
         [&] {
             kolmbar::test::datei_schreiben(tmp.pfad("text.db"), QByteArray(4096, 'x'));
             return tmp.pfad("text.db");
         },
         {},
         "ist keine intakte Kolmbar-Datenbank",
         true},
        {"abgeschnitten",
         [&] {
             kolmbar::test::datei_schreiben(tmp.pfad("halb.db"), abgeschnitten);
             return tmp.pfad("halb.db");
         },
         {},
         "ist keine intakte Kolmbar-Datenbank",
         true},
    };
    // For root the permission bits do not apply, and the first two cases would open without an
    // error. The assertion stops the test in that event, so that it does not report misleading
    // failures.
    kolmbar::test::OhneRootRechte rechte;
    ASSERT_TRUE(rechte.aktiv());
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const QString pfad = f.vorbereiten();
        // Taken after the preparation, so the comparison below covers only what the attempt to
        // open did.
        const QByteArray vorher = kolmbar::test::datei_lesen(pfad);
        try {
            verbinden(pfad);
            ADD_FAILURE() << "angenommen";
        } catch (const DatenbankFehler& e) {
            EXPECT_TRUE(e.nachricht().contains(f.meldung)) << e.what();
            // Compares in both directions: the advice must appear for unusable content and must be
            // absent for a file that is only write-protected.
            EXPECT_EQ(e.nachricht().contains("Sicherung"), f.sicherung_empfohlen) << e.what();
        }
        EXPECT_EQ(kolmbar::test::datei_lesen(pfad), vorher);
        if (f.aufraeumen) f.aufraeumen();
    }
    // No log or shared-memory file is left beside the database by the refused attempts, and with
    // the rights restored the file opens with its data.
    EXPECT_EQ(QDir(tmp.pfad("gut")).entryList(QDir::Files), QStringList{"verein.db"});
    EXPECT_EQ(verbinden(gut)->wert("SELECT vorname FROM mitglieder").toString(), "Erika");
}

// Another program holding the file (here a plain SQLite connection in the middle of a write) is
// not taken for damage.
TEST(Datenbank, BelegteDateiIstKeinSchaden) {
    TempOrdner tmp;
    const QString pfad = tmp.pfad("verein.db");
    // Creates the file and closes it at once, which frees it for the foreign connection.
    verbinden(pfad).reset();
    Verbindung fremd(pfad);
    // Holds the write lock until the ROLLBACK at the end. The file is intact all the while, so
    // advice to restore a backup would be wrong here.
    fremd.direkt("BEGIN EXCLUSIVE");
    try {
        verbinden(pfad);
        ADD_FAILURE() << "angenommen";
    } catch (const DatenbankFehler& e) {
        EXPECT_TRUE(e.nachricht().contains("ist in einem anderen Programm geoeffnet")) << e.what();
        EXPECT_FALSE(e.nachricht().contains("Sicherung")) << e.what();
    }
    fremd.direkt("ROLLBACK");
}

// The lock belongs to the file, not to the name it is opened by: a link to a file in use is
// refused at once, naming the holder, and opens once the holder has closed it.
TEST(Datenbank, VerknuepfungZurGeoeffnetenDateiWirdSofortAbgewiesen) {
    TempOrdner tmp;
    const QString pfad = tmp.pfad("verein.db");
    auto conn = verbinden(pfad);
    // Three ways to the same file follow: a symbolic link, a hard link and a path with "..".
    // Resolving the path is enough for the first and the last. A hard link is a name in its own
    // right and can be recognised only by the identity of the file itself.
    ASSERT_EQ(::symlink(QFile::encodeName(pfad).constData(),
                        QFile::encodeName(tmp.pfad("verweis.db")).constData()),
              0);
    QDir().mkpath(tmp.pfad("anderswo"));
    ASSERT_EQ(::link(QFile::encodeName(pfad).constData(),
                     QFile::encodeName(tmp.pfad("anderswo/zweitname.db")).constData()),
              0);
    // The holder is this very process, so its own number has to turn up in the message.
    const QString halter =
        QStringLiteral("(Prozess %1 auf ").arg(QCoreApplication::applicationPid());
    for (const QString& name : {tmp.pfad("verweis.db"), tmp.pfad("anderswo/zweitname.db"),
                                tmp.pfad("anderswo/../verein.db")}) {
        SCOPED_TRACE(name.toStdString());
        QElapsedTimer uhr;
        uhr.start();
        try {
            verbinden(name);
            ADD_FAILURE() << "zweite Verbindung angenommen";
        } catch (const DatenbankFehler& e) {
            EXPECT_TRUE(
                e.nachricht().contains("schon in einem anderen Kolmbar geoeffnet " + halter))
                << e.what();
        }
        // Waiting for the lock to come free would be pointless while the other program stays open.
        // The limit is generous enough for a slow machine and would still show a long wait.
        EXPECT_LT(uhr.elapsed(), 2000);
    }
    conn.reset();
    // Opened by its second name, the file is complete: closing has brought the log, which SQLite
    // names after the path used, back into the file itself.
    EXPECT_EQ(verbinden(tmp.pfad("anderswo/zweitname.db"))->wert("PRAGMA quick_check").toString(),
              "ok");
}

TEST(Verbindung, ZeilenLetzteIdUndGeaenderteZeilen) {
    auto conn = frische_db();
    conn->ausfuehren("INSERT INTO termine (datum, uhrzeit, titel, ort) VALUES (?, ?, ?, ?)",
                     {"2026-07-06", "18:00", "Fest", std::nullopt});
    auto id = conn->letzte_id();
    EXPECT_GT(id, 0);
    auto z = conn->eine("SELECT id, titel, ort FROM termine WHERE id = ?", {id});
    ASSERT_TRUE(z);
    EXPECT_EQ(z->text("titel"), "Fest");
    // Positions count from 0 in the order of the SELECT list, so 1 is the title.
    EXPECT_EQ((*z)[1].toString(), "Fest");
    EXPECT_TRUE(z->ist_null("ort"));
    EXPECT_FALSE(z->opt_text("ort"));
    // A misspelt column is an error and does not read as an empty value, which could pass for a
    // real NULL.
    EXPECT_THROW((*z)["gibtsnicht"], DatenbankFehler);
    conn->ausfuehren("UPDATE termine SET ort = 'Halle'");
    // The UPDATE has no condition, and the table holds just the one row inserted above.
    EXPECT_EQ(conn->geaenderte_zeilen(), 1);
    // No row is an empty result and not an error, unlike the two faulty statements that follow.
    EXPECT_FALSE(conn->eine("SELECT * FROM termine WHERE id = ?", {id + 1}));
    // SQLite itself would treat a parameter without a value as NULL and find nothing. The
    // connection reports the missing value instead.
    EXPECT_THROW(conn->ausfuehren("SELECT * FROM termine WHERE id = ?"), DatenbankFehler);
    EXPECT_THROW(conn->ausfuehren("SELEKT 1"), DatenbankFehler);
}

TEST(Verbindung, ErsteSchreibendeAnweisungOeffnetTransaktion) {
    auto conn = frische_db();
    // Reading must not open a transaction; a forgotten one would hold on to an old state of the
    // file.
    conn->alle("SELECT * FROM mitglieder");
    EXPECT_FALSE(conn->in_transaktion());
    conn->ausfuehren("INSERT INTO news (datum, titel) VALUES ('heute', 'A')");
    EXPECT_TRUE(conn->in_transaktion());
    // Takes back A only, since B is written in a new implicit transaction. The final count of 1
    // would be 2 if A had survived.
    conn->rollback();
    EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM news"), 0);
    conn->ausfuehren("INSERT INTO news (datum, titel) VALUES ('heute', 'B')");
    conn->commit();
    EXPECT_FALSE(conn->in_transaktion());
    EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM news"), 1);
}

namespace {

QString titel(Verbindung& conn) {
    // The inner query fixes the order before the titles are joined. With no rows the result is
    // NULL and arrives as an empty text, which the tests compare with "".
    return conn.wert("SELECT group_concat(titel, ',') FROM (SELECT titel FROM news ORDER BY id)")
        .toString();
}

// Does not commit: the row joins the open transaction or starts the implicit one, so the guards
// around it decide what becomes of it.
void news(Verbindung& conn, const char* titel) {
    conn.ausfuehren("INSERT INTO news (datum, titel) VALUES ('x', ?)", {titel});
}

}  // namespace

TEST(Schreibanweisung, VieleZeilenUeberEineAnweisung) {
    auto conn = frische_db();
    // Refused when it is prepared, not at the first run: such a statement is meant for writing
    // only.
    EXPECT_THROW(conn->schreibanweisung("SELECT * FROM news"), DatenbankFehler);

    Schreibanweisung st =
        conn->schreibanweisung("INSERT INTO news (id, datum, titel, text) VALUES (?, ?, ?, ?)");
    // Parameters count from 1, as in SQLite, and binden returns the statement so that calls can be
    // chained. The value nullopt is stored as NULL.
    st.binden(1, std::int64_t(7)).binden(2, QString("heute")).binden(3, QString("Grüße €"));
    st.binden(4, std::nullopt).ausfuehren();
    EXPECT_TRUE(conn->in_transaktion());
    // Values are bound anew for each row; nothing stays from the row before.
    st.binden(1, std::int64_t(8)).binden(2, QString("morgen")).binden(3, QString("B"));
    st.ausfuehren();
    EXPECT_EQ(conn->wert("SELECT group_concat(id || ':' || titel || ':' || IFNULL(text, '-'), ',') "
                         "FROM news")
                  .toString(),
              "7:Grüße €:-,8:B:-");

    // A refused row leaves the statement ready for the next one.
    st.binden(1, std::int64_t(7)).binden(2, QString("x")).binden(3, QString("doppelt"));
    // Number 7 is taken by the first row. The error must not leave the statement half run, since
    // number 9 goes through it next.
    EXPECT_THROW(st.ausfuehren(), IntegritaetsFehler);
    st.binden(1, std::int64_t(9)).binden(2, QString("x")).binden(3, QString("C")).ausfuehren();
    conn->commit();
    // Rows 7, 8 and 9; the refused one has left nothing.
    EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM news"), 3);

    // Inside a guard whose transaction SQLite ended, no new one is opened behind its back.
    Transaktion t(*conn);
    conn->direkt("ROLLBACK");
    st.binden(1, std::int64_t(10)).binden(2, QString("x")).binden(3, QString("D"));
    // With no transaction open, SQLite would commit this row by itself at once, as a fragment of
    // an operation whose other writes are gone.
    EXPECT_THROW(st.ausfuehren(), DatenbankFehler);
    EXPECT_FALSE(conn->in_transaktion());
}

TEST(Transaktion, FehlerNimmtNurDieEigenenSchreibvorgaengeZurueck) {
    auto conn = frische_db();
    // A caller's pending write without a guard stays pending when the operation fails.
    news(*conn, "vom Aufrufer");
    try {
        // The exception destroys the guard without a commit, and that takes back its writes. The
        // transaction was already open through the caller's write, so it must not be ended here,
        // only returned to the state it had when the guard began.
        Transaktion t(*conn);
        news(*conn, "vom Vorgang");
        throw UngueltigerWert("abgebrochen");
    } catch (const UngueltigerWert&) {
    }
    EXPECT_TRUE(conn->in_transaktion());
    EXPECT_EQ(titel(*conn), "vom Aufrufer");
    {
        Transaktion t(*conn);
        news(*conn, "zweiter");
        t.commit();  // the outermost guard commits, also what was pending before it
    }
    EXPECT_FALSE(conn->in_transaktion());
    EXPECT_EQ(titel(*conn), "vom Aufrufer,zweiter");

    // Without a pending write, a failure leaves no transaction behind.
    try {
        Transaktion t(*conn);
        news(*conn, "weg");
        // The missing title breaks a constraint of the table. The row before it was accepted but
        // belongs to the same guard and goes as well.
        conn->ausfuehren("INSERT INTO news (datum) VALUES ('ohne Titel')");
    } catch (const IntegritaetsFehler&) {
    }
    EXPECT_FALSE(conn->in_transaktion());
    // The count of nested guards has to drop on the way out through an exception too; otherwise
    // the next guard would take itself for an inner one and its commit would write nothing.
    EXPECT_EQ(conn->guard_tiefe(), 0);
    EXPECT_EQ(titel(*conn), "vom Aufrufer,zweiter");
}

TEST(Transaktion, NurDerAeussersteCommitSchreibt) {
    TempOrdner tmp;
    // Opened so that a second connection can look at the same file. The reader sees only committed
    // data and so tells a real commit from one that was merely noted.
    auto conn = geteilt_verbinden(tmp.pfad("verein.db"));
    Verbindung leser(tmp.pfad("verein.db"));
    {
        Transaktion aussen(*conn);
        news(*conn, "a");
        {
            Transaktion innen(*conn);
            news(*conn, "b");
            // Ends the inner scope and hands its row to the outer one; the file does not have it
            // yet, as the reader shows below.
            innen.commit();
        }
        // An inner failure takes back only its own writes; the outer scope goes on.
        try {
            Transaktion innen(*conn);
            news(*conn, "c");
            throw UngueltigerWert("Zeile kaputt");
        } catch (const UngueltigerWert&) {
        }
        conn->commit();  // inside a guard the outermost guard decides
        // Unlike the commit just above, which is passed over, a rollback is refused: it would pull
        // the transaction from under the guard that is still open.
        EXPECT_THROW(conn->rollback(), DatenbankFehler);
        // The row c is gone with its failed scope, while a and b remain, seen from the writing
        // connection.
        EXPECT_EQ(titel(*conn), "a,b");
        EXPECT_EQ(titel(leser), "");  // nothing visible to another reader yet
        aussen.commit();
    }
    EXPECT_EQ(titel(leser), "a,b");

    // When the outer scope fails, what the inner scope kept goes too.
    try {
        Transaktion aussen(*conn);
        {
            Transaktion innen(*conn);
            news(*conn, "d");
            innen.commit();
        }
        throw UngueltigerWert("spaeter Fehler");
    } catch (const UngueltigerWert&) {
    }
    EXPECT_FALSE(conn->in_transaktion());
    // The reader still finds only a and b. The commit of the inner scope did not save d from the
    // failure around it.
    EXPECT_EQ(titel(leser), "a,b");
}

TEST(Transaktion, VonDerDatenbankBeendeteTransaktionWirdNichtAlsGespeichertGemeldet) {
    // SQLite ends the whole transaction by itself after some errors (disk full); the rest of the
    // operation must not land in a new transaction of its own.
    auto conn = frische_db();
    try {
        Transaktion t(*conn);
        news(*conn, "erster Teil");
        conn->direkt("ROLLBACK");  // what SQLite does on SQLITE_FULL
        // Without a transaction this row would be stored on its own, half an operation. The
        // guard's presence makes the write fail instead.
        EXPECT_THROW(news(*conn, "zweiter Teil"), DatenbankFehler);
        // Must throw: returning normally would tell the caller that the first part had been saved,
        // though the rollback has removed it.
        t.commit();
        ADD_FAILURE() << "commit ohne Transaktion";
    } catch (const DatenbankFehler& e) {
        EXPECT_EQ(e.nachricht(),
                  "Die Datenbank hat die laufende Aenderung abgebrochen; nichts davon wurde "
                  "gespeichert.");
    }
    EXPECT_FALSE(conn->in_transaktion());
    EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM news"), 0);
}

TEST(Verbindung, KassenbuchZeilenSindUnveraenderlich) {
    auto conn = frische_db();
    conn->ausfuehren(
        "INSERT INTO kassenbuch (belegnr, datum, buchungstext, betrag_cent, richtung, konto, "
        "ust_satz_prozent, hash_vorgaenger) VALUES (1, '2026-01-01', 'a', 100, 'einnahme', "
        "'kasse', 19, ?)",
        {QString(64, '0')});
    conn->commit();
    // The database itself refuses changes and deletions and reports them as integrity errors, so
    // no code path can get round the rule by writing SQL directly. Each attempt is followed by a
    // rollback that ends the transaction it opened.
    EXPECT_THROW(conn->ausfuehren("UPDATE kassenbuch SET betrag_cent = 1"), IntegritaetsFehler);
    conn->rollback();
    EXPECT_THROW(conn->ausfuehren("DELETE FROM kassenbuch"), IntegritaetsFehler);
    conn->rollback();
    EXPECT_EQ(conn->wert("SELECT betrag_cent FROM kassenbuch").toInt(), 100);
    // Bound as the whole number 19 and read back as a floating-point value: the column's type
    // converts it, which leaves room for rates with decimals.
    EXPECT_EQ(conn->wert("SELECT ust_satz_prozent FROM kassenbuch").typeId(), QMetaType::Double);
}

TEST(Audit, SchreibtZeileOhneCommit) {
    auto conn = frische_db();
    audit(*conn, "mitglied_angelegt",
          {.tabelle = QString("mitglieder"),
           .datensatz_id = 5,
           .details = QString(R"({"name": "Ä"})")});
    audit(*conn, "euer_erstellt");
    // The commit is left to the caller, so an entry stands or falls with the change it describes.
    // The rollback at the end shows this: both entries disappear.
    EXPECT_TRUE(conn->in_transaktion());
    auto zeilen = conn->alle("SELECT * FROM audit_log ORDER BY id");
    ASSERT_EQ(zeilen.size(), 2u);
    EXPECT_EQ(zeilen[0].text("aktion"), "mitglied_angelegt");
    EXPECT_EQ(zeilen[0].zahl("datensatz_id"), 5);
    EXPECT_EQ(zeilen[0].text("details"), R"({"name": "Ä"})");
    // Date and time to the second, in a form like "2026-01-01 10:00:00", come to 19 characters.
    EXPECT_EQ(zeilen[0].text("zeitpunkt").size(), 19);
    EXPECT_TRUE(zeilen[1].ist_null("tabelle"));
    EXPECT_TRUE(zeilen[1].ist_null("details"));
    conn->rollback();
    EXPECT_EQ(anzahl(*conn, "SELECT count(*) FROM audit_log"), 0);
}

// Every text in audit details is escaped by the JSON library, and the text reads back as JSON.
TEST(Audit, DetailsDurchDieJsonBibliothek) {
    // Gathers what hand-made escaping tends to get wrong: a tab, quotation marks, a backslash, a
    // control character, an umlaut and a character outside the basic Unicode plane, which takes
    // two units in a QString.
    const std::string name = "Anna\tBecker \"A\\B\" \x01 Müller 𝄞";
    // The byte FF cannot occur in UTF-8. Its literal is split because the b would otherwise be
    // read as another digit of the hex escape.
    const QString text =
        audit_details(nlohmann::ordered_json{{"spende_id", 7},
                                             {"vorher", {{"name", name}, {"betrag_cent", -5}}},
                                             {"liste", {1, "zwei"}},
                                             {"kaputt", std::string("a\xFF"
                                                                    "b")}});
    // The keys keep their order, and a blank follows each colon and comma, unlike in the library's
    // compact form. The unreadable byte becomes the replacement character U+FFFD, written EF BF BD
    // in UTF-8, so a damaged text does not keep the entry from being written.
    EXPECT_EQ(text, QString::fromStdString(
                        R"({"spende_id": 7, "vorher": {"name": )" + nlohmann::json(name).dump() +
                        R"(, "betrag_cent": -5}, "liste": [1, "zwei"], "kaputt": "a)" +
                        "\xEF\xBF\xBD" + R"(b"})"));
    EXPECT_TRUE(text.contains(R"("Anna\tBecker \"A\\B\" \u0001 Müller 𝄞")")) << text.toStdString();
    const auto gelesen = nlohmann::ordered_json::parse(text.toStdString());
    EXPECT_EQ(gelesen["vorher"]["name"], name);
    EXPECT_EQ(gelesen["liste"][1], "zwei");
}

TEST(Backup, UebernimmtOffeneAenderungenLegtOrdnerAnUndUeberschreibt) {
    TempOrdner tmp;
    auto conn = verbinden(tmp.pfad("verein.db"));
    // Left uncommitted on purpose: the copy has to contain it all the same.
    conn->ausfuehren("INSERT INTO news (datum, titel) VALUES ('x', 'ungespeichert')");
    QString ziel = tmp.pfad("neu/tief/backup.db");
    kolmbar::test::datei_schreiben(tmp.pfad("neu/tief/backup.db"), "alter Inhalt");

    EXPECT_EQ(backup(*conn, ziel), ziel);
    // The backup has committed the pending write. The original and the copy therefore agree, and
    // the caller can no longer roll that write back.
    EXPECT_FALSE(conn->in_transaktion());
    Verbindung kopie(ziel);
    EXPECT_EQ(kopie.wert("SELECT titel FROM news").toString(), "ungespeichert");
    // The version number travels with the copy, so a restored backup is recognised as current and
    // not upgraded again.
    EXPECT_EQ(kopie.wert("PRAGMA user_version").toInt(), SCHEMA_VERSION);
}

TEST(Backup, NichtBeschreibbaresZielMeldetFehler) {
    TempOrdner tmp;
    auto conn = frische_db();
    kolmbar::test::datei_schreiben(tmp.pfad("datei"), "x");
    // A file where a folder must be.
    EXPECT_THROW(backup(*conn, tmp.pfad("datei/backup.db")), Fehler);
    // A folder where the file must be.
    EXPECT_THROW(backup(*conn, tmp.pfad()), Fehler);
}

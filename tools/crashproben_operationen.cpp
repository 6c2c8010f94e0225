// The operations of the crash trials and the state each starts from.

#include "crashproben.h"
#include "hilfen/synth_verein.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/briefe/serienbrief.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/camt/beispiel.h"
#include "kolmbar/camt/manuell.h"
#include "kolmbar/euer/euer.h"
#include "kolmbar/formate/export.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/mitglieder/beitritt.h"
#include "kolmbar/mitglieder/importer.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/vorabankuendigung.h"
#include "kolmbar/speicher/db.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/speicher/sicherung.h"
#include "kolmbar/spenden/bestaetigung.h"
#include "kolmbar/spenden/spenden.h"
#include "kolmbar/website/veranstaltungen.h"
#include "kolmbar/website/websiteexport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kolmbar::proben {

// Prepares and runs the operations of the trials. basis_anlegen fills a synthetic club,
// vorlage_vorbereiten brings a copy of that folder to the state one operation needs, and
// operation_ausfuehren then does the work on an open connection. These steps meet only in the
// trial folder, so the file names below vorbereitung() and ausgabe() and the operation names must
// agree between them. Dates, amounts and texts are fixed, which lets runs from one template be
// compared. A new entry in this table also needs a branch in operation_ausfuehren, and one in
// vorlage_vorbereiten if the base alone is not enough.
const std::vector<Operation> OPERATIONEN = {
    {"import", "Mitgliederliste importieren (CSV)", true},
    {"beitritt", "Beitrittsantraege importieren (JSON)", true},
    {"beitragslauf", "Beitragslauf", true},
    {"pain008", "pain.008 mit SEPA-Lauf", true},
    {"vorab", "Vorabankuendigungen", true},
    {"abgleich", "Kontoabgleich (camt.053)", true},
    {"manuell", "Manuelle Zuordnungen und ihr Loesen", false},
    {"kasse", "Kassenbuch: Buchungen und Stornos", false},
    {"spenden", "Spenden korrigieren und loeschen", false},
    {"einzel", "Zuwendungsbestaetigungen einzeln", false},
    {"sammel", "Sammelbestaetigungen des Jahres", false},
    {"storno", "Zuwendungsbestaetigungen stornieren", false},
    {"euer", "EUeR: Sphaeren der Kategorien, Auswertung", false},
    {"termine", "Termine und News", false},
    {"serienbrief", "Serienbrief (PDF, TXT, EML)", true},
    {"website", "Website-Export", true},
    {"backup", "Backup", true},
    {"verschluesselt", "Backup mit Passphrase", true},
    {"export", "Vollexport CSV und JSON", true},
    {"wiederherstellen", "Sicherung einspielen", true},
};

// Compares the names exactly, so case counts. The pointer leads into the constant table and stays
// valid while the program runs; an unknown name gives nullptr, which the caller has to check
// before using it.
const Operation* operation(const QString& name) {
    for (const Operation& op : OPERATIONEN)
        if (name == QLatin1String(op.name)) return &op;
    return nullptr;
}

namespace {

// The issue date of the confirmations is fixed instead of taken from the clock. The digest
// replaces only stamps that carry a time of day, so a bare date that changed overnight would show
// up as a difference in content.
const QString TAG = QStringLiteral("2026-12-10");
// Used for the backup made in the preparation and for the one the operation makes, so that both
// are sealed with the same parameters.
const Verschluesselung PROBEN_KOSTEN{.opslimit = 1, .memlimit = 8192, .blockgroesse = 4096};
// The website export's moment, fixed so that the measuring run and a trial write the same file.
const QDateTime WEBSITE_ZEIT(QDate(2026, 12, 10), QTime(12, 0));

// Takes the remainder digit by digit, because the 24 digits passed by iban() do not fit into a
// 64-bit integer. The remainder stays below 97, so the intermediate value is at most 96 * 10 + 9 =
// 969. The text may hold decimal digits only; other characters are not rejected and would distort
// the result.
int mod97(const QString& ziffern) {
    int rest = 0;
    for (QChar c : ziffern) rest = (rest * 10 + (c.unicode() - '0')) % 97;
    return rest;
}

// Builds a German IBAN with valid check digits from a fixed bank code and an account number of at
// most ten digits. For 700000 the account part is 0000700000, the remainder below is 9, the check
// digits are 98 - 9 = 89, and the result is DE89500105170000700000.
QString iban(long long konto) {
    const QString bban =
        QStringLiteral("50010517") + QString::number(konto).rightJustified(10, '0');
    // 131400 stands for the country code with empty check digits: D is 13, E is 14, then 00. The
    // remainder lies between 0 and 96, so the check digits lie between 2 and 98 and may need the
    // leading zero added in the next line.
    const int pruef = 98 - mod97(bban + QStringLiteral("131400"));
    return QStringLiteral("DE") + QString::number(pruef).rightJustified(2, '0') + bban;
}

// Collects the first column of the query into a list of its own. The callers loop over that list
// while they change the very rows the query filters on, so the selection must be complete before
// the first change.
std::vector<std::int64_t> ids(Verbindung& conn, const QString& sql) {
    std::vector<std::int64_t> liste;
    for (const Zeile& z : conn.alle(sql)) liste.push_back(z[0].toLongLong());
    return liste;
}

// Used by the export in the preparation and by the one in the operation, so both name the same
// files. Only the contents of the files change in between. The second document carries a title of
// its own, different from its file name.
std::vector<website::Dokument> website_dokumente(const QString& ordner) {
    const QString quelle = vorbereitung(ordner) + QStringLiteral("/dokumente");
    return {
        {.pfad = quelle + QStringLiteral("/Satzung.txt"), .kategorie = QStringLiteral("Verein")},
        {.pfad = quelle + QStringLiteral("/Beitragsordnung 2027.txt"),
         .titel = QStringLiteral("Beitragsordnung"),
         .stand = QStringLiteral("01.12.2026")}};
}

// Leaves behind a statement that is already booked, which the manual assignments build on. The
// order is fixed by the data: the dues run makes the claims, the direct debit collects them, the
// statement is generated from the database, and only then can it be matched. beispieldatei_buchen
// is set because the statement is a generated example.
void abgeglichen_vorbereiten(Verbindung& conn, const QString& ordner) {
    beitraege::beitragslauf(conn, {.jahr = JAHR});
    sepa::pain008_erzeugen(conn, vorbereitung(ordner) + QStringLiteral("/lastschrift.xml"));
    const QString auszug = vorbereitung(ordner) + QStringLiteral("/auszug.xml");
    camt::beispiel_camt053_erzeugen(conn, auszug);
    camt::abgleich(conn, auszug, {.beispieldatei_buchen = true});
}

}  // namespace

// The database, the output and the prepared inputs lie side by side in the trial folder. Copying
// the folder therefore takes a complete starting state along, and no path has to be stored
// anywhere else.
QString db_pfad(const QString& ordner) {
    return ordner + QStringLiteral("/verein.db");
}
QString ausgabe(const QString& ordner) {
    return ordner + QStringLiteral("/ausgabe");
}
// Kept apart from ausgabe() so that whatever looks at the output of an operation does not also
// find the files its template needed.
QString vorbereitung(const QString& ordner) {
    return ordner + QStringLiteral("/vorbereitung");
}

// Creates missing parent folders first, so callers may name a path in a subfolder that does not
// exist yet, such as dokumente. Existing content is cut off before writing; otherwise a shorter
// text would keep the tail of the longer one.
bool text_schreiben(const QString& pfad, const QString& text) {
    QDir().mkpath(QFileInfo(pfad).absolutePath());
    QFile f(pfad);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(text.toUtf8());
    return true;
}

// A file that cannot be opened and an empty file both read as empty text; a caller that has to
// tell them apart must check for the file itself.
QString text_lesen(const QString& pfad) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Builds the common start in three parts: the club with its members and master data, 60 donations
// and ten cash book entries. Random or clock values are not used for them here, which keeps the
// amounts and dates the same for every base.
void basis_anlegen(const QString& ordner, int mitglieder) {
    QDir().mkpath(ordner);
    auto conn = verbinden(db_pfad(ordner));
    test::synth_verein(*conn, mitglieder);
    // Changes the row with id 1 and nothing else; if that row were absent, the statement would
    // succeed without any effect.
    conn->ausfuehren(QStringLiteral(
        "UPDATE verein_stammdaten SET finanzamt = 'Murnfeld-Land', steuernummer = "
        "'12/345/67890', steuerzweck = 'der Jugendhilfe', freistellung_datum = '2024-06-30' "
        "WHERE id = 1"));
    wert_setzen(*conn, QStringLiteral("freistellung_veranlagungszeitraum"), QStringLiteral("2023"));
    // Ends the work on the master data before the loops. No commit follows them: buchen completes
    // each entry itself, as the kasse operation also relies on.
    conn->commit();
    // Three donations for each of 20 donors, dated the 15th of March, June and September, give the
    // yearly confirmations something to add up. The amounts are all different: donor 1 gives 2600,
    // 2601 and 2602 cents, together 7803, so a mixed-up or missing donation changes a sum.
    for (int spender = 0; spender < 20; ++spender)
        for (int k = 0; k < 3; ++k)
            spenden::spende_erfassen(
                *conn,
                {.datum = QStringLiteral("2026-%1-15").arg(3 + 3 * k, 2, 10, QLatin1Char('0')),
                 .betrag_cent = 2500 + 100 * spender + k,
                 .spender_name = QStringLiteral("Spender %1").arg(spender, 2, 10, QLatin1Char('0')),
                 .spender_adresse =
                     QStringLiteral("Lindenallee %1, 12345 Murnfeld").arg(spender + 1)});
    // Entries 0, 3, 6 and 9 are expenses, the other six income, so the book holds both directions
    // before an operation starts.
    for (int i = 0; i < 10; ++i)
        kasse::buchen(*conn, QStringLiteral("2026-11-%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                      QStringLiteral("Bestand %1").arg(i), 5000 + i,
                      i % 3 ? Richtung::einnahme : Richtung::ausgabe,
                      {.kategorie = QStringLiteral("Sonstiges")});
}

// Works in the folder of the copy, never in the base itself as long as the caller passes the copy.
// Operations without a branch here, such as kasse or einzel, start from the base content and get
// only the two folders. An unknown name is not reported here but by operation_ausfuehren.
void vorlage_vorbereiten(const QString& op, const QString& ordner, int mitglieder) {
    auto conn = verbinden(db_pfad(ordner));
    const QString vor = vorbereitung(ordner);
    const QString aus = ausgabe(ordner);
    QDir().mkpath(vor);
    QDir().mkpath(aus);
    if (op == QLatin1String("import")) {
        QString csv = QStringLiteral(
            "Vorname;Nachname;Strasse;PLZ;Ort;E-Mail;Eintritt;Beitragsklasse;IBAN;"
            "Kontoinhaber\r\n");
        // Half as many new members as the club has, rounded down: 300 members give 150 lines. With
        // fewer than two members the list holds only its header, and the operation then stops
        // because nothing was created.
        for (int i = 0; i < mitglieder / 2; ++i)
            csv += QStringLiteral(
                       "Neu%1;Importiert;Gartenweg %2;12345;Murnfeld;neu%1@example.org;"
                       "01.03.2026;Jahresbeitrag;%3;Neu%1 Importiert\r\n")
                       .arg(i)
                       .arg(i + 1)
                       .arg(iban(700000 + i));
        text_schreiben(vor + QStringLiteral("/liste.csv"), csv);
    } else if (op == QLatin1String("beitritt")) {
        QStringList antraege;
        // One application for every four members, rounded down, so a club with fewer than four
        // gets an empty list and the operation reports that nothing was created.
        for (int i = 0; i < mitglieder / 4; ++i)
            antraege << QStringLiteral(
                            "{\"vorname\": \"Antrag%1\", \"nachname\": \"Beitritt\", \"strasse\": "
                            "\"Am Markt %2\", \"plz\": \"12345\", \"ort\": \"Murnfeld\", "
                            "\"email\": \"antrag%1@example.org\", \"geburtsdatum\": "
                            "\"1990-05-%3\", \"beitragsklasse\": \"Jahresbeitrag\", "
                            "\"kontoinhaber\": \"Antrag%1 Beitritt\", \"iban\": \"%4\", "
                            "\"sepa_mandat\": \"ja\", \"sepa_datum\": \"2026-11-01\", "
                            "\"fotos_einwilligung\": true}")
                            .arg(i)
                            .arg(i + 1)
                            .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                            .arg(iban(800000 + i));
        // Joining the entries puts commas only between them; a comma after the last one would make
        // the JSON invalid.
        text_schreiben(vor + QStringLiteral("/antraege.json"),
                       QStringLiteral("{\"formular\": \"kolmbar.beitritt\", \"version\": 1, "
                                      "\"antraege\": [\n") +
                           antraege.join(QStringLiteral(",\n")) + QStringLiteral("\n]}\n"));
    } else if (op == QLatin1String("pain008") || op == QLatin1String("vorab")) {
        // Both operations work on claims, and the base does not create any itself; the dues run
        // has to be committed before they start.
        beitraege::beitragslauf(*conn, {.jahr = JAHR});
    } else if (op == QLatin1String("abgleich")) {
        // Stops one step short of abgeglichen_vorbereiten: the statement lies ready but is not
        // booked, because booking it is the operation under trial.
        beitraege::beitragslauf(*conn, {.jahr = JAHR});
        sepa::pain008_erzeugen(*conn, vor + QStringLiteral("/lastschrift.xml"));
        camt::beispiel_camt053_erzeugen(*conn, vor + QStringLiteral("/auszug.xml"));
    } else if (op == QLatin1String("manuell")) {
        abgeglichen_vorbereiten(*conn, ordner);
    } else if (op == QLatin1String("storno")) {
        // Issues ten confirmations for the operation to cancel. Their PDF files go below
        // vorbereitung(), since they belong to the starting state and not to the output.
        for (std::int64_t id : ids(*conn, QStringLiteral("SELECT id FROM spenden WHERE art = "
                                                         "'geld' ORDER BY id LIMIT 10")))
            spenden::einzelbestaetigung_erzeugen(
                *conn, id, vor + QStringLiteral("/bestaetigungen/einzel.pdf"), TAG);
    } else if (op == QLatin1String("website")) {
        website::termin_anlegen(*conn, QStringLiteral("2027-03-14"), QStringLiteral("19:00"),
                                QStringLiteral("Mitgliederversammlung"),
                                QStringLiteral("Vereinsheim"));
        website::news_anlegen(*conn, QStringLiteral("01.12.2026"), QStringLiteral("Verein"),
                              QStringLiteral("Neue Beitragsordnung"),
                              QStringLiteral("Ab 2027 gilt die neue Beitragsordnung."));
        // Must match the folder in website_dokumente(), which both exports read from.
        const QString dok = vor + QStringLiteral("/dokumente");
        text_schreiben(dok + QStringLiteral("/Satzung.txt"),
                       QStringLiteral("Satzung, Fassung 2019\n"));
        text_schreiben(dok + QStringLiteral("/Beitragsordnung 2027.txt"),
                       QStringLiteral("Beitragsordnung (Entwurf)\n"));
        // The last export stands in the folder; the new one must replace it whole.
        website::website_export(
            *conn, aus + QStringLiteral("/website"),
            {.dokumente = website_dokumente(ordner), .zeitpunkt = WEBSITE_ZEIT});
        // The documents change only after the first export, so old and new files can be told
        // apart. This text grows from 22 to 4400 bytes, and even a file cut short differs from
        // both versions.
        text_schreiben(dok + QStringLiteral("/Satzung.txt"),
                       QStringLiteral("Satzung, Fassung 2026\n").repeated(200));
        text_schreiben(
            dok + QStringLiteral("/Beitragsordnung 2027.txt"),
            QStringLiteral("Beitragsordnung, beschlossen am 28.11.2026\n").repeated(200));
        // A second event makes the exported pages differ as well, not only the documents.
        website::termin_anlegen(*conn, QStringLiteral("2027-05-01"), QStringLiteral("10:00"),
                                QStringLiteral("Maiwanderung"), QStringLiteral("Marktplatz"));
    } else if (op == QLatin1String("backup")) {
        // An older backup stands at the target: it may only be replaced by a complete one.
        backup(*conn, aus + QStringLiteral("/sicherung.db"));
        // Sets the database apart from the backup just made. Without this entry the old and the
        // new backup would have the same content, and nobody could tell which of them a killed run
        // left behind.
        kasse::buchen(*conn, QStringLiteral("2026-12-05"), QStringLiteral("Nach der Sicherung"),
                      777, Richtung::einnahme);
    } else if (op == QLatin1String("verschluesselt")) {
        backup_verschluesselt(*conn, aus + QStringLiteral("/sicherung.kolmbar-sicherung"),
                              PROBEN_PASSPHRASE, PROBEN_KOSTEN);
        // The same distinction for the encrypted backup: its decrypted content shows whether it
        // dates from before or after this entry.
        kasse::buchen(*conn, QStringLiteral("2026-12-05"), QStringLiteral("Nach der Sicherung"),
                      777, Richtung::einnahme);
    } else if (op == QLatin1String("export")) {
        // An older export stands in the folder: the new one must not mix with it.
        csv_export(*conn, aus + QStringLiteral("/export_csv"));
        json_export(*conn, aus + QStringLiteral("/export.json"));
        // Makes the new export differ from the old one in the CSV folder and in the JSON file
        // alike.
        kasse::buchen(*conn, QStringLiteral("2026-12-05"), QStringLiteral("Nach dem Export"), 777,
                      Richtung::einnahme);
    } else if (op == QLatin1String("wiederherstellen")) {
        // The backup to restore is older than the database: the restore changes the content.
        backup(*conn, vor + QStringLiteral("/sicherung.db"));
        // The dues run and five entries of 700 to 704 cents come after the backup, so a completed
        // restore has to make them disappear again.
        beitraege::beitragslauf(*conn, {.jahr = JAHR});
        for (int i = 0; i < 5; ++i)
            kasse::buchen(*conn, QStringLiteral("2026-12-0%1").arg(i + 1),
                          QStringLiteral("Nach der Sicherung %1").arg(i), 700 + i,
                          Richtung::einnahme);
    }
    // Covers whatever a branch has left uncommitted, before the connection is closed at the end of
    // the function.
    conn->commit();
}

// Picks the branch by name. Operations made of many small commits call `schritt` after each of
// them; those listed as one transaction never call it. Several branches throw when there was
// nothing to do, because a run without work would pass every comparison and prove nothing. Errors
// leave as exceptions, so the caller has to expect a series that stopped halfway with its earlier
// commits in place.
void operation_ausfuehren(const QString& op, Verbindung& conn, const QString& ordner,
                          const Schritt& schritt) {
    const QString aus = ausgabe(ordner);
    const QString vor = vorbereitung(ordner);
    if (op == QLatin1String("import")) {
        const auto b = importer::mitglieder_importieren(conn, vor + QStringLiteral("/liste.csv"));
        if (b.angelegt == 0) throw Fehler(QStringLiteral("Import hat nichts angelegt."));
    } else if (op == QLatin1String("beitritt")) {
        const auto b = beitritt::beitritt_importieren(conn, vor + QStringLiteral("/antraege.json"));
        if (b.angelegt == 0) throw Fehler(QStringLiteral("Beitritt hat nichts angelegt."));
    } else if (op == QLatin1String("beitragslauf")) {
        beitraege::beitragslauf(conn, {.jahr = JAHR});
    } else if (op == QLatin1String("pain008")) {
        sepa::pain008_erzeugen(conn, aus + QStringLiteral("/lastschrift.xml"));
    } else if (op == QLatin1String("vorab")) {
        vorabankuendigung::vorabankuendigungen_erzeugen(conn, aus + QStringLiteral("/vorab"));
    } else if (op == QLatin1String("abgleich")) {
        camt::abgleich(conn, vor + QStringLiteral("/auszug.xml"), {.beispieldatei_buchen = true});
    } else if (op == QLatin1String("manuell")) {
        // Credits on claims the statement left open, then some of the run's own payments and
        // of these taken back.
        const auto offen = conn.alle(QStringLiteral(
            "SELECT s.id, s.betrag_cent - COALESCE((SELECT SUM(z.betrag_cent) FROM zahlungen z "
            "WHERE z.sollstellung_id = s.id), 0) FROM sollstellungen s WHERE s.status <> "
            "'bezahlt' ORDER BY s.id LIMIT 12"));
        // Without an open claim the loop below would do nothing, and the operation would only test
        // the taking back.
        if (offen.empty()) throw Fehler(QStringLiteral("Keine offene Sollstellung."));
        // Every third credit pays half of the remainder and leaves its claim open, the others pay
        // all of it. Of 12000 cents, number 0 pays 6000 and number 1 the full 12000. For a
        // remainder of one cent the half is 0, which max raises to 1. The day runs from 1 to 9 and
        // starts over, since the date text has room for one digit only.
        for (size_t i = 0; i < offen.size(); ++i) {
            const Cent rest = offen[i][1].toLongLong();
            camt::manuell_zuordnen(conn,
                                   {.betrag_cent = i % 3 == 0 ? std::max<Cent>(1, rest / 2) : rest,
                                    .datum = QStringLiteral("2026-12-0%1").arg(1 + i % 9),
                                    .verwendungszweck = QStringLiteral("Beitrag Probe %1").arg(i),
                                    .gegenpartei = QStringLiteral("Zahler %1").arg(i),
                                    .fingerprint = QStringLiteral("probe-manuell-%1").arg(i)},
                                   offen[i][0].toLongLong(), QStringLiteral("Probe"));
            schritt();
        }
        // Fetched once after the credits, so these can be among the payments taken back. The loop
        // takes every second entry below index 24, at most twelve, and leaves its neighbours
        // assigned.
        const auto loesbar = camt::loesbare_zahlungen(conn, 500);
        for (size_t i = 0; i < loesbar.size() && i < 24; i += 2) {
            camt::zuordnung_loesen(conn, loesbar[i].zahlung_id, QStringLiteral("Probe"));
            schritt();
        }
    } else if (op == QLatin1String("kasse")) {
        // 40 entries, of which the 20 with an odd index are reversed at once, give 60 steps. The
        // number returned by buchen is needed for the reversal, so the two cannot be separated.
        for (int i = 0; i < 40; ++i) {
            const auto nr = kasse::buchen(
                conn, QStringLiteral("2026-12-01"), QStringLiteral("Probebuchung %1").arg(i),
                1000 + i, Richtung::einnahme, {.kategorie = QStringLiteral("Sonstiges")});
            schritt();
            if (i % 2 == 1) {
                kasse::stornieren(conn, nr, QStringLiteral("2026-12-02"));
                schritt();
            }
        }
    } else if (op == QLatin1String("spenden")) {
        // The list is read once before the first change; deleting a donation therefore does not
        // shift the index of the following ones.
        const auto liste = spenden::spenden_liste(conn, {.nur_unbestaetigte = true});
        for (size_t i = 0; i < liste.size() && i < 16; ++i) {
            // Even positions are corrected, odd ones deleted. The correction starts from a copy of
            // the stored data so that the fields not named here keep their values. With i from 0
            // to 14 the days run from 10 to 24 and stay valid in October.
            if (i % 2 == 0) {
                spenden::SpendeDaten d = liste[i].daten;
                d.betrag_cent += 150;
                d.datum = QStringLiteral("2026-10-%1").arg(10 + int(i));
                spenden::spende_aendern(conn, liste[i].id, d);
            } else {
                spenden::spende_loeschen(conn, liste[i].id, QStringLiteral("Doppelt erfasst"));
            }
            schritt();
        }
    } else if (op == QLatin1String("einzel")) {
        // Takes up to 24 money donations that have no confirmation yet. The ids are fixed
        // beforehand, because each confirmation issued removes its donation from this selection.
        for (std::int64_t id :
             ids(conn, QStringLiteral("SELECT id FROM spenden WHERE bestaetigung_id IS NULL AND "
                                      "art = 'geld' ORDER BY id LIMIT 24"))) {
            spenden::einzelbestaetigung_erzeugen(
                conn, id, aus + QStringLiteral("/bestaetigungen/einzel.pdf"), TAG);
            schritt();
        }
    } else if (op == QLatin1String("sammel")) {
        // The run makes its own commits and reports them through the callback, whose two numbers
        // are not needed here. The answer is the same each time, so the callback does not steer
        // the run.
        const auto lauf = spenden::jahres_sammelbestaetigungen(
            conn, JAHR, aus + QStringLiteral("/sammel"), TAG, [&](long long, long long) {
                schritt();
                return true;
            });
        // The run collects errors in its result instead of throwing them; without this line a
        // partly failed run would count as complete.
        if (!lauf.fehler.isEmpty()) throw Fehler(lauf.fehler.join(QStringLiteral("; ")));
    } else if (op == QLatin1String("storno")) {
        // Finds the confirmations the preparation issued. Those already cancelled are passed over,
        // so none is cancelled twice.
        for (std::int64_t id : ids(conn, QStringLiteral("SELECT id FROM zuwendungsbestaetigungen "
                                                        "WHERE storniert = 0 ORDER BY id"))) {
            spenden::bestaetigung_stornieren(conn, id);
            schritt();
        }
    } else if (op == QLatin1String("euer")) {
        // Sonstiges appears twice, and the order counts: the later entry decides, so the category
        // ends as ideell and an earlier assignment is overwritten within the series.
        const std::pair<const char*, const char*> zuordnung[] = {
            {"Material", "zweckbetrieb"},
            {"Sonstiges", "vermoegensverwaltung"},
            {"Fest/Veranstaltung", "wirtschaftlich"},
            {"Sonstiges", "ideell"}};
        for (const auto& [kategorie, sphaere] : zuordnung) {
            euer::kategorie_sphaere_setzen(conn, QString::fromUtf8(kategorie),
                                           QString::fromUtf8(sphaere));
            schritt();
        }
        wert_setzen(conn, QStringLiteral("euer_standard_sphaere"), QStringLiteral("zweckbetrieb"));
        schritt();
        // Comes after the assignments and the default, so that the evaluation works with the
        // values set above.
        euer::euer_erstellen(conn, JAHR);
        schritt();
    } else if (op == QLatin1String("termine")) {
        // The ids are kept because the changes below address entries made in this run. Eight
        // creations and four changes give twelve steps, and each change hits a different entry:
        // events 0 and 1, news 2 and 3.
        std::vector<std::int64_t> termine, news;
        for (int i = 0; i < 4; ++i) {
            termine.push_back(website::termin_anlegen(
                conn, QStringLiteral("2027-0%1-1%1").arg(i + 1), QStringLiteral("19:30"),
                QStringLiteral("Training %1").arg(i), QStringLiteral("Halle"),
                i % 2 ? std::optional<QString>(QStringLiteral("Bitte Hallenschuhe"))
                      : std::nullopt));
            schritt();
            news.push_back(website::news_anlegen(
                conn, QStringLiteral("0%1.12.2026").arg(i + 1), QStringLiteral("Verein"),
                QStringLiteral("Meldung %1").arg(i), QStringLiteral("Text der Meldung %1").arg(i)));
            schritt();
        }
        website::termin_aendern(conn, termine[0],
                                {{QStringLiteral("titel"), QStringLiteral("Training (verlegt)")},
                                 {QStringLiteral("hinweis"), std::nullopt}});
        schritt();
        website::termin_loeschen(conn, termine[1]);
        schritt();
        website::news_aendern(conn, news[2], {{QStringLiteral("text"), QStringLiteral("Neu")}});
        schritt();
        website::news_loeschen(conn, news[3]);
        schritt();
    } else if (op == QLatin1String("serienbrief")) {
        auto empfaenger = serienbrief::empfaenger_filtern(conn);
        // Only shortens the list. Without the check, resize would fill a shorter one up to 40 with
        // empty recipients.
        if (empfaenger.size() > 40) empfaenger.resize(40);
        const auto e = serienbrief::serienbrief_erzeugen(
            conn, empfaenger, QStringLiteral("Einladung zur Versammlung"),
            QStringLiteral("Hallo {vorname} {nachname},\n\nwir laden Sie zur "
                           "Mitgliederversammlung ein.\n\nDer Vorstand"),
            aus + QStringLiteral("/serienbrief"),
            {.formate = {QStringLiteral("pdf"), QStringLiteral("txt"), QStringLiteral("eml")}});
        if (e.anzahl == 0) throw Fehler(QStringLiteral("Serienbrief hat niemanden erreicht."));
    } else if (op == QLatin1String("website")) {
        // Same target folder and same moment as the export in the preparation; what differs is the
        // content of the documents and the additional event.
        website::website_export(
            conn, aus + QStringLiteral("/website"),
            {.dokumente = website_dokumente(ordner), .zeitpunkt = WEBSITE_ZEIT});
    } else if (op == QLatin1String("backup")) {
        // Writes to the path where the preparation put the older backup; another name would leave
        // the replacement untested.
        backup(conn, aus + QStringLiteral("/sicherung.db"));
    } else if (op == QLatin1String("verschluesselt")) {
        backup_verschluesselt(conn, aus + QStringLiteral("/sicherung.kolmbar-sicherung"),
                              PROBEN_PASSPHRASE, PROBEN_KOSTEN);
    } else if (op == QLatin1String("export")) {
        // Two outputs one after the other, so a kill in between can leave a new CSV folder beside
        // the old JSON file.
        csv_export(conn, aus + QStringLiteral("/export_csv"));
        json_export(conn, aus + QStringLiteral("/export.json"));
    } else if (op == QLatin1String("wiederherstellen")) {
        // The restore takes the result of the check, not the path, so the check has to come first.
        // The local variable keeps that result alive until the restore is finished.
        const auto sicherung =
            kasse::sicherung_pruefen(conn, vor + QStringLiteral("/sicherung.db"));
        sicherung_einspielen(conn, *sicherung);
    } else {
        // Reached when a name is in the table but has no branch here, or was mistyped; silently
        // doing nothing would look like a successful run.
        throw Fehler(QStringLiteral("Unbekannte Operation '%1'.").arg(op));
    }
}

}  // namespace kolmbar::proben

/*
 * Builds the ZIP archive for the cash auditors: journal PDF, CSV of the bookings, chain head as
 * text, a checking script and a read-me. kassenpruefung_exportieren drives the work: it reads the
 * chain head and the broken links first, renders each archive member in memory, writes them into a
 * draft and only then puts the draft in place of the target. One Kettenkopf feeds both the head
 * file and the read-me, so the two name the same hash. Errors travel as exceptions, and one thrown
 * before the last steps keeps the draft from replacing the target.
 */
#include "kolmbar/kasse/kassenpruefung.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/formate/csv.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/kasse/pdf_kasse.h"
#include "kolmbar/speicher/dateiablage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>
#include <utility>

namespace kolmbar::kasse {

namespace {

// Both joins are LEFT so that bookings without a category or without a reversed booking stay in
// the result. pruefung_csv_zeilen needs the order by belegnr for its running balance and reads the
// joined columns by their aliases.
const QString ROH_SQL = QStringLiteral(
    "SELECT k.belegnr, k.datum, k.buchungstext, k.betrag_cent, k.richtung, k.konto, "
    "k.kategorie_id, k.ust_satz_prozent, k.storno_von_id, k.hash_vorgaenger, "
    "c.name AS kategorie_name, o.belegnr AS storno_belegnr "
    "FROM kassenbuch k LEFT JOIN kassen_kategorien c ON c.id = k.kategorie_id "
    "LEFT JOIN kassenbuch o ON o.id = k.storno_von_id ORDER BY k.belegnr");

// German decimal comma without grouping, as spreadsheets read it.
QString komma_betrag(Cent cent) {
    return betrag_str(cent).replace(QLatin1Char('.'), QLatin1Char(','));
}

// One arg call fills all markers in a single pass, so %4 is replaced at each of its three places.
QString liesmich(const Kettenkopf& kopf) {
    return QStringLiteral(
               "Kassenpruefung - Unterlagen aus Kolmbar\r\n"
               "\r\n"
               "%1  Kassenbuch aller Konten; auf der letzten Seite der Kettenkopf.\r\n"
               "%2  alle Buchungen: die Spalten belegnr bis hash_vorgaenger genau so, wie\r\n"
               "    die Hash-Kette sie liest; dahinter lesbare Spalten.\r\n"
               "%3  der Kettenkopf: letzte Buchung und ihr Hash.\r\n"
               "%4  rechnet die Kette aus der CSV-Datei nach (Python 3, nur\r\n"
               "    Standardbibliothek):  python3 %4\r\n"
               "\r\n"
               "Das Skript nennt jede geaenderte, entfernte oder eingefuegte Buchung mit\r\n"
               "Belegnummer und Zeile und bestaetigt den Kettenkopf. Den Hash des Kettenkopfs\r\n"
               "(%5)\r\n"
               "bitte im Pruefbericht festhalten. Bei der naechsten Pruefung bestaetigt\r\n"
               "    python3 %4 --kopf <HASH>\r\n"
               "dass er noch in der Kette steht, bis zu ihm also nichts veraendert wurde.\r\n")
        .arg(PRUEFUNG_PDF, PRUEFUNG_CSV, PRUEFUNG_KOPF, PRUEFUNG_SKRIPT, kopf.hash);
}

QByteArray skript() {
    // A path beginning with ":/" names a Qt resource built into the program, so the script does
    // not depend on a file installed beside it.
    QFile datei(QStringLiteral(":/resources/kassenpruefung.py"));
    if (!datei.open(QIODevice::ReadOnly))
        throw DateiFehler(QStringLiteral("Das Pruefskript fehlt im Programm."));
    return datei.readAll();
}

// Deleter for the archive handle: zip_discard frees it without writing the pending changes, which
// is what a throw in the middle of zip_schreiben needs.
struct ZipVerwerfen {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Writes `dateien` (name, content) into a new ZIP at `pfad`; the contents must stay alive until
// this returns.
void zip_schreiben(const QString& pfad,
                   const std::vector<std::pair<QString, QByteArray>>& dateien) {
    const auto fehler = [&](const QString& grund) {
        return DateiFehler(
            QStringLiteral("Die Datei '%1' kann nicht geschrieben werden: %2").arg(pfad, grund));
    };
    int code = 0;
    std::unique_ptr<zip_t, ZipVerwerfen> zip(
        zip_open(QFile::encodeName(pfad).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!zip) {
        // Without a handle there is no archive to ask for its error, so the text is made from the
        // code alone. It is copied into a QString before zip_error_fini releases the structure it
        // belongs to.
        zip_error_t info;
        zip_error_init_with_code(&info, code);
        const QString grund = QString::fromUtf8(zip_error_strerror(&info));
        zip_error_fini(&info);
        throw fehler(grund);
    }
    for (const auto& [name, inhalt] : dateien) {
        // The final 0 tells libzip not to free the buffer. It keeps only the pointer and reads the
        // bytes in zip_close, not here.
        zip_source_t* quelle =
            zip_source_buffer(zip.get(), inhalt.constData(), zip_uint64_t(inhalt.size()), 0);
        const zip_int64_t index =
            quelle ? zip_file_add(zip.get(), name.toUtf8().constData(), quelle, ZIP_FL_ENC_UTF_8)
                   : -1;
        // A source that could not be created and an entry that could not be added both end here.
        // After a successful add the archive owns the source; after a failed one it must be freed
        // by hand.
        if (index < 0) {
            if (quelle) zip_source_free(quelle);
            throw fehler(QString::fromUtf8(zip_strerror(zip.get())));
        }
        // The script can be run as it is after unpacking.
        if (name.endsWith(QLatin1String(".py")))
            zip_file_set_external_attributes(zip.get(), zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(0100755) << 16);
    }
    // The file is written here. On success zip_close has freed the handle, so release must follow
    // or the deleter would free it a second time; on failure the handle stays valid, supplies the
    // error text and is then discarded.
    if (zip_close(zip.get()) != 0) throw fehler(QString::fromUtf8(zip_strerror(zip.get())));
    zip.release();
}

}  // namespace

Kettenkopf kettenkopf(Verbindung& conn) {
    Kettenkopf kopf{
        .buchungen = conn.wert(QStringLiteral("SELECT COUNT(*) FROM kassenbuch")).toLongLong(),
        .hash = letzter_hash(conn)};
    if (auto letzte =
            conn.eine(QStringLiteral("SELECT ") + hash_spalten().join(QStringLiteral(", ")) +
                      QStringLiteral(" FROM kassenbuch ORDER BY belegnr DESC LIMIT 1"))) {
        // Positions 0 and 1 rely on hash_spalten starting with the receipt number and the date.
        // For an empty book the query yields no row and both texts stay empty.
        const QStringList texte = detail::hash_texte(*letzte);
        kopf.belegnr = texte[0];
        kopf.datum = texte[1];
    }
    return kopf;
}

std::vector<QStringList> pruefung_csv_zeilen(Verbindung& conn) {
    std::vector<QStringList> zeilen;
    // The order of these titles must match the order in which the values are appended to each
    // record below.
    zeilen.push_back(hash_spalten() +
                     QStringList{QStringLiteral("zeilen_hash"), QStringLiteral("Datum"),
                                 QStringLiteral("Einnahme EUR"), QStringLiteral("Ausgabe EUR"),
                                 QStringLiteral("Kategorie"), QStringLiteral("Storno zu Beleg"),
                                 QStringLiteral("Saldo EUR")});
    // Running balance in cents over all accounts together, as the query has no account filter: an
    // income of 5000 followed by an expense of 1200 gives 5000, then 3800.
    Cent saldo = 0;
    for (const Zeile& z : conn.alle(ROH_SQL)) {
        const Cent betrag = z[QStringLiteral("betrag_cent")].toLongLong();
        const bool einnahme = z[QStringLiteral("richtung")].toString() == QLatin1String("einnahme");
        saldo += einnahme ? betrag : -betrag;
        const QVariant& storno = z[QStringLiteral("storno_belegnr")];
        // The hashed texts stay exactly as the hash reads them, also where a spreadsheet would
        // take them for a formula; the readable columns are defused.
        zeilen.push_back(
            detail::hash_texte(z) +
            QStringList{
                detail::zeilen_hash(z),
                de_datum(z[QStringLiteral("datum")].toString()),
                einnahme ? komma_betrag(betrag) : QString(),
                einnahme ? QString() : komma_betrag(betrag),
                csv::formel_entschaerfen(z[QStringLiteral("kategorie_name")].toString()),
                storno.isNull() ? QString() : storno.toString(),
                komma_betrag(saldo),
            });
    }
    return zeilen;
}

QString kettenkopf_text(const Kettenkopf& kopf) {
    return QStringLiteral(
               "# Kettenkopf des Kassenbuchs: die letzte Buchung und ihr Hash\r\n"
               "buchungen=%1\r\nbelegnr=%2\r\ndatum=%3\r\nhash=%4\r\nstartwert=%5\r\n")
        .arg(QString::number(kopf.buchungen), kopf.belegnr, kopf.datum, kopf.hash,
             ketten_startwert());
}

KassenpruefungExport kassenpruefung_exportieren(Verbindung& conn, const QString& ziel) {
    ziel_pruefen(ziel);
    const QFileInfo info(ziel);
    if (info.isDir())
        throw DateiFehler(QStringLiteral("'%1' ist ein Ordner, keine ZIP-Datei.").arg(ziel));
    if (!QDir().mkpath(info.absolutePath()))
        throw DateiFehler(
            QStringLiteral("Ordner '%1' kann nicht angelegt werden.").arg(info.absolutePath()));

    // Breaks are reported in the result and do not stop the export.
    KassenpruefungExport ergebnis{
        .datei = ziel, .kopf = kettenkopf(conn), .brueche = kette_pruefen(conn)};
    QString csv_text;
    for (const QStringList& zeile : pruefung_csv_zeilen(conn))
        csv_text += csv::zeile_kodieren(zeile);
    // Only the last suffix is dropped: "kasse.2020.zip" unpacks into the folder "kasse.2020".
    const QString ordner = info.completeBaseName() + QLatin1Char('/');
    // This vector owns the contents that zip_schreiben passes on by pointer, so it has to outlive
    // that call. The three bytes before the CSV are the UTF-8 byte order mark, by which
    // spreadsheets recognise the encoding.
    const std::vector<std::pair<QString, QByteArray>> dateien = {
        {ordner + PRUEFUNG_PDF, pdf::kassenbuch_pdf_daten(conn)},
        {ordner + PRUEFUNG_CSV, QByteArray("\xEF\xBB\xBF") + csv_text.toUtf8()},
        {ordner + PRUEFUNG_KOPF, kettenkopf_text(ergebnis.kopf).toUtf8()},
        {ordner + PRUEFUNG_SKRIPT, skript()},
        {ordner + PRUEFUNG_LIESMICH, liesmich(ergebnis.kopf).toUtf8()},
    };

    Entwuerfe entwuerfe;
    const QString entwurf = entwuerfe.fuer(ziel);
    QFile::remove(entwurf);
    zip_schreiben(entwurf, dateien);
    entwuerfe_sichern(info.absolutePath(), {entwurf});
    datei_einsetzen(entwurf, ziel);
    // Reached only when writing, securing and putting in place have all returned without throwing.
    entwuerfe.behalten();
    return ergebnis;
}

}  // namespace kolmbar::kasse

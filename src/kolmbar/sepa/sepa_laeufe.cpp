#include "kolmbar/sepa/sepa_laeufe.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/speicher/audit_details.h"

#include <algorithm>

namespace kolmbar::sepa {

namespace {

// Column order that lauf_aus reads by position; ?1 restricts to one run when not null.
const QString LAUF_SQL = QStringLiteral(
    "SELECT l.id, l.erstellt_am, l.ausfuehrung_am, l.anzahl, l.summe_cent, l.datei_pfad, "
    "l.msg_id, l.status, (SELECT COUNT(*) FROM sepa_transaktionen t "
    "WHERE t.sepa_lauf_id = l.id AND t.status = 'offen') "
    "FROM sepa_laeufe l WHERE ?1 IS NULL OR l.id = ?1 ORDER BY l.id DESC");

Lauf lauf_aus(const Zeilenleser& z) {
    return {.id = z.zahl(0),
            .erstellt_am = z.text(1),
            .ausfuehrung_am = z.text(2),
            .anzahl = int(z.zahl(3)),
            .summe_cent = z.zahl(4),
            .datei_pfad = z.opt_text(5),
            .msg_id = z.opt_text(6),
            .status = aus_text<LaufStatus>(z.text(7)),
            .offen = int(z.zahl(8))};
}

Lauf lauf_lesen(Verbindung& conn, std::int64_t lauf_id) {
    std::optional<Lauf> lauf;
    conn.fuer_jede(LAUF_SQL, {lauf_id}, [&lauf](const Zeilenleser& z) { lauf = lauf_aus(z); });
    if (!lauf) throw SepaFehler(QStringLiteral("SEPA-Lauf %1 nicht gefunden.").arg(lauf_id));
    return *lauf;
}

}  // namespace

int lauf_verbuchen(Verbindung& conn, std::int64_t lauf_id) {
    const Lauf lauf = lauf_lesen(conn, lauf_id);
    if (lauf.status == LaufStatus::verbucht)
        throw SepaFehler(QStringLiteral("SEPA-Lauf %1 wurde bereits verbucht.").arg(lauf_id));
    if (lauf.status == LaufStatus::storniert)
        throw SepaFehler(
            QStringLiteral("SEPA-Lauf %1 ist storniert und kann nicht verbucht werden.")
                .arg(lauf_id));

    Transaktion t(conn);
    const QString& datum = lauf.ausfuehrung_am;
    const QString zweck = QStringLiteral("SEPA-Lauf ") + lauf.msg_id.value_or(QString());
    int zahlungen = 0;
    // Transactions the reconciliation already settled stay as they are, so no credit is booked
    // twice.
    for (const Zeile& t :
         conn.alle(QStringLiteral("SELECT id, sollstellung_id, betrag_cent FROM sepa_transaktionen "
                                  "WHERE sepa_lauf_id = ? AND status = 'offen' ORDER BY id"),
                   {lauf_id})) {
        const std::int64_t soll = t[1].toLongLong();
        const Cent rest =
            conn.wert(QStringLiteral("SELECT s.betrag_cent - COALESCE((SELECT SUM(z.betrag_cent) "
                                     "FROM zahlungen z WHERE z.sollstellung_id = s.id), 0) "
                                     "FROM sollstellungen s WHERE s.id = ?"),
                      {soll})
                .toLongLong();
        const Cent betrag = std::min<Cent>(t[2].toLongLong(), rest);
        if (betrag > 0) {
            beitraege::zahlung_erfassen(conn, soll, betrag, datum,
                                        {.weg = Zahlungsweg::lastschrift,
                                         .sepa_lauf_id = lauf_id,
                                         .verwendungszweck = zweck});
            ++zahlungen;
        }
        conn.ausfuehren(
            QStringLiteral("UPDATE sepa_transaktionen SET status = 'bezahlt' WHERE id = ?"),
            {t[0]});
    }
    conn.ausfuehren(QStringLiteral("UPDATE sepa_laeufe SET status = 'verbucht' WHERE id = ?"),
                    {lauf_id});
    audit(conn, QStringLiteral("sepa_lauf_verbucht"),
          {.tabelle = QStringLiteral("sepa_laeufe"),
           .datensatz_id = lauf_id,
           .details = audit_details({{"zahlungen", zahlungen}})});
    t.commit();
    return zahlungen;
}

int lauf_stornieren(Verbindung& conn, std::int64_t lauf_id, const QString& grund) {
    const Lauf lauf = lauf_lesen(conn, lauf_id);
    if (lauf.status != LaufStatus::erzeugt && lauf.status != LaufStatus::eingereicht)
        throw SepaFehler(
            QStringLiteral(
                "SEPA-Lauf %1 hat Status '%2' - nur erzeugte Laeufe koennen storniert werden.")
                .arg(lauf_id)
                .arg(als_text(lauf.status)));
    const int erkannt = conn.wert(QStringLiteral("SELECT COUNT(*) FROM sepa_transaktionen "
                                                 "WHERE sepa_lauf_id = ? AND status <> 'offen'"),
                                  {lauf_id})
                            .toInt();
    if (erkannt > 0)
        throw SepaFehler(
            QStringLiteral(
                "SEPA-Lauf %1: %2 Transaktion(en) wurden bereits per Kontoabgleich erkannt - "
                "Storno nicht moeglich.")
                .arg(lauf_id)
                .arg(erkannt));

    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("UPDATE sepa_laeufe SET status = 'storniert' WHERE id = ?"),
                    {lauf_id});
    const int anzahl =
        conn.wert(QStringLiteral("SELECT COUNT(*) FROM sepa_transaktionen WHERE sepa_lauf_id = ?"),
                  {lauf_id})
            .toInt();
    // Sequence type and last use follow from the runs still live, never from the order of the
    // reversals. The export writes its own date as last use, which is the date part of the run's
    // erstellt_am. Without a live run a mandate goes back to what its first run found: a first
    // collection is FRST again and unused; a mandate that came in already recurring stays RCUR
    // with the last use its exports gave it.
    const auto mandate = conn.alle(
        QStringLiteral(
            "SELECT r.ref, (SELECT MAX(substr(l.erstellt_am, 1, 10)) FROM sepa_transaktionen u "
            "JOIN sepa_laeufe l ON l.id = u.sepa_lauf_id "
            "WHERE u.mandatsreferenz = r.ref AND l.status <> 'storniert'), "
            "(SELECT u.sequenz FROM sepa_transaktionen u WHERE u.mandatsreferenz = r.ref "
            "AND u.sequenz IS NOT NULL ORDER BY u.id LIMIT 1), "
            "(SELECT MAX(substr(l.erstellt_am, 1, 10)) FROM sepa_transaktionen u "
            "JOIN sepa_laeufe l ON l.id = u.sepa_lauf_id WHERE u.mandatsreferenz = r.ref) "
            "FROM (SELECT DISTINCT mandatsreferenz AS ref FROM sepa_transaktionen "
            "WHERE sepa_lauf_id = ? AND sequenz IS NOT NULL) r"),
        {lauf_id});
    const QString jetzt = jetzt_zeitstempel();
    for (const Zeile& m : mandate) {
        const bool live = !m[1].isNull();
        const bool erstlastschrift = !live && m[2].toString() == QStringLiteral("FRST");
        const Wert sequenz = erstlastschrift ? "FRST" : "RCUR";
        const Wert nutzung = erstlastschrift ? Wert() : live ? Wert(m[1]) : Wert(m[3]);
        conn.ausfuehren(QStringLiteral("UPDATE sepa_mandate SET sequenz = ?1, letzte_nutzung = ?2, "
                                       "geaendert_am = ?3 WHERE mandatsreferenz = ?4 "
                                       "AND (sequenz IS NOT ?1 OR letzte_nutzung IS NOT ?2)"),
                        {sequenz, nutzung, jetzt, m[0]});
    }
    // 80 characters, not UTF-16 units, so no surrogate pair is split.
    const QList<uint> zeichen = grund.toUcs4();
    const QString kurz = QString::fromUcs4(reinterpret_cast<const char32_t*>(zeichen.constData()),
                                           std::min<qsizetype>(zeichen.size(), 80));
    audit(conn, QStringLiteral("sepa_lauf_storniert"),
          {.tabelle = QStringLiteral("sepa_laeufe"),
           .datensatz_id = lauf_id,
           .details = audit_details({{"transaktionen", anzahl}, {"grund", json_text(kurz)}})});
    t.commit();
    return anzahl;
}

std::vector<Lauf> laeufe_auflisten(Verbindung& conn) {
    std::vector<Lauf> laeufe;
    conn.fuer_jede(LAUF_SQL, {std::nullopt},
                   [&laeufe](const Zeilenleser& z) { laeufe.push_back(lauf_aus(z)); });
    return laeufe;
}

}  // namespace kolmbar::sepa

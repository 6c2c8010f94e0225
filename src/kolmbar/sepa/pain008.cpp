/*
 * Turns open membership claims into a SEPA direct debit file (pain.008) and records the collection
 * run in the database. Export and preview both start with planen(), which picks the collectable
 * items, sorts them into a FRST and an RCUR block and gathers refusals, skips and warnings, so
 * both decide by the same rules. The export then builds the XML tree from the blocks, validates it
 * if asked and writes it to a draft file. After that, one transaction stores the run, its debits,
 * the used mandates and the pending file name. XML and database rows are tied together by order:
 * the end-to-end ids are collected while the tree is built and read back in the same sequence of
 * blocks and items.
 */
#include "kolmbar/sepa/pain008.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/xml.h"
#include "kolmbar/sepa/sepa_regeln.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/speicher/vorgaben.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace kolmbar::sepa {

namespace {

// Takes its text by value, so the caller's string stays as it is. "de12 3456" becomes "DE123456";
// only the plain space is removed, not tabs or other separators.
QString kompakt(QString text) {
    return text.remove(QLatin1Char(' ')).toUpper();
}

QString leer_wenn_null(const std::optional<QString>& text) {
    return text.value_or(QString());
}

// A financial institution block: the BIC in the version's element, or NOTPROVIDED without one.
void institut(xml::Element agent, const std::optional<QString>& bic, const char* bic_element) {
    xml::Element fin = agent.kind("FinInstnId");
    // Compacted before the test, so a BIC that is missing, empty or only spaces ends up as
    // NOTPROVIDED.
    QString code = kompakt(leer_wenn_null(bic));
    if (!code.isEmpty())
        fin.kind(bic_element, code);
    else
        fin.kind("Othr").kind("Id", QStringLiteral("NOTPROVIDED"));
}

// One PmtInf of the file. The items are borrowed pointers, not copies, and `summe` must stay the
// sum of their rest_cent, because it is written as the block's control sum without being added up
// again.
struct Block {
    Sequenz sequenz;
    QString datum;
    std::vector<const Einzugsposten*> posten;
    Cent summe = 0;
};

// Only the BIC is optional: the other three are required by verein_lesen(), while institut() can
// write an agent without a BIC.
struct Verein {
    QString name, glaeubiger_id, iban;
    std::optional<QString> bic;
};

Verein verein_lesen(Verbindung& conn) {
    auto st = stammdaten_lesen(conn);
    if (!st)
        throw SepaFehler(QStringLiteral("Vereins-Stammdaten fehlen (Einstellungen ausfuellen)."));
    // A field holding only blanks counts as missing. The check stops at the first such field, so
    // the message names one field at a time.
    for (const char* feld : {"name", "glaeubiger_id", "iban"})
        if (st->text(QString::fromLatin1(feld)).trimmed().isEmpty())
            throw SepaFehler(
                QStringLiteral("SEPA-Export nicht moeglich: '%1' fehlt in den Vereins-Stammdaten.")
                    .arg(QString::fromLatin1(feld)));
    // Trimming served only the test above. The values leave here as stored and are cleaned when
    // dokument_bauen() writes them.
    return {st->text(QStringLiteral("name")), st->text(QStringLiteral("glaeubiger_id")),
            st->text(QStringLiteral("iban")), st->opt_text(QStringLiteral("bic"))};
}

// `anzahl` and `summe` go into the header unchecked, so they must be the totals of `bloecke`. One
// id per debit is appended to `e2e_ids`, in the order in which the debits are written.
xml::Dokument dokument_bauen(const Verein& verein, const PainVersion& version,
                             const QString& msg_id, const std::vector<Block>& bloecke, int anzahl,
                             Cent summe, std::vector<QString>& e2e_ids) {
    xml::Dokument doc(
        QStringLiteral("Document"), version.namespace_uri,
        {{QStringLiteral("xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance")}});
    xml::Element initn = doc.wurzel().kind("CstmrDrctDbtInitn");
    const QString verein_name = text_bereinigen(verein.name, 70);
    // institut() wants a plain char pointer. constData() points into this array, so it has to live
    // until the last block is written.
    const QByteArray bic_element = version.bic_element.toUtf8();

    xml::Element kopf = initn.kind("GrpHdr");
    kopf.kind("MsgId", msg_id);
    // Local time, written without a zone offset.
    kopf.kind("CreDtTm",
              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    kopf.kind("NbOfTxs", QString::number(anzahl));
    kopf.kind("CtrlSum", betrag_str(summe));
    kopf.kind("InitgPty").kind("Nm", verein_name);

    // Shared by both blocks, so that an end-to-end id is unique in the whole file and not just
    // within its PmtInf.
    QSet<QString> benutzt;
    benutzt.reserve(anzahl);
    // Sequence type and collection date are stated at PmtInf level and hold for all debits below
    // it. That is why FRST and RCUR items cannot share a block.
    for (const Block& block : bloecke) {
        xml::Element pmt = initn.kind("PmtInf");
        pmt.kind("PmtInfId", eindeutige_id("PMT-" + als_text(block.sequenz)));
        pmt.kind("PmtMtd", QStringLiteral("DD"));
        // Asks the bank to book the block as one total instead of one entry per debit.
        pmt.kind("BtchBookg", QStringLiteral("true"));
        pmt.kind("NbOfTxs", QString::number(block.posten.size()));
        pmt.kind("CtrlSum", betrag_str(block.summe));
        xml::Element typ = pmt.kind("PmtTpInf");
        typ.kind("SvcLvl").kind("Cd", QStringLiteral("SEPA"));
        typ.kind("LclInstrm").kind("Cd", QStringLiteral("CORE"));
        typ.kind("SeqTp", als_text(block.sequenz));
        pmt.kind("ReqdColltnDt", block.datum);
        pmt.kind("Cdtr").kind("Nm", verein_name);
        pmt.kind("CdtrAcct").kind("Id").kind("IBAN", kompakt(verein.iban));
        institut(pmt.kind("CdtrAgt"), verein.bic, bic_element.constData());
        pmt.kind("ChrgBr", QStringLiteral("SLEV"));
        xml::Element othr = pmt.kind("CdtrSchmeId").kind("Id").kind("PrvtId").kind("Othr");
        othr.kind("Id", kompakt(verein.glaeubiger_id));
        othr.kind("SchmeNm").kind("Prtry", QStringLiteral("SEPA"));

        for (const Einzugsposten* p : block.posten) {
            const QString praefix = QStringLiteral("E2E-%1").arg(p->sollstellung_id);
            QString e2e = eindeutige_id(praefix);
            while (benutzt.contains(e2e)) e2e = eindeutige_id(praefix);
            benutzt.insert(e2e);
            // transaktionen_eintragen() finds the id of an item by its position alone, so this
            // must happen once per item and in loop order.
            e2e_ids.push_back(e2e);

            xml::Element tx = pmt.kind("DrctDbtTxInf");
            tx.kind("PmtId").kind("EndToEndId", e2e);
            // The same rest_cent that planen() added to the block, so the single amounts add up to
            // both control sums.
            tx.kind("InstdAmt", betrag_str(p->rest_cent)).attribut("Ccy", QStringLiteral("EUR"));
            xml::Element mandat = tx.kind("DrctDbtTx").kind("MndtRltdInf");
            // SEPA allows 35 characters for a mandate reference, 70 for a name and 140 for the
            // remittance text.
            mandat.kind("MndtId", text_bereinigen(p->mandatsreferenz, 35));
            mandat.kind("DtOfSgntr", p->unterschrift_datum);
            institut(tx.kind("DbtrAgt"), p->bic, bic_element.constData());
            tx.kind("Dbtr").kind("Nm", text_bereinigen(p->kontoinhaber, 70));
            tx.kind("DbtrAcct").kind("Id").kind("IBAN", kompakt(p->iban));
            tx.kind("RmtInf").kind(
                "Ustrd",
                text_bereinigen(QStringLiteral("Mitgliedsbeitrag %1 bis %2 %3 %4")
                                    .arg(p->zeitraum_von, p->zeitraum_bis, p->vorname, p->nachname),
                                140));
        }
    }
    return doc;
}

// Rows per statement when a run is recorded: SQLite then opens its cursors and indexes once per
// block instead of once per row, which halves the cost of a large run.
constexpr int ZEILEN_JE_ANWEISUNG = 50;

// Joins the same group `anzahl` times: "?" and 3 give "?, ?, ?".
QString platzhalter(const char* zeile, int anzahl) {
    QStringList teile;
    for (int i = 0; i < anzahl; ++i) teile << QLatin1String(zeile);
    return teile.join(QStringLiteral(", "));
}

// Walks blocks and items exactly as dokument_bauen() did. `e2e_ids` must hold one id per item in
// that order, or debits would be stored under another claim's id.
void transaktionen_eintragen(Verbindung& conn, std::int64_t lauf_id,
                             const std::vector<Block>& bloecke,
                             const std::vector<QString>& e2e_ids) {
    const QString einfuegen = QStringLiteral(
        "INSERT INTO sepa_transaktionen (sepa_lauf_id, sollstellung_id, end_to_end_id, "
        "mandatsreferenz, betrag_cent, sequenz) VALUES ");
    const char* zeile = "(?, ?, ?, ?, ?, ?)";
    Schreibanweisung block =
        conn.schreibanweisung(einfuegen + platzhalter(zeile, ZEILEN_JE_ANWEISUNG));
    Schreibanweisung einzeln = conn.schreibanweisung(einfuegen + QLatin1String(zeile));

    const std::size_t gesamt = e2e_ids.size();
    // `i` counts all rows so far, `im_block` those bound but not yet executed, so `i - im_block`
    // is where the current statement began. A statement once begun is therefore always filled.
    // With 120 rows, row 99 still sees 120 - 50 = 70 and completes the second statement; row 100
    // sees 20 and goes in singly. The counters live outside the loop over the blocks, so one
    // statement may mix FRST and RCUR rows.
    std::size_t i = 0;
    int im_block = 0;
    for (const Block& b : bloecke) {
        const QString sequenz = als_text(b.sequenz);
        for (const Einzugsposten* p : b.posten) {
            // The last rows that do not fill a block go in one by one.
            const bool voll = gesamt - (i - std::size_t(im_block)) >= ZEILEN_JE_ANWEISUNG;
            Schreibanweisung& ziel = voll ? block : einzeln;
            // Each row takes six parameters: the second row of a statement (im_block 1) binds 7 to
            // 12. A single row starts again at 1.
            const int basis = voll ? 6 * im_block : 0;
            ziel.binden(basis + 1, lauf_id)
                .binden(basis + 2, p->sollstellung_id)
                .binden(basis + 3, e2e_ids[i])
                .binden(basis + 4, p->mandatsreferenz)
                .binden(basis + 5, p->rest_cent)
                .binden(basis + 6, sequenz);
            ++i;
            if (!voll) {
                einzeln.ausfuehren();
            } else if (++im_block == ZEILEN_JE_ANWEISUNG) {
                block.ausfuehren();
                im_block = 0;
            }
        }
    }
}

// Marks the mandates as used, each once however many claims it pays.
void mandate_genutzt(Verbindung& conn, std::vector<std::int64_t> mandate, const QString& heute,
                     const QString& jetzt) {
    // std::unique removes only neighbouring duplicates, so the ids must be sorted first: 7, 3, 7
    // becomes 3, 7.
    std::sort(mandate.begin(), mandate.end());
    mandate.erase(std::unique(mandate.begin(), mandate.end()), mandate.end());
    // A mandate just collected as FRST is stored as RCUR too, since its first use is now on
    // record.
    const QString aendern = QStringLiteral(
        "UPDATE sepa_mandate SET sequenz = 'RCUR', letzte_nutzung = ?, geaendert_am = ? "
        "WHERE id IN (");
    Schreibanweisung block =
        conn.schreibanweisung(aendern + platzhalter("?", ZEILEN_JE_ANWEISUNG) + ')');
    Schreibanweisung einzeln = conn.schreibanweisung(aendern + QStringLiteral("?)"));
    std::size_t i = 0;
    // Full statements first, the rest one by one: 120 mandates make two statements of 50 and 20
    // single updates.
    for (; i + ZEILEN_JE_ANWEISUNG <= mandate.size(); i += ZEILEN_JE_ANWEISUNG) {
        block.binden(1, heute).binden(2, jetzt);
        // Parameters 1 and 2 are the two time values, so the ids take 3 to 52.
        for (int k = 0; k < ZEILEN_JE_ANWEISUNG; ++k)
            block.binden(3 + k, mandate[i + std::size_t(k)]);
        block.ausfuehren();
    }
    for (; i < mandate.size(); ++i)
        einzeln.binden(1, heute).binden(2, jetzt).binden(3, mandate[i]).ausfuehren();
}

[[noreturn]] void schreibfehler(const QString& pfad, const QString& grund) {
    throw DateiFehler(
        QStringLiteral("pain.008-Datei '%1' kann nicht geschrieben werden: %2").arg(pfad, grund));
}

// Filled in place through a reference and not to be copied: the blocks of a copy would still point
// into the candidates of the original. For the same reason `kandidaten` must not grow or shrink
// once the blocks are filled.
struct Plan {
    Pain008Ergebnis erg;
    Verein verein;
    const PainVersion* version = nullptr;
    // The blocks point into these.
    std::vector<Einzugsposten> kandidaten;
    // Both keep their collection date even when no item lands in them; `bloecke` receives copies
    // of the non-empty ones.
    Block frst{Sequenz::FRST, {}, {}, 0}, rcur{Sequenz::RCUR, {}, {}, 0};
    std::vector<Block> bloecke;
    std::vector<VerfallendesMandat> verfallend;
    // Also part of erg.warnungen; held separately so that the preview can return just these.
    QStringList verfallswarnungen;
};

// One entry per mandate, however many of its claims are collected.
void verfallend_merken(std::vector<VerfallendesMandat>& liste, const Einzugsposten& p,
                       const QString& seit) {
    for (VerfallendesMandat& m : liste)
        if (m.mandatsreferenz == p.mandatsreferenz) {
            // The first claim's `seit` is kept, later claims of the mandate only raise the count.
            ++m.posten;
            return;
        }
    liste.push_back({p.mandatsreferenz, p.vorname + QLatin1Char(' ') + p.nachname, seit, 1});
}

// Everything pain008_erzeugen decides before it builds the file: the refusals, the warnings, the
// skipped items and the two blocks.
void planen(Verbindung& conn, const Pain008Optionen& opt, Plan& plan) {
    Pain008Ergebnis& erg = plan.erg;
    const bool einschliessen = opt.nicht_angekuendigte == NichtAngekuendigt::einschliessen;

    // The version given by the caller wins, then the stored setting, then the standard. An empty
    // text counts as not given.
    erg.version = pain_version_normalisieren(
        opt.version && !opt.version->isEmpty()
            ? *opt.version
            : wert_lesen(conn, QStringLiteral("sepa_pain_version"), PAIN_STANDARD_VERSION));
    // Only the address is kept, so the entry behind it must outlive the plan.
    plan.version = &pain_version(erg.version);
    erg.namespace_uri = plan.version->namespace_uri;

    plan.verein = verein_lesen(conn);
    const auto stichtag = iso_datum_pruefen(opt.stichtag, QStringLiteral("Stichtag"));
    auto wunsch = iso_datum_pruefen(opt.ausfuehrung_am, QStringLiteral("Einzugsdatum"));

    // Mandates that still need checking are requested as well, so that the loop below can report
    // them as skipped instead of losing them silently.
    plan.kandidaten = einzugsposten_ermitteln(conn, {.stichtag = stichtag, .zu_pruefende = true});
    const auto& kandidaten = plan.kandidaten;
    if (kandidaten.empty()) throw SepaFehler(keine_posten_meldung(conn));
    const Vorlaeufe vorlauf = vorlaeufe_lesen(conn);

    // Three cases follow. Without an announced date nothing is compared and a warning is given;
    // with a date but no stored list, a warning asks the user to compare; with both, each item is
    // checked against the list.
    const auto termin = angekuendigter_termin(conn);
    const auto angekuendigt = termin ? angekuendigte_posten(conn) : std::nullopt;
    if (termin) {
        // Dates are compared as text here and below. This works because ISO dates (yyyy-MM-dd)
        // sort as text in calendar order.
        if (wunsch && *wunsch < *termin)
            throw SepaFehler(
                QStringLiteral(
                    "Das Einzugsdatum %1 liegt VOR dem in der Vorabankuendigung genannten "
                    "Termin %2. Bitte den angekuendigten Termin (oder spaeter) verwenden.")
                    .arg(*wunsch, *termin));
        // Without a wish the announced date is used; a later wish is kept.
        if (!wunsch) wunsch = termin;
    } else {
        erg.warnungen << QStringLiteral(
                             "Fuer diesen Einzug wurde in Kolmbar keine Vorabankuendigung erzeugt. "
                             "Die Mitglieder "
                             "muessen den Termin mindestens %1 Kalendertage vorher kennen "
                             "(z.B. Beitragsordnung/Jahresbrief).")
                             .arg(frist_einstellung(conn, QStringLiteral("pre_notification_tage"),
                                                    14));
    }

    const std::optional<QDate> wunsch_tag =
        wunsch ? std::optional(QDate::fromString(*wunsch, Qt::ISODate)) : std::nullopt;
    // The two sequences get their dates separately, so one run can have two collection days.
    const QString tag_frst =
        einzugstermin(Sequenz::FRST, wunsch_tag, vorlauf).toString(Qt::ISODate);
    const QString tag_rcur =
        einzugstermin(Sequenz::RCUR, wunsch_tag, vorlauf).toString(Qt::ISODate);
    if (termin && !angekuendigt)
        erg.warnungen << QStringLiteral(
            "Die Vorabankuendigung stammt aus einer aelteren Version - welche Posten angekuendigt "
            "wurden, ist nicht "
            "gespeichert. Bitte selbst pruefen, dass jeder Posten angekuendigt wurde.");

    plan.frst = {Sequenz::FRST, tag_frst, {}, 0};
    plan.rcur = {Sequenz::RCUR, tag_rcur, {}, 0};
    Block &frst = plan.frst, &rcur = plan.rcur;
    // A SEPA mandate lapses after 36 months without a collection. The limit is counted back from
    // the block's own collection day, not from today: for 2025-03-10 it is 2022-03-10, and because
    // the test below is strict, a last use on that very day raises no warning.
    const QString frist_frst =
        monate_zurueck(QDate::fromString(tag_frst, Qt::ISODate), 36).toString(Qt::ISODate);
    const QString frist_rcur =
        monate_zurueck(QDate::fromString(tag_rcur, Qt::ISODate), 36).toString(Qt::ISODate);
    // The tests run in a fixed order and a skipped item leaves at the first one that fails, so it
    // appears once in `uebersprungen`. Every candidate ends either there or in a block.
    for (const Einzugsposten& p : kandidaten) {
        const bool ist_frst = p.sequenz == Sequenz::FRST;
        const QString& tag = ist_frst ? tag_frst : tag_rcur;
        const QString name = p.vorname + QLatin1Char(' ') + p.nachname;
        if (angekuendigt && !ist_angekuendigt(p, *angekuendigt)) {
            UebersprungenerPosten eintrag{
                p.sollstellung_id, name,
                QStringLiteral(
                    "nicht in der Vorabankuendigung zum %1 enthalten (oder hoeherer Betrag)")
                    .arg(*termin),
                p.rest_cent};
            // Copied here because the entry may be moved into `uebersprungen` next. This list also
            // holds unannounced items that the caller chose to include.
            erg.nicht_angekuendigt.push_back(eintrag);
            if (!einschliessen) {
                erg.uebersprungen.push_back(std::move(eintrag));
                continue;
            }
            erg.warnungen << QStringLiteral(
                                 "%1: Posten %2 (%3 EUR) wurde NICHT vorab angekuendigt - trotzdem "
                                 "eingezogen "
                                 "(Ankuendigung muss anderweitig erfolgt sein).")
                                 .arg(name)
                                 .arg(p.sollstellung_id)
                                 .arg(betrag_str(p.rest_cent));
        }
        // Including unannounced items does not lift this one: a mandate to be checked is skipped
        // under either setting.
        if (p.pruefung) {
            erg.uebersprungen.push_back(
                {p.sollstellung_id, name,
                 QStringLiteral("Mandat %1 ist zu pruefen: %2 - erst bestaetigen oder neues "
                                "Mandat erfassen")
                     .arg(p.mandatsreferenz, *p.pruefung),
                 std::nullopt});
            erg.warnungen << QStringLiteral("%1: Mandat %2 nicht eingezogen - zu pruefen (%3).")
                                 .arg(name, p.mandatsreferenz, *p.pruefung);
            continue;
        }
        // Signing or joining on the collection day itself is still accepted; only a later date
        // leads to a skip.
        if (p.unterschrift_datum > tag || p.eintritt > tag) {
            erg.uebersprungen.push_back(
                {p.sollstellung_id, name,
                 QStringLiteral(
                     "Mandat unterschrieben am %1 / Eintritt %2 liegt nach dem Einzugstag %3")
                     .arg(p.unterschrift_datum, p.eintritt, tag),
                 std::nullopt});
            continue;
        }
        // A mandate that was never used counts from its signature.
        const QString referenz = p.letzte_nutzung && !p.letzte_nutzung->isEmpty()
                                     ? *p.letzte_nutzung
                                     : p.unterschrift_datum;
        // Unlike the tests above this one only warns: there is no `continue`, and the item still
        // goes into its block.
        if (referenz < (ist_frst ? frist_frst : frist_rcur)) {
            verfallend_merken(plan.verfallend, p, referenz);
            plan.verfallswarnungen
                << QStringLiteral(
                       "Mandat %1 (%2 %3): seit %4 ungenutzt - nach 36 Monaten ohne "
                       "Einzug verfaellt ein "
                       "SEPA-Mandat. Bitte neues Mandat einholen.")
                       .arg(p.mandatsreferenz, p.vorname, p.nachname, referenz);
            erg.warnungen << plan.verfallswarnungen.back();
        }
        Block& block = ist_frst ? frst : rcur;
        block.posten.push_back(&p);
        block.summe += p.rest_cent;
    }

    // FRST comes first when both have items. This order carries through to the file, the ids and
    // the database rows.
    for (Block* b : {&frst, &rcur})
        if (!b->posten.empty()) plan.bloecke.push_back(*b);
    // The candidates were not empty, so at this point `uebersprungen` holds at least one reason.
    if (plan.bloecke.empty()) {
        const auto n = erg.nicht_angekuendigt.size();
        // If every skip is due to the missing announcement, the message can name the remedy. With
        // 4 unannounced and 4 skipped items it does; with 4 and 5 the general message below lists
        // reasons instead.
        if (n > 0 && n == erg.uebersprungen.size())
            throw SepaFehler(
                QStringLiteral("Keine einzugsfaehigen Posten: %1 Posten wurden NICHT vorab "
                               "angekuendigt. Bitte "
                               "zuerst eine neue Vorabankuendigung erzeugen (Frist beachten) oder "
                               "- nur wenn die "
                               "Mitglieder anderweitig informiert wurden - einschliessen.")
                    .arg(n));
        QStringList gruende;
        // Three reasons at most, so that a large run does not produce an endless message.
        for (std::size_t i = 0; i < erg.uebersprungen.size() && i < 3; ++i)
            gruende << erg.uebersprungen[i].grund;
        throw SepaFehler(
            QStringLiteral("Keine einzugsfaehigen Posten: alle Mandate/Eintritte liegen nach dem "
                           "Einzugstag bzw. wurden nicht angekuendigt. ") +
            gruende.join(QStringLiteral("; ")));
    }

    // Totals come from the blocks alone, so skipped items do not count, and only a sequence with
    // items gets a due date.
    for (const Block& b : plan.bloecke) {
        erg.anzahl += int(b.posten.size());
        erg.summe_cent += b.summe;
        erg.faelligkeiten[b.sequenz] = b.datum;
    }
}

}  // namespace

void pain008_validieren(const xml::Dokument& doc, const PainVersion& version) {
    // No value means the check could not run, an empty list means the document is valid, and
    // otherwise the list holds the errors.
    const auto fehler = doc.validieren(version.schema);
    // Without its schema a file is not checked at all, and a bank refuses a wrong file whole.
    if (!fehler)
        throw SepaFehler(
            QStringLiteral("pain.008-XSD-Validierung (%1) nicht moeglich: das Schema fehlt im "
                           "Programm. Es wurde keine Datei erzeugt.")
                .arg(version.schluessel));
    if (!fehler->isEmpty())
        throw SepaFehler(QStringLiteral("pain.008-XSD-Validierung (%1) fehlgeschlagen: %2")
                             .arg(version.schluessel, fehler->join(QStringLiteral("; "))));
}

// Planning, building and validating come before the first access to the disk, so a refusal leaves
// neither folder nor file. The draft is complete before the transaction starts, so a write error
// leaves no run behind.
Pain008Ergebnis pain008_erzeugen(Verbindung& conn, const QString& ausgabe_pfad,
                                 const Pain008Optionen& opt) {
    Plan plan;
    planen(conn, opt, plan);
    Pain008Ergebnis& erg = plan.erg;
    const std::vector<Block>& bloecke = plan.bloecke;
    const Block& rcur = plan.rcur;
    const PainVersion& version = *plan.version;
    const QString tag_frst = plan.frst.datum, tag_rcur = plan.rcur.datum;
    erg.msg_id = eindeutige_id(QStringLiteral("MSG"));
    std::vector<QString> e2e_ids;
    e2e_ids.reserve(std::size_t(erg.anzahl));
    const xml::Dokument doc = dokument_bauen(plan.verein, version, erg.msg_id, bloecke, erg.anzahl,
                                             erg.summe_cent, e2e_ids);

    // The tree is checked once and then written straight into the file.
    if (opt.validieren) pain008_validieren(doc, version);

    // The file is written whole under a draft name first and takes its real name only once the
    // run is committed (speicher/dateiablage.h), so there is never a file without its run (which
    // could be submitted and debited twice).
    const QString ordner = QFileInfo(ausgabe_pfad).absolutePath();
    if (!QDir().mkpath(ordner))
        schreibfehler(ausgabe_pfad, QStringLiteral("Ordner kann nicht angelegt werden."));
    Entwuerfe entwuerfe;
    const QString entwurf = entwuerfe.fuer(ausgabe_pfad);
    QSaveFile datei(entwurf);
    // QSaveFile puts its content in place only with commit(), so a failed write does not leave
    // half a draft under the draft name.
    if (!datei.open(QIODevice::WriteOnly) || !doc.schreiben(datei) || !datei.commit())
        schreibfehler(ausgabe_pfad, datei.errorString());

    erg.datei = ausgabe_pfad;
    // Run, debits, mandates and audit entry stand or fall together up to t.commit().
    Transaktion t(conn);
    // The run has a single date column: a run with both blocks stores the RCUR day, and the FRST
    // day is used only when there are no RCUR items.
    conn.ausfuehren(
        QStringLiteral(
            "INSERT INTO sepa_laeufe (ausfuehrung_am, anzahl, summe_cent, datei_pfad, msg_id) "
            "VALUES (?, ?, ?, ?, ?)"),
        {rcur.posten.empty() ? tag_frst : tag_rcur, erg.anzahl, erg.summe_cent, ausgabe_pfad,
         erg.msg_id});
    // Must be read before the debits are inserted, because their rows would change the last id.
    erg.lauf_id = conn.letzte_id();
    const QString heute = heute_iso(), jetzt = jetzt_zeitstempel();
    transaktionen_eintragen(conn, erg.lauf_id, bloecke, e2e_ids);
    std::vector<std::int64_t> mandate;
    mandate.reserve(std::size_t(erg.anzahl));
    for (const Block& b : bloecke)
        for (const Einzugsposten* p : b.posten) mandate.push_back(p->mandat_id);
    mandate_genutzt(conn, std::move(mandate), heute, jetzt);
    audit(conn, QStringLiteral("sepa_export"),
          {.tabelle = QStringLiteral("sepa_laeufe"),
           .datensatz_id = erg.lauf_id,
           .details = audit_details({{"anzahl", erg.anzahl},
                                     {"summe_cent", erg.summe_cent},
                                     {"version", json_text(erg.version)}})});
    // Noted inside the transaction, so the pending move to the real name is committed with the run
    // or not at all.
    datei_vormerken(conn, entwurf, ausgabe_pfad);
    t.commit();
    // Only after the commit: until then an exception must leave the draft as one not to be kept.
    entwuerfe.behalten();
    ausstehende_dateien_uebernehmen(conn);
    // `erg` is a reference into `plan`, so the compiler would copy it here without the explicit
    // move.
    return std::move(erg);
}

// Throws the same refusals as the export but builds no document and records no run. The values are
// matched to the result's fields by position, so their order must follow the struct.
Pain008Vorpruefung pain008_vorpruefen(Verbindung& conn, const Pain008Optionen& opt) {
    Plan plan;
    planen(conn, opt, plan);
    return {plan.erg.anzahl,        plan.erg.summe_cent, plan.erg.faelligkeiten,
            plan.erg.uebersprungen, plan.verfallend,     plan.verfallswarnungen};
}

QString vorpruefung_text(const Pain008Vorpruefung& v) {
    QStringList zeilen;
    if (!v.verfallend.empty()) {
        zeilen << QStringLiteral(
                      "%1 Mandat(e) seit ueber 36 Monaten ohne Einzug - nach 36 Monaten ohne "
                      "Einzug verfaellt ein SEPA-Mandat. Ihre Posten kommen trotzdem in die "
                      "Datei; bitte fuer diese Mitglieder neue Mandate einholen:")
                      .arg(v.verfallend.size());
        for (const VerfallendesMandat& m : v.verfallend)
            zeilen << QStringLiteral("- %1 (%2): ungenutzt seit %3, %4 Posten")
                          .arg(m.mandatsreferenz, m.name, m.seit)
                          .arg(m.posten);
        zeilen << QString();
    }
    // One entry per sequence that has items, such as "FRST am 2025-03-10, RCUR am 2025-03-12".
    QStringList termine;
    for (const auto& [sequenz, tag] : v.faelligkeiten)
        termine << QStringLiteral("%1 am %2").arg(als_text(sequenz), tag);
    // Sum and dates are filled in by one call, so a percent sign in the first cannot be taken for
    // a placeholder of the second.
    zeilen << QStringLiteral("In die Datei kommen %1 Lastschrift(en), Summe %2 (%3).")
                  .arg(v.anzahl)
                  .arg(tab_eur(v.summe_cent), termine.join(QStringLiteral(", ")));
    if (v.uebersprungen.empty()) {
        zeilen << QStringLiteral("Nicht in die Datei kommt kein Posten.");
    } else {
        zeilen
            << QStringLiteral("Nicht in die Datei kommen %1 Posten:").arg(v.uebersprungen.size());
        for (const UebersprungenerPosten& u : v.uebersprungen)
            zeilen << QStringLiteral("- %1: %2").arg(u.name, u.grund);
    }
    return zeilen.join(u'\n');
}

}  // namespace kolmbar::sepa

/*
 * Answers the reconciliation's questions about open claims: those of a member, a single one by its
 * id, and which members a text mentions by number or name. Two implementations stand behind the
 * same interface. Index reads the open claims once and answers from memory, so bookings must be
 * reported to it through nach_zahlung or aktualisieren; OhneIndex asks the database each time and
 * ignores such reports. Names are compared in the form text_normalisieren gives, so a text to be
 * searched must have been put into that form first.
 */
#include "kolmbar/camt/posten_suche.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kolmbar::camt::detail {

namespace {

// Hyphen, slash and underscore are no word characters, so a number may stand directly beside them
// and still be found.
bool wortzeichen(QChar c) {
    return c.isLetterOrNumber();
}

// Whether a match of [anfang, ende) in `text` stands on word boundaries.
bool grenzen(const QString& text, qsizetype anfang, qsizetype ende) {
    // A side is also a boundary when the match itself begins or ends there with a non-word
    // character. The match must not be empty, since its first and last characters are read;
    // wort_enthalten sees to that.
    const bool links = anfang == 0 || !wortzeichen(text[anfang - 1]) || !wortzeichen(text[anfang]);
    const bool rechts =
        ende == text.size() || !wortzeichen(text[ende]) || !wortzeichen(text[ende - 1]);
    return links && rechts;
}

// The normal form of text_normalisieren, character by character into `aus`. Upper case beyond
// ASCII must have been lowered before.
template <typename Aus>
void normalform_schreiben(QStringView text, Aus&& aus) {
    // A blank is held back until the next visible character arrives. That drops blanks at both
    // ends and turns a run into one: "  Anna   Groß " becomes "anna gross".
    bool leer = false;
    bool begonnen = false;
    for (QChar c : text) {
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
        if (c.isSpace()) {
            leer = true;
            continue;
        }
        if (leer && begonnen) aus(u' ');
        leer = false;
        begonnen = true;
        // An umlaut or sharp s yields two characters, so the result can be longer than the input.
        const char16_t* umschrieben = c == u'\u00E4'   ? u"ae"
                                      : c == u'\u00F6' ? u"oe"
                                      : c == u'\u00FC' ? u"ue"
                                      : c == u'\u00DF' ? u"ss"
                                                       : nullptr;
        if (umschrieben) {
            aus(umschrieben[0]);
            aus(umschrieben[1]);
        } else {
            aus(char16_t(c.unicode()));
        }
    }
}

// Ends inside its WHERE clause so that callers can append a further condition or an order. The
// columns are read by position in posten_aus; the rest is the amount less the payments, with no
// payments counting as 0.
const QString POSTEN_SQL = QStringLiteral(
    "SELECT s.id, s.mitglied_id, s.betrag_cent, s.faellig_am, s.zeitraum_von, s.zeitraum_bis, "
    "s.betrag_cent - COALESCE((SELECT SUM(z.betrag_cent) FROM zahlungen z "
    "WHERE z.sollstellung_id = s.id), 0), COALESCE(m.mitgliedsnummer, ''), m.vorname, m.nachname "
    "FROM sollstellungen s JOIN mitglieder m ON m.id = s.mitglied_id "
    "WHERE s.status IN ('offen', 'teilbezahlt')");

// What the index keeps of an open claim, with its member's names. The sum of the payments is null
// without any.
const QString FORDERUNG_SQL = QStringLiteral(
    "SELECT s.id, s.mitglied_id, s.betrag_cent, s.faellig_am, "
    "(SELECT SUM(z.betrag_cent) FROM zahlungen z "
    "WHERE z.sollstellung_id = s.id), COALESCE(m.mitgliedsnummer, ''), m.vorname, m.nachname "
    "FROM sollstellungen s JOIN mitglieder m ON m.id = s.mitglied_id "
    "WHERE s.status IN ('offen', 'teilbezahlt')");

// Asks for no open claim, so it also names members whose claims are all paid.
const QString NAME_SQL = QStringLiteral(
    "SELECT vorname, nachname, COALESCE(mitgliedsnummer, '') FROM mitglieder WHERE id = ?");

Posten posten_aus(const Zeilenleser& z) {
    return Posten{z.zahl(0), z.zahl(1), z.zahl(2), z.text(3), z.text(4),
                  z.text(5), z.zahl(6), z.text(7), z.text(8), z.text(9)};
}

OffeneForderung forderung_aus(const Posten& p) {
    return {p.sollstellung_id, p.mitglied_id, p.betrag_cent, p.rest_cent,
            p.faellig_am.toStdString()};
}

// Due dates compare as text, which follows the calendar for dates in ISO form; the id settles
// equal dates. Sorting at load and inserting later must both use this order.
bool frueher(const OffeneForderung& a, const OffeneForderung& b) {
    return std::tie(a.faellig_am, a.sollstellung_id) < std::tie(b.faellig_am, b.sollstellung_id);
}

// An unknown member gives empty names, not an error.
MitgliedName name_lesen(Verbindung& conn, std::int64_t mitglied_id) {
    MitgliedName name;
    conn.fuer_jede(NAME_SQL, {mitglied_id}, [&](const Zeilenleser& z) {
        name = {z.text(0), z.text(1), z.text(2)};
    });
    return name;
}

// The normal form drops blanks at the ends, so a member without a first name gets the last name
// alone as key, and one without either an empty key.
QString name_schluessel(const QString& vorname, const QString& nachname) {
    return text_normalisieren(vorname + QLatin1Char(' ') + nachname);
}

// Holds the open claims per member, with a path from claim id to member. What was loaded at the
// start sits in sorted vectors, what appears later in maps, so that addresses of members stay
// valid for the search keys. The connection is held by reference and must outlive the index.
class Index final : public PostenSuche {
  public:
    explicit Index(Verbindung& conn) : conn_(conn) {
        struct Zeile {
            OffeneForderung f;
            Namen namen;
        };
        std::vector<Zeile> zeilen;
        conn_.fuer_jede(FORDERUNG_SQL, {}, [&](const Zeilenleser& z) {
            zeilen.push_back({forderung_aus(z), namen_merken(z)});
        });
        // Sorting by member first puts a member's claims side by side, already in the order of
        // frueher, so one pass can build the lists.
        std::sort(zeilen.begin(), zeilen.end(), [](const Zeile& a, const Zeile& b) {
            return a.f.mitglied_id != b.f.mitglied_id ? a.f.mitglied_id < b.f.mitglied_id
                                                      : frueher(a.f, b.f);
        });
        von_.reserve(zeilen.size());
        for (Zeile& z : zeilen) {
            // A new id opens a new member. As the rows are sorted, mitglieder_ ends up sorted by
            // id, which the binary search in mitglied() relies on.
            if (mitglieder_.empty() || mitglieder_.back().id != z.f.mitglied_id)
                mitglieder_.push_back({z.f.mitglied_id, {}, z.namen, false});
            // A position is stored, not a pointer, because mitglieder_ is still growing. Claims 12
            // and 40 of member 3 and claim 31 of member 7 give the pairs (12, 0), (31, 1) and (40,
            // 0) once sorted.
            von_.push_back({z.f.sollstellung_id, std::uint32_t(mitglieder_.size() - 1)});
            mitglieder_.back().offen.push_back(std::move(z.f));
        }
        std::sort(von_.begin(), von_.end());
    }

    const std::vector<OffeneForderung>& des_mitglieds(std::int64_t mitglied_id) override {
        // Static, so that the returned reference stays valid for a member without an entry.
        static const std::vector<OffeneForderung> keine;
        const Mitglied* m = mitglied(mitglied_id);
        return m ? m->offen : keine;
    }

    // Tries the pieces of the text that start on a word boundary, growing each by one character
    // and looking its hash up among the keys. In "beitrag anna meier 2024" the piece from 8 with
    // length 10 hits the key "anna meier". A name shared by two members yields both; the result is
    // sorted and free of duplicates.
    std::vector<std::int64_t> genannte_mitglieder(const QString& text) override {
        if (!schluessel_gebaut_) schluessel_bauen();
        std::vector<std::int64_t> genannt;
        const qsizetype n = text.size();
        // Where a key may start and end: not inside a word.
        std::vector<char> wort(std::size_t(n) + 1, 0);
        for (qsizetype i = 0; i < n; ++i) wort[std::size_t(i)] = wortzeichen(text[i]);
        const auto grenze = [&](qsizetype i) {
            return i == 0 || i == n || !wort[std::size_t(i - 1)] || !wort[std::size_t(i)];
        };
        const char16_t* zeichen = reinterpret_cast<const char16_t*>(text.utf16());
        // The vector is indexed by length and starts with one element, so without keys this is 0
        // and the inner loop does not run.
        const qsizetype laengste = qsizetype(laengen_.size()) - 1;
        for (qsizetype anfang = 0; anfang < n; ++anfang) {
            if (!grenze(anfang)) continue;
            std::uint64_t h = HASH_ANFANG;
            const qsizetype bis = std::min(n - anfang, laengste);
            for (qsizetype laenge = 1; laenge <= bis; ++laenge) {
                // Must come before the tests that skip a piece: the next longer piece builds on
                // this hash.
                h = hash_weiter(h, zeichen[anfang + laenge - 1]);
                // Most pieces of a text are no key; the length and the filter say so first.
                if (!laengen_[std::size_t(laenge)] || !grenze(anfang + laenge) ||
                    !filter_[h & FILTER_MASKE])
                    continue;
                const std::u16string_view teil(zeichen + anfang, std::size_t(laenge));
                // The order looks at the hash alone, so the probe needs no text. Different texts
                // may share a hash, hence the comparison of the text below.
                auto [von, bis_h] = std::equal_range(schluessel_.begin(), schluessel_.end(),
                                                     Schluessel{h, {}, nullptr});
                for (auto it = von; it != bis_h; ++it)
                    if (!it->mitglied->offen.empty() && schluessel_text(*it) == teil)
                        genannt.push_back(it->mitglied->id);
            }
        }
        std::sort(genannt.begin(), genannt.end());
        genannt.erase(std::unique(genannt.begin(), genannt.end()), genannt.end());
        return genannt;
    }

    // The pointer leads into the index itself and holds until the member's list changes.
    const OffeneForderung* posten(std::int64_t sollstellung_id) override {
        return finden(sollstellung_id);
    }

    MitgliedName name(std::int64_t mitglied_id) override {
        const Mitglied* m = mitglied(mitglied_id);
        if (!m) return name_lesen(conn_, mitglied_id);
        return {text_aus(m->namen.vorname), text_aus(m->namen.nachname), text_aus(m->namen.nummer)};
    }

    // A known claim that stays open is changed in place without a query; a closed one is removed,
    // and an open one the index does not hold is read from the database. The new rest does not
    // affect the order, which rests on due date and id.
    void nach_zahlung(std::int64_t sollstellung_id, Cent rest_cent, bool offen) override {
        OffeneForderung* f = finden(sollstellung_id);
        if (!f || !offen)
            return offen ? aktualisieren(sollstellung_id) : entfernen(sollstellung_id);
        f->rest_cent = rest_cent;
        f->mit_zahlungen = true;
    }

    // Removing first makes one path serve new, changed and closed claims: a closed one yields no
    // row and simply stays out.
    void aktualisieren(std::int64_t sollstellung_id) override {
        entfernen(sollstellung_id);
        conn_.fuer_jede(FORDERUNG_SQL + QStringLiteral(" AND s.id = ?"), {sollstellung_id},
                        [&](const Zeilenleser& z) {
                            OffeneForderung f = forderung_aus(z);
                            Mitglied& m = mitglied_aus(z, f.mitglied_id);
                            // A claim once known keeps its path to the member even after removal,
                            // so this entry is needed for a first sighting alone.
                            if (!mitglied_der_forderung(f.sollstellung_id))
                                von_neu_.emplace(f.sollstellung_id, f.mitglied_id);
                            m.offen.insert(
                                std::upper_bound(m.offen.begin(), m.offen.end(), f, frueher), f);
                            // Inserting can move the list's elements, so a remembered address may
                            // no longer fit.
                            zuletzt_ = nullptr;
                            // Before the keys are built nothing is due here, as schluessel_bauen
                            // also goes through neue_.
                            if (schluessel_gebaut_ && !m.im_schluessel) schluessel_merken(m);
                        });
    }

  private:
    // A member's names as UTF-8 in namen_: where each starts and how long it is.
    struct Stelle {
        // Offsets instead of pointers, because the string they refer to moves when it grows.
        std::uint32_t anfang = 0, laenge = 0;
    };
    struct Namen {
        Stelle vorname, nachname, nummer;
    };
    // A member seen with open claims. Kept when the last one is paid: the text search asks for
    // claims at the time of the search, so its keys need no counting.
    struct Mitglied {
        std::int64_t id = 0;
        std::vector<OffeneForderung> offen;  // by due date, then claim id
        Namen namen;
        // Set once the member's keys exist, so that a further claim does not add them again.
        bool im_schluessel = false;
    };
    // A key by its hash, with its text in schluessel_texte_ to confirm a match. Members are
    // never moved: mitglieder_ stays as loaded, neue_ is a map.
    struct Schluessel {
        std::uint64_t hash = 0;
        Stelle text;
        const Mitglied* mitglied = nullptr;
        // Compares the hash alone, so keys with the same hash lie side by side and equal_range
        // returns them together.
        bool operator<(const Schluessel& b) const { return hash < b.hash; }
    };

    // A null sum means no payment, which is not the same as payments adding up to 0. An amount of
    // 6000 with 2500 paid gives a rest of 3500 and true; with a null sum, 6000 and false.
    static OffeneForderung forderung_aus(const Zeilenleser& z) {
        const bool mit_zahlungen = !z.ist_null(4);
        return {z.zahl(0),
                z.zahl(1),
                z.zahl(2),
                z.zahl(2) - (mit_zahlungen ? z.zahl(4) : 0),
                std::string(z.utf8(3).data(), std::size_t(z.utf8(3).size())),
                mit_zahlungen};
    }

    Stelle merken(QByteArrayView text) {
        const Stelle s{std::uint32_t(namen_.size()), std::uint32_t(text.size())};
        namen_.append(text.data(), std::size_t(text.size()));
        return s;
    }
    // The positions 5 to 7 follow the columns of FORDERUNG_SQL and must change with them.
    Namen namen_merken(const Zeilenleser& z) {
        Namen n;
        n.vorname = merken(z.utf8(6));
        n.nachname = merken(z.utf8(7));
        n.nummer = merken(z.utf8(5));
        return n;
    }
    // The view holds until namen_ grows again.
    QByteArrayView utf8_aus(Stelle s) const {
        return QByteArrayView(namen_.data() + s.anfang, qsizetype(s.laenge));
    }
    QString text_aus(Stelle s) const { return QString::fromUtf8(utf8_aus(s)); }

    Mitglied* mitglied(std::int64_t mitglied_id) {
        auto it = std::lower_bound(mitglieder_.begin(), mitglieder_.end(), mitglied_id,
                                   [](const Mitglied& m, std::int64_t id) { return m.id < id; });
        if (it != mitglieder_.end() && it->id == mitglied_id) return &*it;
        auto neu = neue_.find(mitglied_id);
        return neu == neue_.end() ? nullptr : &neu->second;
    }

    // Names are taken at the first sighting; for a known member the row's names are not looked at.
    Mitglied& mitglied_aus(const Zeilenleser& z, std::int64_t mitglied_id) {
        if (Mitglied* m = mitglied(mitglied_id)) return *m;
        Mitglied& m = neue_[mitglied_id];
        m.id = mitglied_id;
        m.namen = namen_merken(z);
        return m;
    }

    Mitglied* mitglied_der_forderung(std::int64_t sollstellung_id) {
        // With 0 as the second value the probe sorts before or equal to the claim's pair, so
        // lower_bound lands on it if it exists.
        auto it = std::lower_bound(von_.begin(), von_.end(),
                                   std::pair<std::int64_t, std::uint32_t>{sollstellung_id, 0});
        if (it != von_.end() && it->first == sollstellung_id) return &mitglieder_[it->second];
        auto neu = von_neu_.find(sollstellung_id);
        return neu == von_neu_.end() ? nullptr : mitglied(neu->second);
    }

    // A booking asks for its claim several times in a row: the last one found is kept until a
    // member's list changes.
    OffeneForderung* finden(std::int64_t sollstellung_id) {
        // The remembered address points into a member's list, so whoever changes a list must reset
        // it first or right after.
        if (zuletzt_ && zuletzt_->sollstellung_id == sollstellung_id) return zuletzt_;
        Mitglied* m = mitglied_der_forderung(sollstellung_id);
        if (!m) return nullptr;
        for (OffeneForderung& f : m->offen)
            if (f.sollstellung_id == sollstellung_id) return zuletzt_ = &f;
        // Reached when the claim has left the list while its path to the member remains.
        return nullptr;
    }

    // The claim leaves its member's list; its member stays known (see Mitglied).
    void entfernen(std::int64_t sollstellung_id) {
        zuletzt_ = nullptr;
        Mitglied* m = mitglied_der_forderung(sollstellung_id);
        if (!m) return;
        std::erase_if(m->offen, [&](const OffeneForderung& f) {
            return f.sollstellung_id == sollstellung_id;
        });
    }

    // Built at the first text search only: most credits are found by their references.
    void schluessel_bauen() {
        // Appending unsorted and sorting once saves an ordered insertion per key.
        for (Mitglied& m : mitglieder_) schluessel_merken(m, false);
        for (auto& [id, m] : neue_) schluessel_merken(m, false);
        std::sort(schluessel_.begin(), schluessel_.end());
        schluessel_gebaut_ = true;
    }

    // The number as it stands, lower case; the name in the text's normal form. Plain ASCII
    // (most names) goes straight into the key, without Qt's conversions.
    void schluessel_merken(Mitglied& m, bool einsortieren = true) {
        const QByteArrayView nummer = utf8_aus(m.namen.nummer);
        const QByteArrayView vorname = utf8_aus(m.namen.vorname);
        const QByteArrayView nachname = utf8_aus(m.namen.nachname);
        puffer_.clear();
        if (ascii(nummer))
            for (char c : nummer) puffer_ += char16_t(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        else
            puffer_ = QString::fromUtf8(nummer).toLower().toStdU16String();
        schluessel_merken(m, puffer_, einsortieren);
        puffer_.clear();
        if (ascii(vorname) && ascii(nachname)) {
            roh_.assign(vorname.begin(), vorname.end());
            roh_ += u' ';
            roh_.append(nachname.begin(), nachname.end());
            // For ASCII this gives the same key as name_schluessel, since lower-casing beyond A to
            // Z has nothing to do there.
            normalform_schreiben(QStringView(roh_), [&](char16_t c) { puffer_ += c; });
        } else {
            puffer_ = name_schluessel(text_aus(m.namen.vorname), text_aus(m.namen.nachname))
                          .toStdU16String();
        }
        schluessel_merken(m, puffer_, einsortieren);
        m.im_schluessel = true;
    }

    void schluessel_merken(const Mitglied& m, std::u16string_view s, bool einsortieren) {
        // The search starts at length 1, so an empty key could not be found anyway.
        if (s.empty()) return;
        std::uint64_t h = HASH_ANFANG;
        for (char16_t c : s) h = hash_weiter(h, c);
        // The position is taken before the text is appended: after "m-17" at 0 with length 4,
        // "anna meier" gets 4 and 10.
        const Schluessel k{
            h, {std::uint32_t(schluessel_texte_.size()), std::uint32_t(s.size())}, &m};
        schluessel_texte_.append(s);
        if (einsortieren)
            schluessel_.insert(std::upper_bound(schluessel_.begin(), schluessel_.end(), k), k);
        else
            schluessel_.push_back(k);
        // Length 10 needs 11 elements, as the length itself is the index.
        if (laengen_.size() <= s.size()) laengen_.resize(s.size() + 1);
        laengen_[s.size()] = 1;
        // Entries are not cleared again. A set one may belong to another key, but a clear one
        // proves that no key has this hash.
        filter_[h & FILTER_MASKE] = true;
    }

    std::u16string_view schluessel_text(const Schluessel& k) const {
        return std::u16string_view(schluessel_texte_).substr(k.text.anfang, k.text.laenge);
    }

    static bool ascii(QByteArrayView s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return uchar(c) < 0x80; });
    }

    // FNV-1a over the UTF-16 units: a piece of the text extends its shorter piece's hash.
    static constexpr std::uint64_t HASH_ANFANG = 0xcbf29ce484222325ULL;
    static std::uint64_t hash_weiter(std::uint64_t h, char16_t c) {
        return (h ^ c) * 0x100000001b3ULL;
    }

    Verbindung& conn_;
    std::string namen_;                      // the members' names, UTF-8, one after the other
    std::vector<Mitglied> mitglieder_;       // those with open claims at the start, by id
    std::map<std::int64_t, Mitglied> neue_;  // those seen later (a new fee claim, a return)
    // Claim -> its member's place in mitglieder_, by claim; claims seen later -> member id.
    std::vector<std::pair<std::int64_t, std::uint32_t>> von_;
    std::unordered_map<std::int64_t, std::int64_t> von_neu_;
    OffeneForderung* zuletzt_ = nullptr;
    bool schluessel_gebaut_ = false;
    std::vector<Schluessel> schluessel_;                // by hash
    std::u16string schluessel_texte_;                   // their texts, one after the other
    std::u16string roh_, puffer_;                       // a name, and its key, while it is made
    std::vector<char> laengen_ = std::vector<char>(1);  // by length: some key has it
    // All low 19 bits set, so masking a hash gives an index from 0 to 524287, within the filter's
    // size.
    static constexpr std::size_t FILTER_MASKE = (std::size_t(1) << 19) - 1;
    std::vector<bool> filter_ = std::vector<bool>(FILTER_MASKE + 1);  // by hash: some key may
};

// Keeps no picture of the claims; the members hold the last answer, so that a reference or pointer
// to it can be returned.
class OhneIndex final : public PostenSuche {
  public:
    explicit OhneIndex(Verbindung& conn) : conn_(conn) {}

    const std::vector<OffeneForderung>& des_mitglieds(std::int64_t mitglied_id) override {
        // The returned reference shows the new content after the next call. The order by due date
        // and id comes from offene_posten_lesen and equals that of the index.
        liste_.clear();
        for (const Posten& p : offene_posten_lesen(conn_))
            if (p.mitglied_id == mitglied_id) liste_.push_back(forderung_aus(p));
        return liste_;
    }

    std::vector<std::int64_t> genannte_mitglieder(const QString& text) override {
        std::vector<std::int64_t> genannt;
        for (const Posten& p : offene_posten_lesen(conn_)) {
            const QString nummer = p.mitgliedsnummer.toLower();
            if ((!nummer.isEmpty() && wort_enthalten(text, nummer)) ||
                wort_enthalten(text, name_schluessel(p.vorname, p.nachname)))
                genannt.push_back(p.mitglied_id);
        }
        std::sort(genannt.begin(), genannt.end());
        genannt.erase(std::unique(genannt.begin(), genannt.end()), genannt.end());
        return genannt;
    }

    const OffeneForderung* posten(std::int64_t sollstellung_id) override {
        // Cleared first, so that a claim that is not open returns null and not the previous find.
        gefunden_.reset();
        conn_.fuer_jede(POSTEN_SQL + QStringLiteral(" AND s.id = ?"), {sollstellung_id},
                        [&](const Zeilenleser& z) { gefunden_ = forderung_aus(posten_aus(z)); });
        return gefunden_ ? &*gefunden_ : nullptr;
    }

    MitgliedName name(std::int64_t mitglied_id) override { return name_lesen(conn_, mitglied_id); }

    // Nothing to bring up to date, as the next question reads the database again.
    void aktualisieren(std::int64_t) override {}
    void nach_zahlung(std::int64_t, Cent, bool) override {}

  private:
    Verbindung& conn_;
    std::vector<OffeneForderung> liste_;
    std::optional<OffeneForderung> gefunden_;
};

}  // namespace

QString text_normalisieren(const QString& text) {
    // Full lower-casing only where it is needed: most names and texts are plain ASCII.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    QString ergebnis;
    ergebnis.reserve(text.size() + 8);
    // toLower comes first for texts beyond ASCII, because normalform_schreiben knows the small
    // umlauts alone: "MÜLLER  Straße" becomes "mueller strasse".
    normalform_schreiben(ascii ? text : text.toLower(), [&](char16_t c) { ergebnis += QChar(c); });
    return ergebnis;
}

bool wort_enthalten(const QString& text, const QString& teil) {
    if (teil.isEmpty()) return false;
    // A match inside a word does not end the search: for "12" in "112 12" the one at 1 fails on
    // its left side and the one at 4 counts.
    for (qsizetype i = text.indexOf(teil); i >= 0; i = text.indexOf(teil, i + 1))
        if (grenzen(text, i, i + teil.size())) return true;
    return false;
}

std::unique_ptr<PostenSuche> index_laden(Verbindung& conn) {
    return std::make_unique<Index>(conn);
}

std::unique_ptr<PostenSuche> ohne_index(Verbindung& conn) {
    return std::make_unique<OhneIndex>(conn);
}

}  // namespace kolmbar::camt::detail

namespace kolmbar::camt {

// Reads afresh at each call, earliest due date first and lower claim id first within a date.
std::vector<Posten> offene_posten_lesen(Verbindung& conn) {
    std::vector<Posten> liste;
    conn.fuer_jede(detail::POSTEN_SQL + QStringLiteral(" ORDER BY s.faellig_am, s.id"), {},
                   [&](const Zeilenleser& z) { liste.push_back(detail::posten_aus(z)); });
    return liste;
}

}  // namespace kolmbar::camt

#include "kolmbar/camt/posten_suche.h"

#include <QHash>

#include <algorithm>
#include <unordered_map>

namespace kolmbar::camt::detail {

namespace {

bool wortzeichen(QChar c) {
    return c.isLetterOrNumber();
}

// Whether a match of [anfang, ende) in `text` stands on word boundaries.
bool grenzen(const QString& text, qsizetype anfang, qsizetype ende) {
    const bool links = anfang == 0 || !wortzeichen(text[anfang - 1]) || !wortzeichen(text[anfang]);
    const bool rechts =
        ende == text.size() || !wortzeichen(text[ende]) || !wortzeichen(text[ende - 1]);
    return links && rechts;
}

const QString POSTEN_SQL = QStringLiteral(
    "SELECT s.id, s.mitglied_id, s.betrag_cent, s.faellig_am, s.zeitraum_von, s.zeitraum_bis, "
    "s.betrag_cent - COALESCE((SELECT SUM(z.betrag_cent) FROM zahlungen z "
    "WHERE z.sollstellung_id = s.id), 0), COALESCE(m.mitgliedsnummer, ''), m.vorname, m.nachname "
    "FROM sollstellungen s JOIN mitglieder m ON m.id = s.mitglied_id "
    "WHERE s.status IN ('offen', 'teilbezahlt')");

// What the index keeps of an open claim, and its member's names (read only for a new member).
// The sum of the payments is null without any.
const QString FORDERUNG_SQL = QStringLiteral(
    "SELECT s.id, s.mitglied_id, s.betrag_cent, s.faellig_am, "
    "(SELECT SUM(z.betrag_cent) FROM zahlungen z "
    "WHERE z.sollstellung_id = s.id), COALESCE(m.mitgliedsnummer, ''), m.vorname, m.nachname "
    "FROM sollstellungen s JOIN mitglieder m ON m.id = s.mitglied_id "
    "WHERE s.status IN ('offen', 'teilbezahlt')");

const QString NAME_SQL = QStringLiteral(
    "SELECT vorname, nachname, COALESCE(mitgliedsnummer, '') FROM mitglieder WHERE id = ?");

Posten posten_aus(const Zeilenleser& z) {
    return Posten{z.zahl(0), z.zahl(1), z.zahl(2), z.text(3), z.text(4),
                  z.text(5), z.zahl(6), z.text(7), z.text(8), z.text(9)};
}

OffeneForderung forderung_aus(const Posten& p) {
    return {p.sollstellung_id, p.mitglied_id, p.betrag_cent, p.rest_cent, p.faellig_am};
}

bool frueher(const OffeneForderung& a, const OffeneForderung& b) {
    return std::tie(a.faellig_am, a.sollstellung_id) < std::tie(b.faellig_am, b.sollstellung_id);
}

MitgliedName name_lesen(Verbindung& conn, std::int64_t mitglied_id) {
    MitgliedName name;
    conn.fuer_jede(NAME_SQL, {mitglied_id}, [&](const Zeilenleser& z) {
        name = {z.text(0), z.text(1), z.text(2)};
    });
    return name;
}

QString name_schluessel(const QString& vorname, const QString& nachname) {
    return text_normalisieren(vorname + QLatin1Char(' ') + nachname);
}

// Looks keys up by a view into the remittance text, without a copy per candidate.
struct SichtHash {
    using is_transparent = void;
    std::size_t operator()(QStringView s) const noexcept { return qHash(s); }
};

class Index final : public PostenSuche {
  public:
    explicit Index(Verbindung& conn) : conn_(conn) {
        conn_.fuer_jede(FORDERUNG_SQL, {}, [&](const Zeilenleser& z) {
            OffeneForderung f = forderung_aus(z);
            mitglied_von_.insert(f.sollstellung_id, f.mitglied_id);
            mitglied_aus(z, f.mitglied_id).offen.push_back(std::move(f));
        });
        for (auto& [id, m] : mitglieder_)
            if (m.offen.size() > 1) std::sort(m.offen.begin(), m.offen.end(), frueher);
    }

    const std::vector<OffeneForderung>& des_mitglieds(std::int64_t mitglied_id) override {
        static const std::vector<OffeneForderung> keine;
        auto it = mitglieder_.find(mitglied_id);
        return it == mitglieder_.end() ? keine : it->second.offen;
    }

    std::set<std::int64_t> genannte_mitglieder(const QString& text) override {
        if (!schluessel_gebaut_) schluessel_bauen();
        std::set<std::int64_t> genannt;
        const QStringView sicht(text);
        const qsizetype n = text.size();
        for (qsizetype anfang = 0; anfang < n; ++anfang) {
            if (anfang > 0 && wortzeichen(text[anfang - 1]) && wortzeichen(text[anfang])) continue;
            const qsizetype bis = std::min(n - anfang, qsizetype(laengen_.size()) - 1);
            for (qsizetype laenge = 1; laenge <= bis; ++laenge) {
                if (!laengen_[std::size_t(laenge)] || !grenzen(text, anfang, anfang + laenge))
                    continue;
                const QStringView teil = sicht.mid(anfang, laenge);
                // Most pieces of a text are no key; the filter says so without touching the
                // large table.
                if (!filter_[qHash(teil) & FILTER_MASKE]) continue;
                auto it = schluessel_.find(teil);
                if (it == schluessel_.end()) continue;
                for (const std::int64_t mitglied : it->second)
                    if (!des_mitglieds(mitglied).empty()) genannt.insert(mitglied);
            }
        }
        return genannt;
    }

    const OffeneForderung* posten(std::int64_t sollstellung_id) override {
        return finden(sollstellung_id);
    }

    MitgliedName name(std::int64_t mitglied_id) override {
        auto it = mitglieder_.find(mitglied_id);
        return it != mitglieder_.end() ? it->second.name : name_lesen(conn_, mitglied_id);
    }

    void nach_zahlung(std::int64_t sollstellung_id, Cent rest_cent, bool offen) override {
        OffeneForderung* f = finden(sollstellung_id);
        if (!f || !offen)
            return offen ? aktualisieren(sollstellung_id) : entfernen(sollstellung_id);
        f->rest_cent = rest_cent;
        f->mit_zahlungen = true;
    }

    void aktualisieren(std::int64_t sollstellung_id) override {
        entfernen(sollstellung_id);
        conn_.fuer_jede(FORDERUNG_SQL + QStringLiteral(" AND s.id = ?"), {sollstellung_id},
                        [&](const Zeilenleser& z) {
                            OffeneForderung f = forderung_aus(z);
                            Mitglied& m = mitglied_aus(z, f.mitglied_id);
                            mitglied_von_.insert(f.sollstellung_id, f.mitglied_id);
                            m.offen.insert(
                                std::upper_bound(m.offen.begin(), m.offen.end(), f, frueher), f);
                            if (schluessel_gebaut_ && !m.im_schluessel)
                                schluessel_merken(f.mitglied_id, m);
                        });
    }

  private:
    // A member seen with open claims. Kept when the last one is paid: the text search asks for
    // claims at the time of the search, so its keys need no counting.
    struct Mitglied {
        MitgliedName name;
        std::vector<OffeneForderung> offen;  // by due date, then claim id
        bool im_schluessel = false;
    };

    static OffeneForderung forderung_aus(const Zeilenleser& z) {
        const bool mit_zahlungen = !z.ist_null(4);
        return {z.zahl(0), z.zahl(1),    z.zahl(2), z.zahl(2) - (mit_zahlungen ? z.zahl(4) : 0),
                z.text(3), mit_zahlungen};
    }

    Mitglied& mitglied_aus(const Zeilenleser& z, std::int64_t mitglied_id) {
        auto [it, neu] = mitglieder_.try_emplace(mitglied_id);
        if (neu) it->second.name = {z.text(6), z.text(7), z.text(5)};
        return it->second;
    }

    OffeneForderung* finden(std::int64_t sollstellung_id) {
        auto it = mitglied_von_.constFind(sollstellung_id);
        if (it == mitglied_von_.constEnd()) return nullptr;
        for (OffeneForderung& f : mitglieder_[it.value()].offen)
            if (f.sollstellung_id == sollstellung_id) return &f;
        return nullptr;
    }

    void entfernen(std::int64_t sollstellung_id) {
        auto it = mitglied_von_.find(sollstellung_id);
        if (it == mitglied_von_.end()) return;
        auto& liste = mitglieder_[it.value()].offen;
        liste.erase(std::remove_if(liste.begin(), liste.end(),
                                   [&](const OffeneForderung& f) {
                                       return f.sollstellung_id == sollstellung_id;
                                   }),
                    liste.end());
        mitglied_von_.erase(it);
    }

    // Built at the first text search only: most credits are found by their references.
    void schluessel_bauen() {
        for (auto& [id, m] : mitglieder_) schluessel_merken(id, m);
        schluessel_gebaut_ = true;
    }

    void schluessel_merken(std::int64_t mitglied_id, Mitglied& m) {
        for (const QString& s :
             {m.name.nummer.toLower(), name_schluessel(m.name.vorname, m.name.nachname)}) {
            if (s.isEmpty()) continue;
            schluessel_[s].push_back(mitglied_id);
            if (laengen_.size() <= std::size_t(s.size()))
                laengen_.resize(std::size_t(s.size()) + 1);
            laengen_[std::size_t(s.size())] = true;
            filter_[qHash(QStringView(s)) & FILTER_MASKE] = true;
        }
        m.im_schluessel = true;
    }

    Verbindung& conn_;
    std::unordered_map<std::int64_t, Mitglied> mitglieder_;
    QHash<std::int64_t, std::int64_t> mitglied_von_;
    bool schluessel_gebaut_ = false;
    std::unordered_map<QString, std::vector<std::int64_t>, SichtHash, std::equal_to<>> schluessel_;
    std::vector<bool> laengen_ = std::vector<bool>(1);  // by length: some key has it
    static constexpr std::size_t FILTER_MASKE = (std::size_t(1) << 19) - 1;
    std::vector<bool> filter_ = std::vector<bool>(FILTER_MASKE + 1);  // by hash: some key may
};

class OhneIndex final : public PostenSuche {
  public:
    explicit OhneIndex(Verbindung& conn) : conn_(conn) {}

    const std::vector<OffeneForderung>& des_mitglieds(std::int64_t mitglied_id) override {
        liste_.clear();
        for (const Posten& p : offene_posten_lesen(conn_))
            if (p.mitglied_id == mitglied_id) liste_.push_back(forderung_aus(p));
        return liste_;
    }

    std::set<std::int64_t> genannte_mitglieder(const QString& text) override {
        std::set<std::int64_t> genannt;
        for (const Posten& p : offene_posten_lesen(conn_)) {
            const QString nummer = p.mitgliedsnummer.toLower();
            if ((!nummer.isEmpty() && wort_enthalten(text, nummer)) ||
                wort_enthalten(text, name_schluessel(p.vorname, p.nachname)))
                genannt.insert(p.mitglied_id);
        }
        return genannt;
    }

    const OffeneForderung* posten(std::int64_t sollstellung_id) override {
        gefunden_.reset();
        conn_.fuer_jede(POSTEN_SQL + QStringLiteral(" AND s.id = ?"), {sollstellung_id},
                        [&](const Zeilenleser& z) { gefunden_ = forderung_aus(posten_aus(z)); });
        return gefunden_ ? &*gefunden_ : nullptr;
    }

    MitgliedName name(std::int64_t mitglied_id) override { return name_lesen(conn_, mitglied_id); }

    void aktualisieren(std::int64_t) override {}
    void nach_zahlung(std::int64_t, Cent, bool) override {}

  private:
    Verbindung& conn_;
    std::vector<OffeneForderung> liste_;
    std::optional<OffeneForderung> gefunden_;
};

}  // namespace

QString text_normalisieren(const QString& text) {
    QString klein = text.toLower();
    QString ergebnis;
    ergebnis.reserve(klein.size() + 8);
    bool leer = false;
    for (QChar c : klein) {
        if (c.isSpace()) {
            leer = true;
            continue;
        }
        if (leer && !ergebnis.isEmpty()) ergebnis += QLatin1Char(' ');
        leer = false;
        switch (c.unicode()) {
            case 0x00E4:
                ergebnis += QLatin1String("ae");
                break;
            case 0x00F6:
                ergebnis += QLatin1String("oe");
                break;
            case 0x00FC:
                ergebnis += QLatin1String("ue");
                break;
            case 0x00DF:
                ergebnis += QLatin1String("ss");
                break;
            default:
                ergebnis += c;
        }
    }
    return ergebnis;
}

bool wort_enthalten(const QString& text, const QString& teil) {
    if (teil.isEmpty()) return false;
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

std::vector<Posten> offene_posten_lesen(Verbindung& conn) {
    std::vector<Posten> liste;
    conn.fuer_jede(detail::POSTEN_SQL + QStringLiteral(" ORDER BY s.faellig_am, s.id"), {},
                   [&](const Zeilenleser& z) { liste.push_back(detail::posten_aus(z)); });
    return liste;
}

}  // namespace kolmbar::camt

#include "kolmbar/camt/posten_suche.h"

#include <algorithm>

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

Posten posten_aus(const Zeilenleser& z) {
    return Posten{z.zahl(0), z.zahl(1), z.zahl(2), z.text(3), z.text(4),
                  z.text(5), z.zahl(6), z.text(7), z.text(8), z.text(9)};
}

bool frueher(const Posten& a, const Posten& b) {
    return std::tie(a.faellig_am, a.sollstellung_id) < std::tie(b.faellig_am, b.sollstellung_id);
}

QString name_schluessel(const Posten& p) {
    return text_normalisieren(p.vorname + QLatin1Char(' ') + p.nachname);
}

class Index final : public PostenSuche {
  public:
    explicit Index(Verbindung& conn) : conn_(conn) {
        conn_.fuer_jede(POSTEN_SQL, {}, [&](const Zeilenleser& z) { einfuegen(posten_aus(z)); });
        for (auto& [id, liste] : je_mitglied_) std::sort(liste.begin(), liste.end(), frueher);
    }

    std::vector<Posten> des_mitglieds(std::int64_t mitglied_id) override {
        auto it = je_mitglied_.find(mitglied_id);
        return it == je_mitglied_.end() ? std::vector<Posten>{} : it->second;
    }

    std::set<std::int64_t> genannte_mitglieder(const QString& text) override {
        std::set<std::int64_t> genannt;
        const qsizetype n = text.size();
        for (qsizetype anfang = 0; anfang < n; ++anfang) {
            if (anfang > 0 && wortzeichen(text[anfang - 1]) && wortzeichen(text[anfang])) continue;
            for (const auto& [laenge, zaehler] : laengen_) {
                if (anfang + laenge > n) break;
                if (!grenzen(text, anfang, anfang + laenge)) continue;
                auto it = schluessel_.constFind(text.mid(anfang, laenge));
                if (it == schluessel_.constEnd()) continue;
                for (const auto& [mitglied, anzahl] : it.value())
                    if (je_mitglied_.count(mitglied)) genannt.insert(mitglied);
            }
        }
        return genannt;
    }

    std::optional<Posten> posten(std::int64_t sollstellung_id) override {
        const Posten* p = finden(sollstellung_id);
        return p ? std::optional<Posten>(*p) : std::nullopt;
    }

    void nach_zahlung(std::int64_t sollstellung_id, Cent rest_cent, bool offen) override {
        Posten* p = finden(sollstellung_id);
        if (!p || !offen)
            return offen ? aktualisieren(sollstellung_id) : entfernen(sollstellung_id);
        p->rest_cent = rest_cent;
    }

    void aktualisieren(std::int64_t sollstellung_id) override {
        entfernen(sollstellung_id);
        conn_.fuer_jede(POSTEN_SQL + QStringLiteral(" AND s.id = ?"), {sollstellung_id},
                        [&](const Zeilenleser& z) {
                            Posten p = posten_aus(z);
                            auto& liste = je_mitglied_[p.mitglied_id];
                            liste.insert(std::upper_bound(liste.begin(), liste.end(), p, frueher),
                                         p);
                            schluessel_merken(p, +1);
                            mitglied_von_[p.sollstellung_id] = p.mitglied_id;
                        });
    }

  private:
    Posten* finden(std::int64_t sollstellung_id) {
        auto it = mitglied_von_.find(sollstellung_id);
        if (it == mitglied_von_.end()) return nullptr;
        auto& liste = je_mitglied_[it->second];
        for (Posten& p : liste)
            if (p.sollstellung_id == sollstellung_id) return &p;
        return nullptr;
    }

    void einfuegen(const Posten& p) {
        je_mitglied_[p.mitglied_id].push_back(p);
        mitglied_von_[p.sollstellung_id] = p.mitglied_id;
        schluessel_merken(p, +1);
    }

    void entfernen(std::int64_t sollstellung_id) {
        auto it = mitglied_von_.find(sollstellung_id);
        if (it == mitglied_von_.end()) return;
        auto& liste = je_mitglied_[it->second];
        auto pos = std::find_if(liste.begin(), liste.end(), [&](const Posten& p) {
            return p.sollstellung_id == sollstellung_id;
        });
        if (pos != liste.end()) {
            schluessel_merken(*pos, -1);
            liste.erase(pos);
        }
        if (liste.empty()) je_mitglied_.erase(it->second);
        mitglied_von_.erase(it);
    }

    // Keys count the open claims behind them, so a member drops out with the last one.
    void schluessel_merken(const Posten& p, int delta) {
        const QString nummer = p.mitgliedsnummer.toLower();
        for (const QString& s : {nummer, name_schluessel(p)}) {
            if (s.isEmpty()) continue;
            auto& je = schluessel_[s];
            if ((je[p.mitglied_id] += delta) <= 0) je.erase(p.mitglied_id);
            if (je.empty()) schluessel_.remove(s);
            if ((laengen_[s.size()] += delta) <= 0) laengen_.erase(s.size());
        }
    }

    Verbindung& conn_;
    std::map<std::int64_t, std::vector<Posten>> je_mitglied_;
    std::map<std::int64_t, std::int64_t> mitglied_von_;
    QHash<QString, std::map<std::int64_t, int>> schluessel_;
    std::map<qsizetype, int> laengen_;
};

class OhneIndex final : public PostenSuche {
  public:
    explicit OhneIndex(Verbindung& conn) : conn_(conn) {}

    std::vector<Posten> des_mitglieds(std::int64_t mitglied_id) override {
        std::vector<Posten> liste;
        for (const Posten& p : offene_posten_lesen(conn_))
            if (p.mitglied_id == mitglied_id) liste.push_back(p);
        return liste;
    }

    std::set<std::int64_t> genannte_mitglieder(const QString& text) override {
        std::set<std::int64_t> genannt;
        for (const Posten& p : offene_posten_lesen(conn_)) {
            const QString nummer = p.mitgliedsnummer.toLower();
            if ((!nummer.isEmpty() && wort_enthalten(text, nummer)) ||
                wort_enthalten(text, name_schluessel(p)))
                genannt.insert(p.mitglied_id);
        }
        return genannt;
    }

    std::optional<Posten> posten(std::int64_t sollstellung_id) override {
        std::optional<Posten> gefunden;
        conn_.fuer_jede(POSTEN_SQL + QStringLiteral(" AND s.id = ?"), {sollstellung_id},
                        [&](const Zeilenleser& z) { gefunden = posten_aus(z); });
        return gefunden;
    }

    void aktualisieren(std::int64_t) override {}
    void nach_zahlung(std::int64_t, Cent, bool) override {}

  private:
    Verbindung& conn_;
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

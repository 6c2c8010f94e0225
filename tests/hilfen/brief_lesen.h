#pragma once

// PDF letters as poppler reads them back: title, page texts and the boxes of single words.

#include <QString>

#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>
#include <optional>
#include <vector>

namespace kolmbar::test {

struct Wort {
    QString text;
    // Points from the page's top left corner.
    double links = 0, oben = 0, rechts = 0, unten = 0;
};

struct GelesenesPdf {
    bool gelesen = false;
    QString titel;
    bool eingebettet = true;
    // Raw text per page (line breaks kept, no-break spaces as blanks).
    std::vector<QString> seiten;
    std::vector<std::vector<Wort>> woerter;
    double breite_pt = 0, hoehe_pt = 0;

    QString alles() const {
        QString s;
        for (const QString& t : seiten) s += t + '\n';
        return s;
    }
    // The first word of page `seite` equal to `text`.
    std::optional<Wort> wort(int seite, const QString& text) const {
        for (const Wort& w : woerter[size_t(seite)])
            if (w.text == text) return w;
        return std::nullopt;
    }
};

inline QString aus_poppler(const poppler::ustring& u) {
    auto bytes = u.to_utf8();
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

inline GelesenesPdf pdf_lesen(const QString& pfad) {
    GelesenesPdf g;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pfad.toStdString()));
    if (!doc) {
        ADD_FAILURE() << "kein lesbares PDF: " << pfad.toStdString();
        return g;
    }
    g.gelesen = true;
    g.titel = aus_poppler(doc->info_key("Title"));
    for (const poppler::font_info& f : doc->fonts())
        if (!f.is_embedded()) g.eingebettet = false;
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> seite(doc->create_page(i));
        g.seiten.push_back(aus_poppler(seite->text()).replace(QChar(0xA0), ' '));
        std::vector<Wort> woerter;
        for (const poppler::text_box& b : seite->text_list()) {
            const auto r = b.bbox();
            woerter.push_back({aus_poppler(b.text()), r.left(), r.top(), r.right(), r.bottom()});
        }
        g.woerter.push_back(std::move(woerter));
        g.breite_pt = seite->page_rect().width();
        g.hoehe_pt = seite->page_rect().height();
    }
    return g;
}

}  // namespace kolmbar::test

#include "engine/modern_links.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "engine/link_extraction.h"
#include "project/settings_store.h"

namespace kvx {
namespace {

// Feeds the page through the job's body buffer in reads of chunk bytes (0: as much as fits).
std::vector<std::string> Scan(const std::string& page, size_t chunk = 0) {
    std::vector<std::string> links;
    char buffer[kBodyBufferSize];
    int32_t pending = 0;
    size_t offset = 0;
    while (offset < page.size()) {
        size_t room = static_cast<size_t>(kBodyBufferSize - pending);
        size_t n = std::min({chunk ? chunk : room, room, page.size() - offset});
        if (n == 0) break;
        std::memcpy(buffer + pending, page.data() + offset, n);
        pending += static_cast<int32_t>(n);
        offset += n;
        ScanTodaysPageLinks(buffer, pending, [&](const std::string& l) { links.push_back(l); });
    }
    return links;
}

using Links = std::vector<std::string>;

TEST(TodaysLinks, TagsOfTodaysPages) {
    struct Case {
        const char* page;
        Links links;
    } cases[] = {
        // The largest srcset candidate wins over src, by width or else by density.
        {"<img src=s.jpg srcset=\"m.jpg 640w, l.jpg 1280w, x.jpg 320w\">", {"l.jpg"}},
        {"<img srcset='a.jpg, b.jpg 2x, c.jpg 1.5x' src=a.jpg>", {"b.jpg"}},
        {"<img srcset=\"\" src=plain.png>", {"plain.png"}},
        // <picture>: every <source> gives its largest candidate, the <img> its own.
        {"<picture><source type=image/avif srcset=\"p.avif 1x, p2.avif 2x\">"
         "<source type=\"image/webp\" srcset=\"p.webp\"><img src=\"p.jpg\"></picture>",
         {"p2.avif", "p.webp", "p.jpg"}},
        {"<video><source src=clip.mp4 type=video/mp4></video>", {"clip.mp4"}},
        // Nothing to fetch is never handed on.
        {"<img src=\"data:image/png;base64,iVBOR\"><img src='javascript:void(0)'>"
         "<a href=\"mailto:me@h.example\">m</a><a href=#top>t</a><img src=\"#\">",
         {}},
        {"<img srcset=\"data:image/gif;base64,R0lG 100w, real.webp 50w\">", {"real.webp"}},
        // Anchors to pictures of today's types; other anchors as before.
        {"<a href=big.webp>a</a><a href=\"v.AVIF\">b</a><a href=x.svg>c</a><a href=h.heic>"
         "<a href=j.jxl><a href=n.apng><a href=page.html><a href=old.jpg>",
         {"big.webp", "v.AVIF", "x.svg", "h.heic", "j.jxl", "n.apng", "old.jpg"}},
        // The real attribute, not a word inside another one's value; &amp; undone.
        {"<img alt=\"src here\" data-x=srcset src=\"real.jpg?a=1&amp;b=2\">", {"real.jpg?a=1&b=2"}},
        {"<IMG SRC=//cdn.example/c.jpg>", {"//cdn.example/c.jpg"}},
        {"<img/src=slash.jpg>", {"slash.jpg"}},
        {"<img src=\"a\r\nb.jpg\">", {"ab.jpg"}},
        {"<imgsrc=a.jpg><sourcex src=b.jpg><area href=c.jpg>", {}},
        {"<img src=never-closed.jpg", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scan(c.page), c.links) << "page: " << c.page;
    }
}

// Tags found whatever the reads' sizes, also a <source start split across two reads.
TEST(TodaysLinks, AnyReadSizes) {
    const std::string page =
        "<html><body>text <picture><source srcset=\"a.webp 1x, a2.webp 2x\"><img src=a.jpg "
        "srcset=\"a-400.jpg 400w, a-800.jpg 800w\"></picture> more <a href=full.avif>f</a>"
        "<img src=\"data:image/png;base64,AAAA\"></body></html>";
    const Links expected{"a2.webp", "a-800.jpg", "full.avif"};
    for (size_t chunk = 1; chunk <= 16; ++chunk) {
        EXPECT_EQ(Scan(page, chunk), expected) << "reads of " << chunk;
    }
}

TEST(TodaysLinks, SrcsetCandidates) {
    struct Case {
        const char* srcset;
        std::optional<std::string> largest;
    } cases[] = {
        {"a.jpg 100w, b.jpg 300w, c.jpg 200w", "b.jpg"},
        {"a.jpg 1x, b.jpg 3x, c.jpg 2x", "b.jpg"},
        {"a.jpg, b.jpg 0.5x", "a.jpg"},          // no descriptor is 1x
        {"a.jpg 2x, b.jpg 100w", "b.jpg"},       // widths decide when there are any
        {"a.jpg 100w, b.jpg 100w", "a.jpg"},     // the first of equals
        {"  a.jpg   640w  ,b.jpg 1280w  ", "b.jpg"},
        {"a,b.jpg 10w, c.jpg 5w", "a,b.jpg"},    // a comma inside a URL
        {"a.jpg, b.jpg 2x", "b.jpg"},
        {"a.jpg,, b.jpg 0.5x", "a.jpg"},         // commas right after a URL end it
        {"a.jpg (max-width: 10px, x) 2x, b.jpg 1x", "a.jpg"},
        {"a.jpg 99999999999999999999w, b.jpg 5w", "a.jpg"},
        {"a.jpg 1.w, b.jpg xw, c.jpg 3q", "a.jpg"},
        {"data:image/png;base64,AA 900w, #frag 800w, javascript:x 700w", std::nullopt},
        {"", std::nullopt},
        {" , , ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LargestSrcsetCandidate(c.srcset), c.largest) << "srcset: '" << c.srcset << "'";
    }
}

TEST(TodaysLinks, FetchableLinks) {
    for (const char* link : {"a.jpg", "//cdn.example/x.webp", "http://h/a.jpg", "?p=2", "x#frag"}) {
        EXPECT_TRUE(IsFetchableLink(link)) << link;
    }
    for (const char* link : {"", "  ", "#", "#top", "data:,x", "DATA:image/png;base64,A",
                             "javascript:go()", " JavaScript:go()", "mailto:a@b.example"}) {
        EXPECT_FALSE(IsFetchableLink(link)) << link;
    }
}

// With the preference off, pages are scanned by the older rules; today's picture types in
// anchors follow their own preference.
TEST(TodaysLinks, OlderRulesWithoutThePreferences) {
    const UserPreferences saved = CurrentPreferences;
    CurrentPreferences.ModernPictureTypes = false;
    EXPECT_FALSE(IsHrefUrlAccepted(std::string("big.webp")));
    CurrentPreferences.ModernPictureTypes = true;
    EXPECT_TRUE(IsHrefUrlAccepted(std::string("big.webp")));
    CurrentPreferences = saved;
}

TEST(TodaysLinks, RandomBytesNeverBreakTheScan) {
    std::mt19937 random(11);
    const char* pieces[] = {"<img ", "<source ", "<a ", "srcset=", "src=", "href=", "\"", "'",
                            ">", " 2x,", "100w", ",", "data:", "#", "&amp;", "\r\n", "x.jpg"};
    for (int round = 0; round < 300; ++round) {
        std::string page;
        for (int k = 0; k < 200; ++k) page += pieces[random() % std::size(pieces)];
        Scan(page, 1 + random() % 64);
    }
}

}  // namespace
}  // namespace kvx

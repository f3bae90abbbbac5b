#include "engine/modern_links.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "engine/link_extraction.h"
#include "model/queue.h"
#include "model/project.h"
#include "platform/settings_store.h"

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

// Lazy-loading markup: the real picture in a data- attribute, a placeholder or a data: GIF in
// src. One picture per tag, the lazy one first.
TEST(TodaysLinks, LazyPictures) {
    struct Case {
        const char* page;
        Links links;
    } cases[] = {
        {"<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" data-src=\"/p/a.jpg\" "
         "class=lazyload>",
         {"/p/a.jpg"}},
        {"<img src=placeholder.svg data-sizes=auto data-srcset=\"a-400.jpg 400w, a-1600.jpg 1600w, "
         "a-800.jpg 800w\">",
         {"a-1600.jpg"}},
        // The lazy attributes win over the tag's own srcset and src.
        {"<img src=lqip.jpg srcset=\"s-800.jpg 800w\" data-srcset=\"l-400.jpg 400w, l-2000.jpg 2000w\""
         " data-src=l-1000.jpg>",
         {"l-2000.jpg"}},
        {"<img data-original=orig.jpg src=blank.gif>", {"orig.jpg"}},
        {"<img data-lazy-src=lazy.webp src=\"data:,\">", {"lazy.webp"}},
        {"<IMG DATA-SRC='up.jpg'>", {"up.jpg"}},
        // A data: placeholder in a lazy attribute is passed over for the next one.
        {"<img data-src=\"data:image/png;base64,AA\" data-original=real.jpg>", {"real.jpg"}},
        {"<img data-srcset=\"data:image/gif;base64,R0 1x\" src=fallback.jpg>", {"fallback.jpg"}},
        {"<img data-srcset=\"\" data-src=\"\" srcset=\"own-2x.jpg 2x\" src=own.jpg>", {"own-2x.jpg"}},
        {"<img src=\"data:image/gif;base64,R0\" data-src=\"data:,x\">", {}},
        // <picture> with lazy sources, and the <noscript> copy that the page scan queues once.
        {"<picture><source type=image/webp data-srcset=\"p.webp 1x, p2.webp 2x\">"
         "<img data-src=p.jpg src=blank.gif></picture>",
         {"p2.webp", "p.jpg"}},
        {"<img data-src=n.jpg src=\"data:,\"><noscript><img src=n.jpg></noscript>", {"n.jpg", "n.jpg"}},
        // Only these names: a data- attribute of another name is no picture.
        {"<img data-src-retina=x.jpg data-full=z.jpg src=y.jpg>", {"y.jpg"}},
        {"<img alt=\"data-src=fake.jpg\" src=true.jpg>", {"true.jpg"}},
        // An anchor's data-src is nothing.
        {"<a href=page.html data-src=a.jpg>x</a>", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scan(c.page), c.links) << "page: " << c.page;
        EXPECT_EQ(Scan(c.page, 3), c.links) << "page in reads of 3: " << c.page;
    }
}

// Anchors of today's sites: a picture extension whatever the query, and names without any
// extension as pictures on approval of their reply.
TEST(TodaysLinks, AnchorTargets) {
    const UserPreferences saved = CurrentPreferences;
    using T = AnchorTarget;
    struct Case {
        const char* href;
        T modern;  // with ModernPictureTypes
        T older;   // without
    } cases[] = {
        {"photo.jpg?w=1600&q=80", T::Picture, T::Picture},
        {"/x/photo.JPEG#top", T::Picture, T::Picture},
        {"big.webp?x=1", T::Picture, T::None},
        {"http://cdn.example/a/b.avif?format=auto", T::Picture, T::None},
        {"/image/12345?format=webp", T::PictureIfImage, T::None},
        {"https://cdn.example/i/abc", T::PictureIfImage, T::None},
        {"about", T::PictureIfImage, T::None},
        {"page.html?img=a.jpg", T::None, T::None},
        {"v1.2", T::None, T::None},
        {"https://cdn.example", T::None, T::None},   // a host, no name
        {"//cdn.example.jpg", T::None, T::None},     // the dot is the host's
        {"//cdn.example/", T::None, T::None},
        {"gallery/", T::None, T::None},
        {"?page=2", T::None, T::None},
        {"#top", T::None, T::None},
        {"tel:+441234567", T::None, T::None},
        {"sms:123", T::None, T::None},
    };
    for (const auto& c : cases) {
        CurrentPreferences.ModernPictureTypes = true;
        EXPECT_EQ(TodaysAnchorTarget(c.href), c.modern) << c.href;
        CurrentPreferences.ModernPictureTypes = false;
        EXPECT_EQ(TodaysAnchorTarget(c.href), c.older) << c.href << " (older types)";
    }
    CurrentPreferences = saved;

    // The scan hands the two kinds to their own receivers.
    Links pictures, ifImage;
    TodaysTagLinks("<a href=\"/image/7?format=webp\"",
                   [&](const std::string& l) { pictures.push_back(l); },
                   [&](const std::string& l) { ifImage.push_back(l); });
    TodaysTagLinks("<a href=\"p.jpg?w=2&amp;h=1\"",
                   [&](const std::string& l) { pictures.push_back(l); },
                   [&](const std::string& l) { ifImage.push_back(l); });
    EXPECT_EQ(pictures, Links{"p.jpg?w=2&h=1"});
    EXPECT_EQ(ifImage, Links{"/image/7?format=webp"});
}

// A lazy <img> and its <noscript> copy are one picture, also when the first was already taken
// from the queue before the copy arrived and no duplicate rule of the project applies.
TEST(TodaysLinks, EachPictureQueuedOncePerPage) {
    const UserPreferences savedPreferences = CurrentPreferences;
    const bool savedNoDuplicates = CurrentProject.NoDuplicateUrls;
    CurrentProject.NoDuplicateUrls = false;
    for (bool modern : {true, false}) {
        CurrentPreferences.ModernLinkScan = modern;
        QueueClear();
        PageScan scan;
        char buffer[kBodyBufferSize];
        int32_t pending = 0;
        auto feed = [&](const std::string& bytes) {
            std::memcpy(buffer + pending, bytes.data(), bytes.size());
            pending += static_cast<int32_t>(bytes.size());
            WritePageBody("http://h.example/p/page.html", buffer, pending, scan);
        };
        feed("<img data-src=n.jpg src=n.jpg><img src=\"data:,\">");
        ASSERT_EQ(QueueCount(), 1);
        std::string url, base, file;
        ItemKind kind;
        uint16_t retries;
        uint32_t resume;
        ASSERT_TRUE(QueueTakeFirst(url, base, kind, retries, nullptr, &resume, file));
        feed("<noscript><img src=n.jpg></noscript><img src=/p/n.jpg><img src=other.jpg>");
        const Links expected =
            modern ? Links{"other.jpg"} : Links{"n.jpg", "/p/n.jpg", "other.jpg"};
        EXPECT_EQ(QueueUrls(), expected) << (modern ? "today's scan" : "older scan");
    }
    QueueClear();
    CurrentProject.NoDuplicateUrls = savedNoDuplicates;
    CurrentPreferences = savedPreferences;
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

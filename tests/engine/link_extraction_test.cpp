/*
 * Checks which tags, values and extensions yield links, and that the result does not depend on how
 * a page is cut into reads. Scan plays the part of a download: it appends each read to one fixed
 * buffer behind the tail left by the previous call, and ScanPageLinks hands out the links found
 * and lowers the pending count. The random test compares a page fed in small reads with the same
 * page fed in reads as large as fit.
 */
#include "engine/link_extraction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace kvx {
namespace {

// Feeds the page through the body buffer in reads of the given sizes, as a job does.
std::vector<std::string> Scan(const std::string& page, const std::vector<size_t>& readSizes) {
    std::vector<std::string> links;
    char buffer[kBodyBufferSize];
    int32_t pending = 0;
    size_t offset = 0, read = 0;
    while (offset < page.size()) {
        // Pending must stay between 0 and kBodyBufferSize, since a negative difference would turn
        // into a huge size_t here.
        size_t room = static_cast<size_t>(kBodyBufferSize - pending);
        // When the listed sizes run out, each further read takes all the room. A listed size
        // larger than the room is cut down, and the bytes left over go to the next read.
        size_t want = read < readSizes.size() ? readSizes[read++] : room;
        size_t n = std::min({want, room, page.size() - offset});
        if (n == 0) break;  // an unfinished tag filled the buffer: the job's data ends here
        std::memcpy(buffer + pending, page.data() + offset, n);
        pending += static_cast<int32_t>(n);
        offset += n;
        // The next memcpy writes at buffer + pending, so this call has to leave any unfinished tag
        // at the front of the buffer and its length in pending.
        ScanPageLinks(buffer, pending, [&](const std::string& link) { links.push_back(link); });
    }
    return links;
}

std::vector<std::string> ScanWhole(const std::string& page) { return Scan(page, {}); }

TEST(LinkExtraction, TagsAndValues) {
    struct Case {
        const char* page;
        std::vector<std::string> links;
    } cases[] = {
        {"<IMG SRC=\"photos/a.jpg\">", {"photos/a.jpg"}},
        {"<img src=x.gif width=10>", {"x.gif"}},
        {"<a href=big.JPG>x</a>", {"big.JPG"}},
        {"<a href=page2.html>x</a><a href='pic.jpg?s=1'>y</a>", {}},
        {"<img alt=\"src here\" src=\"real.jpg\">", {"here"}},
        {"<a name=top>x</a>", {}},
        {"<area href=a.jpg><frame src=b.jpg><body background=c.jpg>", {}},
        {"<img src=\"a\r\nb.jpg\">", {"ab.jpg"}},
        {"<img\tsrc=a.jpg><img\nsrc=b.jpg>", {"a.jpg", "b.jpg"}},
        {"<img src=>", {""}},
        {"<a\thref=\"clip.MPEG\">", {"clip.MPEG"}},
        {"<imgsrc=a.jpg>", {}},
        {"text <img src=1.jpg> more <a href=2.jpg>two</a> end", {"1.jpg", "2.jpg"}},
        {"<img src=a.jpg", {}},  // never closed
        {"<a href=http://h.jpg>", {"http://h.jpg"}},  // the last dot may be the host's
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScanWhole(c.page), c.links) << "page: " << c.page;
    }
}

// The first read is 13 bytes and ends inside the tag name. The link is found only if "<im" is kept
// and joined with "g src=" from the second read.
TEST(LinkExtraction, TagStartAcrossTwoReads) {
    std::string page = "0123456789<im";
    size_t first = page.size();
    page += "g src=\"split.jpg\">";
    EXPECT_EQ(Scan(page, {first}), (std::vector<std::string>{"split.jpg"}));
}

TEST(LinkExtraction, AnySplitGivesTheLinksOfOneRead) {
    std::mt19937 rng(7);
    const char* pieces[] = {"<img src=\"a", ".jpg\">", "<a href=b.jpeg>", "<A HREF='c.html'>",
                            "text ", "<img\nsrc=d.gif alt=x>", "<", ">", "\r\n", "<a\t",
                            "href=e.mp3>", "src", "<img ", "=f.png>", "<b>"};
    for (int round = 0; round < 300; ++round) {
        std::string page;
        int pieceCount = 5 + static_cast<int>(rng() % 200);
        for (int i = 0; i < pieceCount; ++i) page += pieces[rng() % std::size(pieces)];
        std::vector<size_t> reads;
        for (size_t total = 0; total < page.size();) {
            // At least 1, because a read of 0 bytes would end Scan early. The last size may
            // overshoot the page, and Scan cuts it.
            size_t n = 1 + rng() % 64;
            reads.push_back(n);
            total += n;
        }
        // Only pages whose unfinished tags never fill the buffer qualify; these stay far below.
        ASSERT_LT(page.size(), static_cast<size_t>(kBodyBufferSize));
        EXPECT_EQ(Scan(page, reads), ScanWhole(page)) << "page: " << page;
    }
}

TEST(IsHrefUrlAccepted, Extensions) {
    struct Case {
        // No link at all is accepted, while an empty link is refused, so the two need distinct
        // values.
        std::optional<std::string> link;
        bool accepted;
    } cases[] = {
        {std::nullopt, true}, {"a.jpg", true}, {"A.JPEG", true}, {"x.mid", true},
        {"song.mp3", true},   {"v.avi", true}, {"d.dat", true},  {"m.mpg", true},
        {"page.html", false}, {"noext", false}, {"p.jpg?s=1", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsHrefUrlAccepted(c.link), c.accepted) << (c.link ? *c.link : "(none)");
    }
}

}  // namespace
}  // namespace kvx

/*
 * Checks MatchMask against tables of cases and against ReferenceMatch, a slow search that is
 * simple enough to verify by reading. Random short inputs then go through both, and any difference
 * fails. The remaining tests cover the mask list and what IsExcluded makes of it in its two modes.
 * List and project settings are global, so these tests clear the list before and after their work.
 */
#include "model/masks.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "model/project.h"

namespace kvx {
namespace {

// The placement search in its plain form: literals with gap allowances, every increasing
// placement on matching characters tried in order until one fits. Exponential, for checking.
bool ReferenceMatch(const std::string& urlIn, const std::string& maskIn) {
    if (urlIn.size() < maskIn.size()) return false;
    // Folds a-z only and leaves bytes above 127 alone, so \xe4 and \xc4 stay different.
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
    std::string url;
    for (char c : urlIn) url += up(c);
    struct Lit {
        char c;
        long gap;
    };
    std::vector<Lit> lits;
    // The number of URL characters that may be skipped before the next literal; it starts again at
    // 0 after each literal.
    long allowance = 0;
    for (char c : maskIn) {
        if (c == '?') {
            ++allowance;
        } else if (c == '*') {
            // Sets the allowance instead of adding to it. So "*?" allows 1027 characters, while
            // "?*" and "**" allow 1026.
            allowance = 1026;
        } else {
            lits.push_back({up(c), allowance});
            allowance = 0;
        }
    }
    // A NUL as last literal stands for the end of the URL and takes the allowance left by trailing
    // wildcards. Without it, a mask would also match a URL that goes on after its last literal.
    lits.push_back({'\0', allowance});
    const long n = static_cast<long>(url.size());
    std::vector<long> pos(lits.size());
    // Places literal i somewhere behind position "after" and calls itself for the next one. The
    // gaps are compared only when all literals have a place; if they don't fit, the loops go on to
    // the next placement.
    std::function<bool(size_t, long)> place = [&](size_t i, long after) -> bool {
        if (i == lits.size()) {
            long prev = -1;
            for (size_t k = 0; k < lits.size(); ++k) {
                // The characters strictly between two literals. For "*pic?.jpg" and "pic12.jpg",
                // two lie between "c" and "." but only one is allowed, so this placement fails.
                if (pos[k] - prev - 1 > lits[k].gap) return false;
                prev = pos[k];
            }
            return true;
        }
        // Runs up to n inclusive, one past the last character, since that is where the closing NUL
        // has to be placed.
        for (long p = after + 1; p <= n; ++p) {
            char here = p < n ? url[p] : '\0';
            if (here != lits[i].c) continue;
            pos[i] = p;
            if (place(i + 1, p)) return true;
        }
        return false;
    };
    // Starting at -1 lets the first literal stand at position 0 with a gap of 0.
    return place(0, -1);
}

// A "?" covers one character or none, so "pic?.jpg" matches both pic1.jpg and pic.jpg. Each case
// also goes through ReferenceMatch, which checks the reference itself before the random test
// relies on it.
TEST(MatchMask, CasesOfTheMaskRules) {
    struct Case {
        const char* url;
        const char* mask;
        bool match;
    } cases[] = {
        {"http://h/a/b.gif", "*.gif", true},
        {"http://H/X.GIF", "*.gif", true},
        {"http://h/a.gif?x=1", "*.gif", false},
        {"http://h/pic1.jpg", "*pic?.jpg", true},
        {"http://h/pic.jpg", "*pic?.jpg", true},
        {"http://h/pic12.jpg", "*pic?.jpg", false},
        {"http://h/xy", "http://h/x*", true},
        {"http://h/x", "http://h/x*", false},
        {"http://h/a.jpg", "http://h/a.jpg", true},
        {"http://h/a.jpgx", "http://h/a.jpg", false},
        {"HTTP://H/A.JPG", "http://h/a.jpg", true},
        {"http://h/\xc4.jpg", "http://h/\xe4.jpg", false},  // only a-z fold
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchMask(c.url, c.mask), c.match) << "url " << c.url << " mask " << c.mask;
        EXPECT_EQ(ReferenceMatch(c.url, c.mask), c.match) << "reference, url " << c.url;
    }
}

TEST(MatchMask, StarCoversAtMost1026Characters) {
    std::string inside = "http://" + std::string(1019, 'a') + "b";  // 1026 before 'b'
    std::string beyond = "http://" + std::string(1020, 'a') + "b";
    EXPECT_TRUE(MatchMask(inside, "*b"));
    EXPECT_FALSE(MatchMask(beyond, "*b"));
    // The added "?" raises the allowance to 1027, just the number of characters that stand before
    // 'b' here.
    EXPECT_TRUE(MatchMask(beyond, "*?b"));
    EXPECT_EQ(MatchMask(beyond, "*b"), ReferenceMatch(beyond, "*b"));
    // Longer URLs are matched whole, by the same rules.
    std::string longUrl = "http://h/" + std::string(3000, 'x') + ".gif";
    EXPECT_FALSE(MatchMask(longUrl, "*.gif"));
    // Four stars in one mask and three in the other must give the same answer, because stars in a
    // row don't add up. The 3000 characters are too many for either.
    EXPECT_TRUE(MatchMask(longUrl, "http://h/*" + std::string(2, '*') + "*.gif") ==
                ReferenceMatch(longUrl, "http://h/***.gif"));
}

TEST(MatchMask, AgreesWithThePlacementSearchOnRandomInput) {
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(20261218);
    // Few different characters make matches frequent, and the wildcards are listed twice to fill
    // four of the seven places. With at most 10 URL characters and 7 mask characters the
    // exponential reference stays fast, but the 1026 limit is never reached; the test above covers
    // that.
    const char urlAlphabet[] = {'a', 'b', 'A', '.'};
    const char maskAlphabet[] = {'a', 'b', 'B', '?', '*', '?', '*'};
    for (int round = 0; round < 20000; ++round) {
        std::string url, mask;
        int urlLen = static_cast<int>(rng() % 11);
        int maskLen = static_cast<int>(rng() % 8);
        for (int i = 0; i < urlLen; ++i) url += urlAlphabet[rng() % 4];
        for (int i = 0; i < maskLen; ++i) mask += maskAlphabet[rng() % 7];
        ASSERT_EQ(MatchMask(url, mask), ReferenceMatch(url, mask))
            << "url '" << url << "' mask '" << mask << "'";
    }
}

TEST(IsExcluded, ExclusionAndInclusionModes) {
    MasksClear();
    // In this mode a picture must match some mask to be admitted, while a page such as index.html
    // passes without matching.
    CurrentProject.OnlyMatchingMasks = true;
    EXPECT_TRUE(IsExcluded("http://h/a.png", ItemKind::Picture)) << "empty list admits none";
    MasksAdd("*.jpg");
    EXPECT_TRUE(IsExcluded("http://h/a.png", ItemKind::Picture));
    EXPECT_FALSE(IsExcluded("http://h/a.jpg", ItemKind::Picture));
    EXPECT_FALSE(IsExcluded("http://h/index.html", ItemKind::HtmlPage));
    // The same list now has the opposite meaning: what matches is excluded, and this holds for
    // pages too.
    CurrentProject.OnlyMatchingMasks = false;
    EXPECT_TRUE(IsExcluded("http://h/a.jpg", ItemKind::HtmlPage));
    EXPECT_FALSE(IsExcluded("http://h/a.png", ItemKind::Picture));
    MasksClear();
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

TEST(MasksList, EditsInPlaceAndRemovesByPosition) {
    MasksClear();
    MasksAdd("*.gif");
    MasksAdd("*.png");
    MasksAdd("*.bmp");
    EXPECT_TRUE(MasksReplaceAt(0, "*.jpg"));  // the first mask too
    // An empty text is refused, and so is position 3, one past the last of the three masks; the
    // list stays as it was.
    EXPECT_FALSE(MasksReplaceAt(1, ""));
    EXPECT_FALSE(MasksReplaceAt(3, "*.x"));
    // Removes "*.png" and moves "*.bmp" to position 1. Two masks remain, so position 2 is now out
    // of range.
    EXPECT_TRUE(MasksRemoveAt(1));
    EXPECT_FALSE(MasksRemoveAt(2));
    EXPECT_EQ(MasksTexts(), (std::vector<std::string>{"*.jpg", "*.bmp"}));
    // With OnlyMatchingMasks off, the new first mask takes effect at once and the replaced "*.gif"
    // no longer excludes anything.
    EXPECT_TRUE(IsExcluded("http://h/a.jpg", ItemKind::Picture));
    EXPECT_FALSE(IsExcluded("http://h/a.gif", ItemKind::Picture));
    MasksClear();
}

}  // namespace
}  // namespace kvx

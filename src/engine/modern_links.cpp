/*
 * Scans a page's HTML, as it streams through a small buffer, for the links of img, a and source
 * tags and hands them to callbacks. ScanTodaysPageLinks brings one complete tag at a time to the
 * buffer's start; TodaysTagLinks reads its attributes and either judges an anchor's target by its
 * extension or picks one picture for an img or source. The attributes are views into the buffer,
 * so a tag must be fully handled before its bytes are dropped, while the links handed out are
 * strings of their own. Between reads nothing is remembered here except the bytes left in the
 * buffer and their count.
 */
#include "engine/modern_links.h"

#include <cstring>
#include <vector>

#include "diag/trace_log.h"
#include "engine/link_extraction.h"
#include "platform/ascii.h"
#include "platform/settings_store.h"

namespace kvx {
namespace {

// "<source" and the character after it decide a tag start; fewer bytes cannot.
constexpr int32_t kTagStartBytes = 8;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
// The '/' lets "<img/src=a.jpg" count as a tag with an attribute.
bool IsTagBreak(char c) { return IsBlank(c) || c == '\0' || c == '/'; }

// The caller must leave strlen(name) + 1 readable bytes at p, since the character after the name
// is tested too: "a" must not match "<abbr", nor "img" a longer name.
bool NameAt(const char* p, const char* name) {
    size_t n = std::strlen(name);
    for (size_t k = 0; k < n; ++k) {
        if (LowerAscii(p[k]) != name[k]) return false;
    }
    return IsTagBreak(p[n]);
}

// Requires 0 <= n <= count: a larger n would turn the size passed to memmove into a huge number.
// The ranges overlap, hence memmove.
void DropFront(char* buffer, int32_t& count, int32_t n) {
    std::memmove(buffer, buffer + n, static_cast<size_t>(count - n));
    count -= n;
}

// Like the older FindNextTag, for img, a and source.
bool FindNextTodaysTag(char* buffer, int32_t& count) {
    // This early return also keeps the drop at the end positive: with 8 or more bytes left, count
    // - 7 is at least 1.
    if (count < kTagStartBytes) return false;
    // The bound leaves seven bytes after each '<' tested, just enough for "source" and the
    // character that ends it.
    for (int32_t i = 0; i <= count - kTagStartBytes; ++i) {
        if (buffer[i] != '<') continue;
        const char* p = buffer + i + 1;
        if (!NameAt(p, "img") && !NameAt(p, "a") && !NameAt(p, "source")) continue;
        DropFront(buffer, count, i);
        // False here means the tag has begun but its '>' has not arrived. The tag now stands at
        // the buffer's start, so the next read can complete it.
        return std::memchr(buffer, '>', static_cast<size_t>(count)) != nullptr;
    }
    // A tag start may straddle this read and the next.
    DropFront(buffer, count, count - (kTagStartBytes - 1));
    return false;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// An attribute value as a URL: line breaks dropped (as the older scan does) and "&amp;", which
// HTML requires for '&' inside attributes, undone.
std::string LinkText(std::string_view value) {
    std::string out;
    value = Trim(value);
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\r' || c == '\n') continue;
        // The text written is not looked at again, so "&amp;amp;" becomes "&amp;" and not "&".
        // Other entities stay as they are.
        if (c == '&' && value.substr(i, 5) == "&amp;") {
            out += '&';
            i += 4;
            continue;
        }
        out += c;
    }
    return out;
}

// The views point into the tag's text and end with it. An unset field means the attribute was not
// given; src="" sets the field to an empty view.
struct Attributes {
    std::optional<std::string_view> src, srcset, href;
    // Where lazy-loading scripts keep the real picture while src holds a placeholder.
    std::optional<std::string_view> dataSrcset, dataSrc, dataOriginal, dataLazySrc;
};

// Reads name=value pairs; the first of a name counts, as in a browser.
Attributes ReadAttributes(std::string_view tag) {
    Attributes a;
    size_t pos = 1;
    while (pos < tag.size() && !IsTagBreak(tag[pos])) ++pos;  // the tag's name
    while (pos < tag.size()) {
        while (pos < tag.size() && (IsTagBreak(tag[pos]))) ++pos;
        size_t nameStart = pos;
        while (pos < tag.size() && !IsTagBreak(tag[pos]) && tag[pos] != '=') ++pos;
        std::string name;
        for (char c : tag.substr(nameStart, pos - nameStart)) name += LowerAscii(c);
        while (pos < tag.size() && IsBlank(tag[pos])) ++pos;
        std::optional<std::string_view> value;
        if (pos < tag.size() && tag[pos] == '=') {
            ++pos;
            while (pos < tag.size() && IsBlank(tag[pos])) ++pos;
            if (pos < tag.size() && (tag[pos] == '"' || tag[pos] == '\'')) {
                const char quote = tag[pos++];
                size_t end = tag.find(quote, pos);
                // The tag was cut at its first '>', so a value such as alt="a > b" has no closing
                // quote here. The value then takes the rest, and pos ends one past the size, which
                // the loops' bounds checks tolerate.
                if (end == std::string_view::npos) end = tag.size();
                value = tag.substr(pos, end - pos);
                pos = end + 1;
            } else {
                // Unlike a name, an unquoted value does not stop at '/', or src=/a/b.jpg would be
                // read as empty.
                size_t start = pos;
                while (pos < tag.size() && !IsBlank(tag[pos])) ++pos;
                value = tag.substr(start, pos - start);
            }
        }
        // A stray '=' gives an empty name; its value has been read past by now and is discarded.
        if (name.empty()) {
            if (nameStart == pos) ++pos;  // a stray character: step over it
            continue;
        }
        if (!value) continue;
        // The rows hold references into a, so filling a slot fills the result although the table
        // itself is const.
        const struct {
            const char* name;
            std::optional<std::string_view>& slot;
        } known[] = {{"src", a.src},
                     {"srcset", a.srcset},
                     {"href", a.href},
                     {"data-srcset", a.dataSrcset},
                     {"data-src", a.dataSrc},
                     {"data-original", a.dataOriginal},
                     {"data-lazy-src", a.dataLazySrc}};
        for (const auto& k : known) {
            if (name == k.name && !k.slot) k.slot = value;
        }
    }
    return a;
}

// A srcset number such as 640 or 1.5; nothing for anything else. Held far below overflow.
std::optional<double> DescriptorNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // A scale of 0 means the whole part is being read. For "1.5", value becomes 1, the dot sets
    // scale to 1, and the 5 is added as 5 * 0.1. A second dot fails the digit test.
    double value = 0, scale = 0;
    for (char c : text) {
        if (c == '.' && scale == 0) {
            scale = 1;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (scale == 0) {
            // Further digits are ignored once value reaches 1e12, so a long run of digits neither
            // overflows nor fails.
            if (value < 1e12) value = value * 10 + (c - '0');
        } else {
            scale /= 10;
            value += (c - '0') * scale;
        }
    }
    return value;
}

// The one picture of an <img> or <source>: what a lazy-loading script would put in place comes
// first (its srcset's largest candidate, then its single URL), then the tag's own srcset and src.
// A data: placeholder anywhere is passed over for the next.
std::optional<std::string> TagPicture(const Attributes& a) {
    if (a.dataSrcset) {
        if (std::optional<std::string> largest = LargestSrcsetCandidate(*a.dataSrcset))
            return largest;
    }
    // An empty or data: value moves on to the next attribute, so the order of this list is the
    // order of preference.
    for (const std::optional<std::string_view>& lazy : {a.dataSrc, a.dataOriginal, a.dataLazySrc}) {
        if (!lazy) continue;
        std::string link = LinkText(*lazy);
        if (IsFetchableLink(link)) return link;
    }
    if (a.srcset) {
        if (std::optional<std::string> largest = LargestSrcsetCandidate(*a.srcset))
            return largest;
    }
    // Returned unchecked because nothing is left to fall back on; TodaysTagLinks drops it if it is
    // a placeholder.
    if (a.src) return LinkText(*a.src);
    return std::nullopt;
}

// A scheme: a letter, then letters, digits, '+', '-' or '.', up to a ':' before any '/'.
bool HasScheme(std::string_view link) {
    // In "a/b:c" the '/' fails the character test below, so a colon within a path makes no scheme.
    const size_t colon = link.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const char first = LowerAscii(link[0]);
    if (first < 'a' || first > 'z') return false;
    for (char c : link.substr(0, colon)) {
        const char l = LowerAscii(c);
        if (!((l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

}  // namespace

// Relative links pass, and so do schemes not listed here, such as tel:, which TodaysAnchorTarget
// turns away when the name has no extension.
bool IsFetchableLink(std::string_view link) {
    link = Trim(link);
    if (link.empty() || link.front() == '#') return false;
    for (std::string_view scheme : {"data:", "javascript:", "mailto:"}) {
        if (StartsWithNoCase(link, scheme)) return false;
    }
    return true;
}

// Expects the extension without its dot. The ModernPictureTypes preference is not looked at here;
// callers test it themselves.
bool IsTodaysPictureExtension(std::string_view extension) {
    for (std::string_view type : {"webp", "avif", "svg", "heic", "jxl", "apng"}) {
        if (EqualsNoCase(extension, type)) return true;
    }
    return false;
}

std::optional<std::string> LargestSrcsetCandidate(std::string_view srcset) {
    std::optional<std::string> bestWidth, bestDensity;
    // Starting below zero lets even a "0w" candidate win when it is the sole one.
    double widest = -1, densest = -1;
    size_t pos = 0;
    while (pos < srcset.size()) {
        while (pos < srcset.size() && (IsBlank(srcset[pos]) || srcset[pos] == ',')) ++pos;
        if (pos >= srcset.size()) break;
        size_t start = pos;
        while (pos < srcset.size() && !IsBlank(srcset[pos])) ++pos;
        // The URL runs to the next blank, so commas inside it, as in "a.jpg?size=1,2 2x", belong
        // to it.
        std::string_view url = srcset.substr(start, pos - start);
        bool descriptors = true;
        if (url.back() == ',') {
            // "a.jpg, b.jpg 2x": a comma right after the URL ends the candidate.
            while (!url.empty() && url.back() == ',') url.remove_suffix(1);
            // pos already stands before the next candidate, whose URL would otherwise be swallowed
            // as this one's descriptors.
            descriptors = false;
        }
        // A candidate without a descriptor counts as 1x: of "s.jpg, m.jpg 1.5x, l.jpg 2x" the last
        // wins with 2.
        double width = -1, density = 1;
        if (descriptors) {
            // Descriptors up to the next comma outside parentheses.
            int depth = 0;
            size_t end = pos;
            while (end < srcset.size() && !(srcset[end] == ',' && depth == 0)) {
                if (srcset[end] == '(') ++depth;
                if (srcset[end] == ')' && depth > 0) --depth;
                ++end;
            }
            std::string_view rest = srcset.substr(pos, end - pos);
            size_t at = 0;
            while (at < rest.size()) {
                while (at < rest.size() && IsBlank(rest[at])) ++at;
                size_t wordStart = at;
                while (at < rest.size() && !IsBlank(rest[at])) ++at;
                std::string_view word = rest.substr(wordStart, at - wordStart);
                // A descriptor needs a digit and a unit; this also passes over the empty word that
                // trailing blanks leave.
                if (word.size() < 2) continue;
                std::optional<double> number = DescriptorNumber(word.substr(0, word.size() - 1));
                if (!number) continue;
                char unit = LowerAscii(word.back());
                if (unit == 'w') width = *number;
                if (unit == 'x') density = *number;
            }
            pos = end;
        }
        if (url.empty() || !IsFetchableLink(url)) continue;
        std::string link = LinkText(url);
        if (width >= 0) {
            // Strictly greater, so of equal candidates the first stays.
            if (width > widest) {
                widest = width;
                bestWidth = link;
            }
        } else if (density > densest) {
            densest = density;
            bestDensity = link;
        }
    }
    // Widths and densities cannot be compared, so a single candidate with a width outranks those
    // with densities.
    return bestWidth ? bestWidth : bestDensity;
}

AnchorTarget TodaysAnchorTarget(std::string_view href) {
    // Fragment and query go first, so that "pic.jpg?v=1.5" is judged by "jpg" and not by "5".
    href = href.substr(0, href.find('#'));
    href = href.substr(0, href.find('?'));
    // The host of an absolute or protocol-relative link is no name of a file.
    size_t pathStart = 0;
    const size_t authority = href.find("//");
    if (authority != std::string_view::npos && href.find('/') == authority) {
        pathStart = href.find('/', authority + 2);
        if (pathStart == std::string_view::npos) return AnchorTarget::None;
    }
    std::string_view path = href.substr(pathStart);
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos
                                            ? 0
                                            : path.rfind('/') + 1);
    // A path ending in '/' names a directory.
    if (name.empty()) return AnchorTarget::None;
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        // tel:, sms: and their kind have no extension either, and nothing to fetch.
        const bool web = !HasScheme(href) || StartsWithNoCase(href, "http:") ||
                         StartsWithNoCase(href, "https:");
        // "photo/123" may be a picture, which its address cannot tell, so the decision is left to
        // foundIfImage.
        return CurrentPreferences.ModernPictureTypes && web ? AnchorTarget::PictureIfImage
                                                            : AnchorTarget::None;
    }
    const std::string_view extension = name.substr(dot + 1);
    for (const char* accepted : AcceptedLinkExtensions) {
        if (EqualsNoCase(extension, accepted)) return AnchorTarget::Picture;
    }
    if (CurrentPreferences.ModernPictureTypes && IsTodaysPictureExtension(extension)) {
        return AnchorTarget::Picture;
    }
    return AnchorTarget::None;
}

// tag runs from '<' up to, but without, the closing '>'. Whatever is not an anchor is treated as a
// picture tag, so the caller must pass img, a or source. found must be callable; foundIfImage may
// be empty, and such links are then dropped.
void TodaysTagLinks(std::string_view tag, const LinkSink& found, const LinkSink& foundIfImage) {
    if (tag.size() < 2) return;
    const bool anchor = LowerAscii(tag[1]) == 'a' && (tag.size() == 2 || IsTagBreak(tag[2]));
    Attributes a = ReadAttributes(tag);
    if (anchor) {
        if (!a.href) return;
        std::string href = LinkText(*a.href);
        if (!IsFetchableLink(href)) return;
        KVX_TRACE("TodaysAnchorTarget(" << href << ")");
        switch (TodaysAnchorTarget(href)) {
            case AnchorTarget::Picture:
                found(href);
                break;
            case AnchorTarget::PictureIfImage:
                if (foundIfImage) foundIfImage(href);
                break;
            case AnchorTarget::None:
                break;
        }
        return;
    }
    std::optional<std::string> link = TagPicture(a);
    if (link && IsFetchableLink(*link)) found(*link);
}

void ScanTodaysPageLinks(char* buffer, int32_t& pendingCount, const LinkSink& found,
                         const LinkSink& foundIfImage) {
    // Ends with at most seven bytes or an unfinished tag in the buffer. Every round drops at least
    // the tag's '<', so the loop advances.
    while (FindNextTodaysTag(buffer, pendingCount)) {
        // Cannot be null: FindNextTodaysTag returned true because it found this '>'.
        const char* close =
            static_cast<const char*>(std::memchr(buffer, '>', static_cast<size_t>(pendingCount)));
        const int32_t end = static_cast<int32_t>(close - buffer);
        TodaysTagLinks(std::string_view(buffer, static_cast<size_t>(end)), found, foundIfImage);
        // The '>' stays, as with the older scan: it can start no tag.
        DropFront(buffer, pendingCount, end);
    }
}

}  // namespace kvx

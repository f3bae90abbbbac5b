/*
 * Pulls picture and anchor links out of HTML as it streams through a job's buffer. Each round
 * moves the next img, a or source tag to the buffer's start, splits it into attributes, picks one
 * link at most and hands it to the callback, then drops the tag's bytes. The attribute values are
 * views into that same buffer, so a link is copied into its own string before the bytes move. An
 * unfinished tag stays at the front, and the caller appends the next read behind it.
 */
#include "engine/modern_links.h"

#include <cstring>
#include <vector>

#include "engine/link_extraction.h"
#include "platform/ascii.h"

namespace kvx {
namespace {

// "<source" and the character after it decide a tag start; fewer bytes cannot.
constexpr int32_t kTagStartBytes = 8;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
// '>' is not a break here, so a bare "<a>" is no tag start; it has no attributes and so no link.
bool IsTagBreak(char c) { return IsBlank(c) || c == '\0' || c == '/'; }

// Reads one byte past the name, so the caller must have that many bytes at p. The byte keeps
// "<article" from passing as "a". The name must be given in lower case.
bool NameAt(const char* p, const char* name) {
    size_t n = std::strlen(name);
    for (size_t k = 0; k < n; ++k) {
        if (LowerAscii(p[k]) != name[k]) return false;
    }
    return IsTagBreak(p[n]);
}

// The ranges overlap, hence memmove. n must lie between 0 and count.
void DropFront(char* buffer, int32_t& count, int32_t n) {
    std::memmove(buffer, buffer + n, static_cast<size_t>(count - n));
    count -= n;
}

// Like the older FindNextTag, for img, a and source.
bool FindNextTodaysTag(char* buffer, int32_t& count) {
    if (count < kTagStartBytes) return false;
    // The bound keeps the longest check, "source" plus its break character, inside the buffer:
    // with 20 bytes the last start tried is 12, which reads up to byte 19.
    for (int32_t i = 0; i <= count - kTagStartBytes; ++i) {
        if (buffer[i] != '<') continue;
        const char* p = buffer + i + 1;
        if (!NameAt(p, "img") && !NameAt(p, "a") && !NameAt(p, "source")) continue;
        DropFront(buffer, count, i);
        // False here means the tag has begun but not ended. It now leads the buffer, so the next
        // call finds it again at once.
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
        // One pass only: "?x=1&amp;y=2" becomes "?x=1&y=2", while "&amp;amp;" becomes "&amp;".
        // Adding 4 plus the loop's own step skips the five characters.
        if (c == '&' && value.substr(i, 5) == "&amp;") {
            out += '&';
            i += 4;
            continue;
        }
        out += c;
    }
    return out;
}

// Views into the tag's text, valid while the buffer is unchanged. An attribute without '=' stays
// unset, whereas src="" is set but empty.
struct Attributes {
    std::optional<std::string_view> src, srcset, href;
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
                // An unclosed quote takes the rest of the tag. pos then ends one past the size,
                // which the loop condition handles.
                if (end == std::string_view::npos) end = tag.size();
                value = tag.substr(pos, end - pos);
                pos = end + 1;
            } else {
                // An unquoted value ends at a blank alone, since '/' belongs to URLs such as
                // href=/pics/a.jpg.
                size_t start = pos;
                while (pos < tag.size() && !IsBlank(tag[pos])) ++pos;
                value = tag.substr(start, pos - start);
            }
        }
        if (name.empty()) {
            if (nameStart == pos) ++pos;  // a stray character: step over it
            continue;
        }
        if (!value) continue;
        if (name == "src" && !a.src) a.src = value;
        if (name == "srcset" && !a.srcset) a.srcset = value;
        if (name == "href" && !a.href) a.href = value;
    }
    return a;
}

// A srcset number such as 640 or 1.5; nothing for anything else. Held far below overflow.
std::optional<double> DescriptorNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0, scale = 0;
    for (char c : text) {
        // scale is 0 until the point is seen, so a second point falls through and is refused. For
        // "1.5" value is 1, scale drops to 0.1, and 5 times 0.1 gives 1.5.
        if (c == '.' && scale == 0) {
            scale = 1;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        if (scale == 0) {
            if (value < 1e12) value = value * 10 + (c - '0');
        } else {
            scale /= 10;
            value += (c - '0') * scale;
        }
    }
    return value;
}

}  // namespace

bool IsFetchableLink(std::string_view link) {
    link = Trim(link);
    if (link.empty() || link.front() == '#') return false;
    for (std::string_view scheme : {"data:", "javascript:", "mailto:"}) {
        if (StartsWithNoCase(link, scheme)) return false;
    }
    return true;
}

bool IsTodaysPictureExtension(std::string_view extension) {
    for (std::string_view type : {"webp", "avif", "svg", "heic", "jxl", "apng"}) {
        if (EqualsNoCase(extension, type)) return true;
    }
    return false;
}

std::optional<std::string> LargestSrcsetCandidate(std::string_view srcset) {
    std::optional<std::string> bestWidth, bestDensity;
    // Parsed numbers are never negative, so -1 lies below every real candidate and also marks a
    // missing width.
    double widest = -1, densest = -1;
    size_t pos = 0;
    while (pos < srcset.size()) {
        while (pos < srcset.size() && (IsBlank(srcset[pos]) || srcset[pos] == ',')) ++pos;
        if (pos >= srcset.size()) break;
        size_t start = pos;
        while (pos < srcset.size() && !IsBlank(srcset[pos])) ++pos;
        // The URL runs to a blank, so commas within it survive. It starts on a character that is
        // neither blank nor comma and so is never empty here.
        std::string_view url = srcset.substr(start, pos - start);
        bool descriptors = true;
        if (url.back() == ',') {
            // "a.jpg, b.jpg 2x": a comma right after the URL ends the candidate.
            while (!url.empty() && url.back() == ',') url.remove_suffix(1);
            descriptors = false;
        }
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
                if (word.size() < 2) continue;
                // The last character is the unit: "640w" gives 640 and 'w'. Unknown or malformed
                // words are passed over, leaving the defaults.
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
            // Strictly greater, so the first of equals stays. For "a.jpg 640w, b.jpg 1280w" the
            // widest goes from 640 to 1280 and b.jpg wins.
            if (width > widest) {
                widest = width;
                bestWidth = link;
            }
        } else if (density > densest) {
            densest = density;
            bestDensity = link;
        }
    }
    return bestWidth ? bestWidth : bestDensity;
}

void TodaysTagLinks(std::string_view tag, const std::function<void(const std::string&)>& found) {
    if (tag.size() < 2) return;
    // A tag cut right after "<a" still counts as an anchor, which the size test allows without
    // reading past the end.
    const bool anchor = LowerAscii(tag[1]) == 'a' && (tag.size() == 2 || IsTagBreak(tag[2]));
    Attributes a = ReadAttributes(tag);
    std::optional<std::string> link;
    if (anchor) {
        if (!a.href) return;
        std::string href = LinkText(*a.href);
        if (!IsHrefUrlAccepted(href)) return;
        link = std::move(href);
    } else {
        // srcset goes first; src steps in when no candidate is fetchable, for instance when all
        // are data: URLs.
        if (a.srcset) link = LargestSrcsetCandidate(*a.srcset);
        if (!link && a.src) link = LinkText(*a.src);
    }
    if (link && IsFetchableLink(*link)) found(*link);
}

void ScanTodaysPageLinks(char* buffer, int32_t& pendingCount,
                         const std::function<void(const std::string&)>& found) {
    while (FindNextTodaysTag(buffer, pendingCount)) {
        // Never null, as the search above returned true only after finding a '>'.
        const char* close =
            static_cast<const char*>(std::memchr(buffer, '>', static_cast<size_t>(pendingCount)));
        const int32_t end = static_cast<int32_t>(close - buffer);
        TodaysTagLinks(std::string_view(buffer, static_cast<size_t>(end)), found);
        // The '>' stays, as with the older scan: it can start no tag.
        DropFront(buffer, pendingCount, end);
    }
}

}  // namespace kvx

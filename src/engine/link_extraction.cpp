// The streaming scan of a page's body for picture and page links, and what it queues.
#include "engine/link_extraction.h"

#include <cstring>

#include "diag/trace_log.h"
#include "engine/modern_links.h"
#include "engine/picture_by_type.h"
#include "model/queue.h"
#include "engine/seen_urls.h"
#include "http/url.h"
#include "platform/ascii.h"
#include "platform/settings_store.h"

namespace kvx {
namespace {

// Only the buffer's side is lowered, so word must be given in lower case. The end is exclusive,
// and a word cut off by it does not match.
bool WordAt(const char* buffer, int32_t at, int32_t end, const char* word) {
    int32_t len = static_cast<int32_t>(std::strlen(word));
    if (end - at < len) return false;
    for (int32_t k = 0; k < len; ++k) {
        if (LowerAscii(buffer[at + k]) != word[k]) return false;
    }
    return true;
}

bool IsTagBreak(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\0'; }

void DropFront(char* buffer, int32_t& count, int32_t n) {
    std::memmove(buffer, buffer + n, static_cast<size_t>(count - n));
    count -= n;
}

}  // namespace

// Returns true only with a complete tag at the buffer's front. An unfinished one is also moved
// there, but the result is false, so the caller can append more bytes and try again.
bool FindNextTag(char* buffer, int32_t& count) {
    if (count < 5) return false;
    // Stopping at count - 6 keeps every look-ahead, up to buffer[i + 4], inside the valid bytes.
    for (int32_t i = 0; i <= count - 6; ++i) {
        if (buffer[i] != '<') continue;
        bool img = WordAt(buffer, i + 1, count, "img") && IsTagBreak(buffer[i + 4]);
        // The break after the name keeps longer names out: "<a href" matches, "<abbr" does not.
        bool anchor = LowerAscii(buffer[i + 1]) == 'a' && IsTagBreak(buffer[i + 2]);
        if (!img && !anchor) continue;
        DropFront(buffer, count, i);
        return std::memchr(buffer, '>', static_cast<size_t>(count)) != nullptr;
    }
    // Keep the last five bytes: a tag start may straddle this read and the next.
    DropFront(buffer, count, count - 5);
    return false;
}

// Expects the tag at the buffer's front, as FindNextTag leaves it. Whatever the outcome, once a
// '>' is found the buffer is cut to begin at it, so the next search cannot meet the same tag
// again.
std::optional<std::string> ExtractTagLink(char* buffer, int32_t& count) {
    const char* close =
        static_cast<const char*>(std::memchr(buffer, '>', static_cast<size_t>(count)));
    if (!close) return std::nullopt;
    const int32_t end = static_cast<int32_t>(close - buffer);

    int32_t at = -1;
    bool isHref = false;
    // Whichever of the two words comes first decides, and only a link from href has its extension
    // checked afterwards.
    for (int32_t i = 0; i < end; ++i) {
        if (WordAt(buffer, i, count, "src")) {
            at = i + 3;
            break;
        }
        if (WordAt(buffer, i, count, "href")) {
            at = i + 4;
            isHref = true;
            break;
        }
    }
    if (at < 0) {
        DropFront(buffer, count, end);
        return std::nullopt;
    }
    auto skippable = [](unsigned char c) {
        return c == '\t' || c == ' ' || c == '=' || c == '"' || c == '\'' || c < 0x20 || c >= 0x80;
    };
    while (at < end && skippable(static_cast<unsigned char>(buffer[at]))) ++at;

    std::string value;
    if (at < end) {
        value += buffer[at++];
        while (at < end) {
            unsigned char c = static_cast<unsigned char>(buffer[at]);
            // Line breaks are let through here and erased below, so a URL wrapped inside its
            // quotes is joined: "pic", CR, LF, "1.jpg" becomes "pic1.jpg".
            bool taken = (c >= '!' && c <= 0x7F && c != '"' && c != '\'' && c != '<' && c != '>') ||
                         c == '\r' || c == '\n';
            if (!taken) break;
            value += static_cast<char>(c);
            ++at;
        }
    }
    std::erase_if(value, [](char c) { return c == '\r' || c == '\n'; });
    DropFront(buffer, count, end);

    std::optional<std::string> link(std::move(value));
    if (isHref && !IsHrefUrlAccepted(link)) return std::nullopt;
    return link;
}

// An absent link is accepted, while one without a dot is refused. Otherwise all the text after the
// last dot is compared in lower case, so "a.b.JPG" is tested as "jpg".
bool IsHrefUrlAccepted(const std::optional<std::string>& link) {
    KVX_TRACE("IsHrefUrlAccepted(" << (link ? *link : std::string()) << ")");
    if (!link) {
        KVX_TRACE("IsHrefUrlAccepted(): returning true");
        return true;
    }
    size_t dot = link->rfind('.');
    if (dot == std::string::npos) {
        KVX_TRACE("IsHrefUrlAccepted(): returning false");
        return false;
    }
    std::string ext = link->substr(dot + 1);
    for (char& c : ext) c = LowerAscii(c);
    for (const char* accepted : AcceptedLinkExtensions) {
        if (ext == accepted) {
            KVX_TRACE("IsHrefUrlAccepted(): returning true");
            return true;
        }
    }
    if (CurrentPreferences.ModernPictureTypes && IsTodaysPictureExtension(ext)) {
        KVX_TRACE("IsHrefUrlAccepted(): returning true");
        return true;
    }
    KVX_TRACE("IsHrefUrlAccepted(): returning false");
    return false;
}

// On return pendingCount is what must stay at the buffer's front, either an unfinished tag or a
// short tail; the next read goes behind it.
void ScanPageLinks(char* buffer, int32_t& pendingCount,
                   const std::function<void(const std::string&)>& found) {
    while (FindNextTag(buffer, pendingCount)) {
        std::optional<std::string> link = ExtractTagLink(buffer, pendingCount);
        if (link) found(*link);
    }
}

namespace {

// Where the value after the first "src" or "href" of the tag head would begin, or -1 for none.
int32_t LinkValueStart(const char* buffer, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        int32_t at = -1;
        if (WordAt(buffer, i, count, "src"))
            at = i + 3;
        else if (WordAt(buffer, i, count, "href"))
            at = i + 4;
        if (at < 0) continue;
        while (at < count) {
            unsigned char c = static_cast<unsigned char>(buffer[at]);
            if (!(c == '\t' || c == ' ' || c == '=' || c == '"' || c == '\'' || c < 0x20 ||
                  c >= 0x80))
                break;
            ++at;
        }
        // May equal count when nothing but separators follows the word; StartSkipping relies on
        // this to recognise the link's own value.
        return at;
    }
    return -1;
}

// The buffer is full with one unfinished tag: decide what of it stays while the rest streams by.
void StartSkipping(const char* buffer, int32_t count, PageScan& scan) {
    // The quoted value still open at the buffer's end is the over-long one.
    char quote = 0;
    int32_t opened = -1;
    for (int32_t i = 0; i < count; ++i) {
        char c = buffer[i];
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
            opened = i;
        } else if (c == quote) {
            quote = 0;
        }
    }
    scan.skipping = true;
    // For <img src="... the quote opens at 9 and the value start is also 9, so the link itself is
    // too long. For <img src="a" alt="... they are 17 and 10: the link is complete and the head is
    // kept.
    const int32_t linkAt = quote != 0 ? LinkValueStart(buffer, opened) : -1;
    // Another attribute's value: keep the head, so that a src after it is still read. The link's
    // own value, an unquoted run or a huge head: the tag gives no link and is dropped.
    if (quote != 0 && opened < kBodyBufferSize / 2 && (linkAt < 0 || linkAt < opened)) {
        scan.until = quote;
        // The opening quote stays, and the closing one will be moved right behind it, leaving an
        // empty value in a well-formed tag. The half-buffer limit above guarantees room for
        // further reads.
        scan.keep = opened + 1;
    } else {
        scan.until = '>';
        scan.keep = 0;
    }
}

using Scanner = std::function<void(char*, int32_t&)>;

// Runs a stateless scan with the over-long tag handling around it.
void ScanCarried(const Scanner& inner, char* buffer, int32_t& pendingCount, PageScan& scan) {
    if (scan.skipping) {
        const int32_t from = scan.keep < pendingCount ? scan.keep : pendingCount;
        // A '>' ends the tag even inside a quote, as it does for every tag of the scan.
        int32_t at = from;
        while (at < pendingCount && buffer[at] != scan.until && buffer[at] != '>') ++at;
        if (at == pendingCount) {
            pendingCount = from;
            return;
        }
        std::memmove(buffer + from, buffer + at, static_cast<size_t>(pendingCount - at));
        pendingCount -= at - from;
        scan.skipping = false;
    }
    inner(buffer, pendingCount);
    if (pendingCount >= kBodyBufferSize) {
        StartSkipping(buffer, pendingCount, scan);
        pendingCount = scan.keep;
    }
}

}  // namespace

void ScanPageLinks(char* buffer, int32_t& pendingCount, PageScan& scan,
                   const std::function<void(const std::string&)>& found) {
    ScanCarried([&](char* b, int32_t& n) { ScanPageLinks(b, n, found); }, buffer, pendingCount,
                scan);
}

void WritePageBody(const std::string& pageUrl, char* buffer, int32_t& pendingCount,
                   PageScan& scan) {
    if (!CurrentPreferences.ModernLinkScan) {
        ScanPageLinks(buffer, pendingCount, scan, [&](const std::string& link) {
            // mailto:, javascript: and the like are no pictures to retrieve, nor items that fail.
            if (IsFetchableUrl(link, pageUrl, nullptr))
                QueueAddOnce(link, pageUrl, ItemKind::Picture, 0);
        });
        return;
    }
    // True for the first mention of a fetchable link on this page.
    auto firstOnPage = [&](const std::string& link, std::string& full) {
        if (!IsFetchableUrl(link, pageUrl, nullptr)) return false;
        if (!MakeFullUrl(full, link, pageUrl)) full = link;
        return scan.queued.Insert(full);
    };
    auto picture = [&](const std::string& link) {
        std::string full;
        if (firstOnPage(link, full)) QueueAddOnce(link, pageUrl, ItemKind::Picture, 0);
    };
    auto pictureIfImage = [&](const std::string& link) {
        std::string full;
        if (!firstOnPage(link, full)) return;
        // Noted before it is queued, so that no job can take it unnoted.
        const bool noted = ExpectPictureType(full);
        if (!QueueAddOnce(link, pageUrl, ItemKind::Picture, 0) && noted) ForgetPictureType(full);
    };
    ScanCarried(
        [&](char* b, int32_t& n) { ScanTodaysPageLinks(b, n, picture, pictureIfImage); }, buffer,
        pendingCount, scan);
}

}  // namespace kvx

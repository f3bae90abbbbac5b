#pragma once
// The streaming scan of HTML pages for image and anchor links. It runs over the job's body
// buffer: unconsumed bytes always stand at the buffer's start, and between reads the buffer holds
// either the last five bytes seen or an unfinished tag.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/seen_urls.h"

namespace kvx {

// Size of a job's body buffer.
inline constexpr int32_t kBodyBufferSize = 4096;

// The extensions an anchor's target must end with to be followed.
inline constexpr std::array<const char*, 8> AcceptedLinkExtensions = {"jpg", "jpeg", "mpg", "mpeg",
                                                                      "mid", "mp3",  "avi", "dat"};

// True when a complete tag now starts the buffer; drops what lies before a tag start.
bool FindNextTag(char* buffer, int32_t& count);

// The link of the tag that starts the buffer (complete, FindNextTag said so), or none; consumes
// the tag up to its closing '>'.
std::optional<std::string> ExtractTagLink(char* buffer, int32_t& count);

bool IsHrefUrlAccepted(const std::optional<std::string>& link);

// Hands every link of the complete tags in the buffer to found, in page order.
void ScanPageLinks(char* buffer, int32_t& pendingCount,
                   const std::function<void(const std::string&)>& found);

// What a page's scan carries from one read to the next besides the buffer: a tag longer than the
// buffer (an inline data: picture, a long alt text) is not kept whole. Its head stays, and the
// over-long value is dropped as it streams in, until `until` ends it.
struct PageScan {
    bool skipping = false;
    char until = 0;    // the quote that ends the value, or '>' when the whole tag is dropped
    int32_t keep = 0;  // bytes at the buffer's start that stay while skipping
    // Today's scan queues a picture once per page, however often the page names it (a lazy
    // <img> and its <noscript> copy): the full URLs queued from this page.
    SeenUrlSet queued;
};

// ScanPageLinks for one page across reads: a full buffer never ends the page, so the tags after
// an over-long one are still found and the body is read to its end.
void ScanPageLinks(char* buffer, int32_t& pendingCount, PageScan& scan,
                   const std::function<void(const std::string&)>& found);

// The page branch of WriteBody: queues each link as a picture with the page as its base URL.
void WritePageBody(const std::string& pageUrl, char* buffer, int32_t& pendingCount, PageScan& scan);

}  // namespace kvx

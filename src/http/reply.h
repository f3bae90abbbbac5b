#pragma once
// Turns a reply's status line into a decision for the job and its header lines into the facts
// the job needs (length, date, type, redirection, chunking, range, challenges). Called on the
// worker threads; a ReplyInfo belongs to its job.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {

struct AuthState;

enum ReplyType : int32_t {
    REPLY_OK = 0,            // the body follows; retrieve it
    REPLY_BAD = 1,           // failure; the item may be retried later
    REPLY_BAD_NO_QUEUE = 2,  // failure; the item is not retried
    REPLY_REDIRECT = 3,      // follow the Location of this reply
    REPLY_AUTH_NEEDED = 4,   // retry with credentials built from this reply's challenge
};

// "REPLY_OK" ... "REPLY_AUTH_NEEDED".
const char* ReplyTypeName(ReplyType type);

// A point in time in UTC; year 0 means no date.
struct CalendarTime {
    uint16_t year = 0;
    uint16_t month = 0;      // 1-12
    uint16_t dayOfWeek = 0;  // 0 = Sunday
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
    bool operator==(const CalendarTime&) const = default;
};

// Numbers read from the network that do not fit a signed 32-bit field (Content-Length, the
// Content-Range positions) read as 0, which the job takes as "not stated".
struct ReplyInfo {
    int32_t contentLength = 0;
    // A Content-Length was read (and fits): a contentLength of 0 is then an empty body, not an
    // unknown one.
    bool lengthGiven = false;
    CalendarTime lastModified;
    int32_t contentKind = 2;  // 0 text page, 1 picture or other media, 2 not stated
    bool imageType = false;   // the type is image/*
    std::string pictureExtension;
    bool proxyChallengeFirst = true;
    bool serverChallengeFirst = true;
    std::string location;
    bool chunked = false;
    int32_t rangeStart = 0;
    int32_t rangeTotal = 0;
    std::string contentRange;     // the value of "Content-Range:", empty when none
    std::string contentEncoding;  // the value of "Content-Encoding:", empty when none
    // "Retry-After:" in seconds from now (a date already past gives 0); -1 when not given.
    int32_t retryAfterSeconds = -1;
    // The file name of "Content-Disposition:", decoded but not yet made safe; empty when none.
    std::string dispositionName;
    // Every "Set-Cookie:" value, in order; secrets: never traced in the clear.
    std::vector<std::string> setCookies;
};

// Consecutive 401 / 407 replies answered with credentials; the dispatcher clears it at start and
// cancels the retrieval when it grows too large.
extern std::atomic<uint32_t> AuthFailureCount;

// The project and preference switches that classify a reply and choose the header fields read,
// copied by the caller in one short step under the global lock.
struct ReplySwitches {
    bool cancelOnAuthFailure = false;  // answered challenges count towards AuthFailureCount
    bool useServerAuth = false;        // the project has credentials for the server
    bool proxyAuth = false;            // a proxy is used, with credentials
    bool noRetryOn404 = false, noRetryOn403 = false;
    bool follow301 = false, follow302 = false;
    bool modernRedirects = false;  // 303, 307 and 308 are followed like 302 and 301
    bool parseContentLength = false, parseLastModified = false, parseContentType = false;
    bool modernPictureTypes = false;  // ClassifyContentType's switch
};

// urlUser is the user name written in the item's URL, empty when none. A 401 asks for
// credentials when the server has some (urlUser or useServerAuth), a 407 when the proxy has some
// (proxyAuth).
ReplyType GetReplyType(const std::string& statusLine, const std::string& urlUser,
                       const ReplySwitches& switches);

// One header line without its line end (the empty line that ends the header changes nothing).
// serverAuth is the slot's server AuthState that a WWW-Authenticate challenge goes to; null
// drops server challenges.
void ParseReplyField(const std::string& line, AuthState* serverAuth, ReplyInfo& info,
                     const ReplySwitches& switches);

// Fills time from an RFC 1123, RFC 850 or asctime date and returns true when the whole date was
// stored. A word of more than 255 characters never matches.
bool ParseHttpDate(const std::string& text, CalendarTime& time);

// Seconds since 1970 of an HTTP date as ParseHttpDate reads it; nothing when text is none.
std::optional<int64_t> HttpDateSeconds(std::string_view text);

// Sets kind and, for the known picture and sound types, extension from a Content-Type value.
// With modernPictureTypes (the preference ModernPictureTypes) the types of today (webp, avif,
// svg, heic, jxl, apng) have extensions too.
void ClassifyContentType(const std::string& value, int32_t& kind, std::string& extension,
                         bool modernPictureTypes);

// The three digits after the status line's first space as a number; 0 when there are none.
int32_t ReplyStatusCode(std::string_view statusLine);

// A Retry-After value, delta seconds or an HTTP date, as seconds after now (UTC); a date in the
// past gives 0. Nothing for a value that is neither.
std::optional<int32_t> ParseRetryAfter(std::string_view value, std::time_t now);

// The file name that a Content-Disposition value names (filename*=, in UTF-8 or Latin-1, wins over
// filename=), with quotes and percent escapes undone; empty when it names none.
std::string DispositionFileName(std::string_view value);

}  // namespace kvx

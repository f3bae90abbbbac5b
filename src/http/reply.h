#pragma once
// Turns a reply's status line into a decision for the job and its header lines into the facts
// the job needs (length, date, type, redirection, chunking, range, challenges). Called on the
// worker threads; a ReplyInfo belongs to its job.

#include <atomic>
#include <cstdint>
#include <string>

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
    CalendarTime lastModified;
    int32_t contentKind = 2;  // 0 text page, 1 picture or other media, 2 not stated
    std::string pictureExtension;
    bool proxyChallengeFirst = true;
    bool serverChallengeFirst = true;
    std::string location;
    bool chunked = false;
    int32_t rangeStart = 0;
    int32_t rangeTotal = 0;
    std::string contentEncoding;  // the value of "Content-Encoding:", empty when none
};

// Consecutive 401 / 407 replies answered with credentials; the dispatcher clears it at start and
// cancels the retrieval when it grows too large.
extern std::atomic<uint32_t> AuthFailureCount;

// urlUser is the user name written in the item's URL, empty when none. A 401 asks for
// credentials when the server has some (urlUser or UseServerAuth), a 407 when the proxy has some
// (UseProxy and UseProxyAuth).
ReplyType GetReplyType(const std::string& statusLine, const std::string& urlUser);

// One header line without its line end (the empty line that ends the header changes nothing).
// serverAuth is the slot's server AuthState that a WWW-Authenticate challenge goes to; null
// drops server challenges.
void ParseReplyField(const std::string& line, AuthState* serverAuth, ReplyInfo& info);

// Fills time from an RFC 1123, RFC 850 or asctime date and returns true when the whole date was
// stored. A word of more than 255 characters never matches.
bool ParseHttpDate(const std::string& text, CalendarTime& time);

// Sets kind and, for the known picture and sound types, extension from a Content-Type value.
void ClassifyContentType(const std::string& value, int32_t& kind, std::string& extension);

}  // namespace kvx

/*
 * Sorts a reply by its status line into the outcome the job acts on, and reads its header lines,
 * one call per line, into a ReplyInfo that must stay the same object for the whole reply, since
 * some fields build up over several lines. Dates from Last-Modified and Retry-After pass through
 * the same three scanners, tried in turn, and Content-Disposition and Content-Type have parsers of
 * their own. Malformed input is reported through return values or leaves fields at their defaults.
 * Two things outlive a single reply: AuthFailureCount, which runs on across replies, and
 * ProxyAuthState, which receives proxy challenges.
 */
#include "http/reply.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string_view>

#include "diag/trace_log.h"
#include "http/auth.h"
#include "platform/ascii.h"

namespace kvx {

std::atomic<uint32_t> AuthFailureCount{0};

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A fixed ASCII set, so the result depends on no locale, and bytes above 127, negative where char
// is signed, need no cast as they would with std::isspace.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of the leading digits after any blanks; 0 when there are none or when the value does
// not fit 31 bits (the job then treats the length as not stated).
// The leading digits after blanks; nothing when there are none or they do not fit.
std::optional<int32_t> LeadingNumber(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    // "No digits" must differ from the number 0: ParseReplyField derives lengthGiven from whether
    // a value came back.
    if (pos == text.size() || !IsDigit(text[pos])) return std::nullopt;
    uint32_t value = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
        uint32_t digit = static_cast<uint32_t>(text[pos] - '0');
        // Tests before multiplying, so value never exceeds the signed maximum. With value
        // 214748364, a digit 7 passes and gives 2147483647, while a digit 8 lowers the limit to
        // 214748363 and the number is refused.
        if (value > (static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return static_cast<int32_t>(value);
}

// For fields where an absent number and 0 mean the same to the caller, such as the Content-Range
// positions.
int32_t LeadingDecimal(std::string_view text) { return LeadingNumber(text).value_or(0); }

// A scanf-like reader of whitespace-separated items: words end at white space, numbers are runs
// of digits, a literal character must follow at once.
class DateScanner {
public:
    explicit DateScanner(std::string_view text) : text_(text) {}

    bool Word(std::string_view& out) {
        SkipSpace();
        size_t start = pos_;
        while (pos_ < text_.size() && !IsSpace(text_[pos_])) ++pos_;
        // The view points into the scanned text, so it is valid only as long as that text is. An
        // empty word means the end was reached; it fails, as does one of more than 255 characters.
        out = text_.substr(start, pos_ - start);
        return !out.empty() && out.size() <= 255;
    }

    bool Number(uint32_t& out) {
        SkipSpace();
        if (pos_ >= text_.size() || !IsDigit(text_[pos_])) return false;
        uint64_t value = 0;
        for (; pos_ < text_.size() && IsDigit(text_[pos_]); ++pos_) {
            // Once value has reached 2^32 further digits are consumed but no longer added. The
            // 64-bit value therefore cannot wrap however long the run is, and the scanner still
            // ends up behind the whole number.
            if (value < 0x1'0000'0000ull)
                value = value * 10 + static_cast<uint64_t>(text_[pos_] - '0');
        }
        // Too large a number saturates rather than failing, so the scan goes on with the next
        // item.
        out = value > 0xffff'ffffull ? 0xffff'ffffu : static_cast<uint32_t>(value);
        return true;
    }

    // Skips no white space first, unlike Word and Number: "08 :49" fails at the colon, while "08:
    // 49" passes because Number skips the blank.
    bool Literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

private:
    void SkipSpace() {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    }
    std::string_view text_;
    size_t pos_ = 0;
};

// The names are views into the text being scanned and must not outlive it. After a failed scan
// some items may already be filled.
struct DateItems {
    std::string_view dayName, month;
    uint32_t year = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool ScanRfc1123(std::string_view text, DateItems& d) {
    // The chain stops at the first item that does not fit. The day name keeps its comma ("Sun,"),
    // which DayOfWeek ignores, and whatever follows the seconds is not looked at, so a zone name
    // has no effect.
    DateScanner s(text);
    return s.Word(d.dayName) && s.Number(d.day) && s.Word(d.month) && s.Number(d.year) &&
           s.Number(d.hour) && s.Literal(':') && s.Number(d.minute) && s.Literal(':') &&
           s.Number(d.second);
}

// "Sun Nov  6 08:49:37 1994"
bool ScanAsctime(std::string_view text, DateItems& d) {
    // The two blanks before a one-digit day need no special case, since Number skips any run of
    // white space. The year comes last here.
    DateScanner s(text);
    return s.Word(d.dayName) && s.Word(d.month) && s.Number(d.day) && s.Number(d.hour) &&
           s.Literal(':') && s.Number(d.minute) && s.Literal(':') && s.Number(d.second) &&
           s.Number(d.year);
}

// "Sunday, 06-Nov-94 08:49:37 GMT": the word after the '-' holds month and year.
bool ScanRfc850(std::string_view text, DateItems& d) {
    DateScanner s(text);
    std::string_view monthYear;
    if (!(s.Word(d.dayName) && s.Number(d.day) && s.Literal('-') && s.Word(monthYear) &&
          s.Number(d.hour) && s.Literal(':') && s.Number(d.minute) && s.Literal(':') &&
          s.Number(d.second))) {
        return false;
    }
    // The shortest form accepted is three letters, a separator and one digit. "Nov-94" has its
    // month in characters 0 to 2 and its year from character 4.
    if (monthYear.size() < 5) return false;
    DateScanner yearScan(monthYear.substr(4));
    // Examples: 94 becomes 1994, 70 becomes 2070, 71 becomes 1971, and 1994 stays as it is.
    uint32_t year = 0;
    if (!IsDigit(monthYear[4]) || !yearScan.Number(year)) return false;
    // Two digits name a year near 2000; some servers write all four digits here.
    if (year < 100) year += year <= 70 ? 2000 : 1900;
    d.year = year;
    d.month = monthYear.substr(0, 3);
    return true;
}

// Compares only the first three characters, so "Sun", "Sun," and "Sunday," all give 0. Case
// matters, and -1 means no day matched.
int DayOfWeek(std::string_view dayName) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string_view head = dayName.substr(0, 3);
    for (int i = 0; i < 7; ++i) {
        if (head == kDays[i]) return i;
    }
    return -1;
}

// The whole word must match, case included: "Nov" gives 11, while "nov" and "November" give 0,
// which ParseHttpDate takes as failure.
int MonthNumber(std::string_view month) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (month == kMonths[i]) return i + 1;
    }
    return 0;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Whether a comma-separated list holds token, without regard to case ("gzip, Chunked").
bool HasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        // Without a comma, substr(0, npos) takes the rest of the list as the last item, and the
        // loop ends after comparing it.
        size_t comma = list.find(',');
        std::string_view item = TrimBlanks(list.substr(0, comma));
        // A coding may carry parameters ("chunked;x=1"); only its name counts.
        item = TrimBlanks(item.substr(0, item.find(';')));
        if (EqualsNoCase(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Yields raw bytes without any character set conversion. A '%' not followed by two hex digits is
// kept as it stands, so "100%" comes out unchanged and "a%20b" becomes "a b".
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 +
                                            HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// For "500-999/1234" after the unit, the start is 500 and the total 1234; the end position is not
// kept. A total of "*" has no digits and reads as 0. Without a dash neither number is changed.
void ParseContentRange(std::string_view value, ReplyInfo& info) {
    if (StartsWithNoCase(value, "bytes ")) value.remove_prefix(6);
    size_t dash = value.find('-');
    if (dash == std::string_view::npos) return;
    info.rangeStart = LeadingDecimal(value.substr(0, dash));
    size_t slash = value.find('/');
    if (slash != std::string_view::npos) info.rangeTotal = LeadingDecimal(value.substr(slash + 1));
}

}  // namespace

const char* ReplyTypeName(ReplyType type) {
    switch (type) {
        case REPLY_OK:
            return "REPLY_OK";
        case REPLY_BAD:
            return "REPLY_BAD";
        case REPLY_BAD_NO_QUEUE:
            return "REPLY_BAD_NO_QUEUE";
        case REPLY_REDIRECT:
            return "REPLY_REDIRECT";
        case REPLY_AUTH_NEEDED:
            return "REPLY_AUTH_NEEDED";
    }
    // Reached only for a value outside the enumerators. With no default in the switch, compilers
    // that check enum switches can point out a newly added enumerator.
    return "REPLY_BAD";
}

ReplyType GetReplyType(const std::string& statusLine, const std::string& urlUser,
                       const ReplySwitches& sw) {
    KVX_TRACE("GetReplyType(" << statusLine << ")");
    size_t space = statusLine.find(' ');
    if (space == std::string::npos) {
        KVX_TRACE("GetReplyType(): returning REPLY_BAD.");
        return REPLY_BAD;
    }
    // substr accepts a start equal to the length, so a line ending in its first space gives an
    // empty code instead of throwing. An empty or short code matches nothing below and ends as
    // REPLY_BAD.
    const std::string code = statusLine.substr(space + 1, 3);

    // A challenge is answered only when credentials for its side exist; otherwise another
    // request would carry nothing new and only earn the same challenge again.
    if (code == "401" && (!urlUser.empty() || sw.useServerAuth)) {
        if (sw.cancelOnAuthFailure) AuthFailureCount.fetch_add(1);
        KVX_TRACE("GetReplyType(): returning REPLY_AUTH_NEEDED.");
        return REPLY_AUTH_NEEDED;
    }
    if (code == "407" && sw.proxyAuth) {
        if (sw.cancelOnAuthFailure) AuthFailureCount.fetch_add(1);
        KVX_TRACE("GetReplyType(): returning REPLY_AUTH_NEEDED.");
        return REPLY_AUTH_NEEDED;
    }

    // Any status that gets this far ends the run of answered challenges, including a 401 or 407
    // for which there are no credentials. The counter is shared by all jobs, so a good reply to
    // one also clears what others added. A status line without a space returned earlier and leaves
    // it alone.
    AuthFailureCount.store(0);
    if (code == "200" || code == "206") {
        KVX_TRACE("GetReplyType(): returning REPLY_OK.");
        return REPLY_OK;
    }
    // 308 is the permanent redirect of 301 and 307 the temporary one of 302, and follow their
    // switches; 303 names where the result is, which a GET (the only request sent) fetches.
    const bool permanent = code == "301" || (sw.modernRedirects && code == "308");
    const bool temporary = code == "302" || (sw.modernRedirects && code == "307");
    const bool seeOther = sw.modernRedirects && code == "303";
    // Must come before the redirect test below, or a redirect whose switch is off would still be
    // followed. With modernRedirects off, 303, 307 and 308 belong to no group and end as
    // REPLY_BAD, which may be retried, rather than REPLY_BAD_NO_QUEUE.
    if ((code == "404" && sw.noRetryOn404) || (code == "403" && sw.noRetryOn403) ||
        (permanent && !sw.follow301) || (temporary && !sw.follow302)) {
        KVX_TRACE("GetReplyType(): returning REPLY_BAD_NO_QUEUE.");
        return REPLY_BAD_NO_QUEUE;
    }
    if (permanent || temporary || seeOther) {
        KVX_TRACE("GetReplyType(): returning REPLY_REDIRECT.");
        return REPLY_REDIRECT;
    }
    KVX_TRACE("GetReplyType(): returning REPLY_BAD.");
    return REPLY_BAD;
}

void ParseReplyField(const std::string& line, AuthState* serverAuth, ReplyInfo& info,
                     const ReplySwitches& sw) {
    KVX_TRACE("ParseReplyField(" << trace::MaskCredentials(line) << ")");
    size_t space = line.find(' ');
    if (space == std::string::npos) return;
    std::string_view value = std::string_view(line).substr(space + 1);
    // Further blanks before the value are part of the field's white space, not of the value.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    std::string_view trimmed = value;
    if (!trimmed.empty() && trimmed.back() == '\r') trimmed.remove_suffix(1);

    // The first name that matches decides; a switched-off field matches none of the later ones.
    if (StartsWithNoCase(line, "Content-Length:")) {
        if (sw.parseContentLength) {
            // "Content-Length: 0" gives 0 with lengthGiven true; "Content-Length: 5000000000" does
            // not fit and gives 0 with lengthGiven false. The two fields must be set together to
            // keep these apart.
            const std::optional<int32_t> length = LeadingNumber(value);
            info.contentLength = length.value_or(0);
            info.lengthGiven = length.has_value();
        }
    } else if (StartsWithNoCase(line, "Last-Modified:")) {
        if (sw.parseLastModified)
            ParseHttpDate(std::string(value), info.lastModified);
    } else if (StartsWithNoCase(line, "Content-Type:")) {
        if (sw.parseContentType) {
            ClassifyContentType(std::string(value), info.contentKind, info.pictureExtension,
                                sw.modernPictureTypes);
            info.imageType = StartsWithNoCase(value, "image/");
        }
    } else if (StartsWithNoCase(line, "Proxy-Authenticate:")) {
        std::string challenge(trimmed);
        KVX_TRACE("Auth challenge: '" << challenge << "'");
        ParseChallenge(challenge, ProxyAuthState, info.proxyChallengeFirst);
        // The flag starts true in a fresh ReplyInfo, so ParseChallenge sees true for the first
        // proxy challenge of a reply and false for those after it. Clearing it before the call
        // would lose that difference.
        info.proxyChallengeFirst = false;
    } else if (StartsWithNoCase(line, "WWW-Authenticate:")) {
        if (serverAuth != nullptr) {
            ParseChallenge(std::string(trimmed), *serverAuth, info.serverChallengeFirst);
        }
        // Cleared even when the challenge was dropped for want of an AuthState.
        info.serverChallengeFirst = false;
    } else if (StartsWithNoCase(line, "Location:")) {
        info.location = std::string(trimmed);
    } else if (StartsWithNoCase(line, "Transfer-Encoding:")) {
        // A list of codings in any case, possibly over several lines: once chunked is announced a
        // later line cannot take it back, or the chunk framing would end up in the stored file.
        if (HasToken(trimmed, "chunked")) info.chunked = true;
    } else if (StartsWithNoCase(line, "Content-Range:")) {
        ParseContentRange(trimmed, info);
        info.contentRange = std::string(trimmed);
    } else if (StartsWithNoCase(line, "Content-Encoding:")) {
        info.contentEncoding = std::string(trimmed);
    } else if (StartsWithNoCase(line, "Retry-After:")) {
        // A value that cannot be read becomes -1, the same as no field at all, because 0 already
        // means that no wait is asked for.
        info.retryAfterSeconds = ParseRetryAfter(trimmed, std::time(nullptr)).value_or(-1);
    } else if (StartsWithNoCase(line, "Content-Disposition:")) {
        info.dispositionName = DispositionFileName(trimmed);
    } else if (StartsWithNoCase(line, "Set-Cookie:")) {
        // A bounded number, so that a hostile header cannot grow the list without end.
        if (info.setCookies.size() < 200) info.setCookies.emplace_back(trimmed);
    }
}

bool ParseHttpDate(const std::string& text, CalendarTime& time) {
    DateItems d;
    bool scanned = ScanRfc1123(text, d);
    // Each attempt starts from empty items, so nothing read by a failed one is left in the result.
    // The formats do not shadow one another: on "Sunday, 06-Nov-94 08:49:37" the first scan takes
    // "-Nov-94" as the month and 08 as the year, then finds ':' where the hour should be and
    // fails.
    if (!scanned) scanned = ScanAsctime(text, d = DateItems{});
    if (!scanned) scanned = ScanRfc850(text, d = DateItems{});
    if (!scanned) return false;
    int dayOfWeek = DayOfWeek(d.dayName);
    if (dayOfWeek < 0) return false;
    // Written before the month is checked, so a date with an unknown month changes this field and
    // still returns false. The return value tells whether time holds a whole date.
    time.dayOfWeek = static_cast<uint16_t>(dayOfWeek);
    int month = MonthNumber(d.month);
    if (month == 0) return false;
    // Stored as read; the file-time conversion rejects what no calendar holds.
    time.year = static_cast<uint16_t>(d.year);
    time.month = static_cast<uint16_t>(month);
    time.day = static_cast<uint16_t>(d.day);
    time.hour = static_cast<uint16_t>(d.hour);
    time.minute = static_cast<uint16_t>(d.minute);
    time.second = static_cast<uint16_t>(d.second);
    time.milliseconds = 0;
    return true;
}

int32_t ReplyStatusCode(std::string_view statusLine) {
    size_t space = statusLine.find(' ');
    // Requires three characters after the space, which keeps the loop inside the text. "HTTP/1.1
    // 206 Partial" gives 206, and "HTTP/1.1 20" gives 0.
    if (space == std::string_view::npos || statusLine.size() - space < 4) return 0;
    int32_t code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (!IsDigit(statusLine[i])) return 0;
        code = code * 10 + (statusLine[i] - '0');
    }
    return code;
}

std::optional<int32_t> ParseRetryAfter(std::string_view value, std::time_t now) {
    value = TrimBlanks(value);
    if (value.empty()) return std::nullopt;
    // The first character settles the form, as an HTTP date begins with a day name. From then on
    // every character must be a digit, so "120" is 120 seconds and "12x" is refused.
    if (IsDigit(value.front())) {
        int64_t seconds = 0;
        for (char c : value) {
            if (!IsDigit(c)) return std::nullopt;
            // Capping at each step keeps the product far inside 64 bits for a digit string of any
            // length; an oversized delay becomes 2147483647 instead of an error.
            seconds = std::min<int64_t>(seconds * 10 + (c - '0'), INT32_MAX);
        }
        return static_cast<int32_t>(seconds);
    }
    const std::optional<int64_t> when = HttpDateSeconds(value);
    if (!when) return std::nullopt;
    const int64_t delta = *when - static_cast<int64_t>(now);
    return static_cast<int32_t>(std::clamp<int64_t>(delta, 0, INT32_MAX));
}

std::optional<int64_t> HttpDateSeconds(std::string_view text) {
    CalendarTime date;
    if (!ParseHttpDate(std::string(text), date)) return std::nullopt;
    // struct tm counts years from 1900 and months from 0, so November 1994 is stored as 94 and 10.
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_hour = date.hour;
    tm.tm_min = date.minute;
    tm.tm_sec = date.second;
    // timegm reads the fields as UTC; mktime would apply the machine's time zone and shift each
    // result by its offset.
    const std::time_t when = ::timegm(&tm);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(when);
}

std::string DispositionFileName(std::string_view value) {
    std::string plain, extended;
    // The search starts at the first ';', which passes over the disposition type ("attachment"). A
    // value without parameters never enters the loop and gives an empty name.
    size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;  // past the ';'
        while (pos < value.size() && IsSpace(value[pos])) ++pos;
        size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos) break;
        std::string_view name = TrimBlanks(value.substr(pos, eq - pos));
        pos = eq + 1;
        while (pos < value.size() && IsSpace(value[pos])) ++pos;
        std::string text;
        if (pos < value.size() && value[pos] == '"') {
            // A quoted string; a backslash quotes the next character.
            for (++pos; pos < value.size() && value[pos] != '"'; ++pos) {
                if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
                text.push_back(value[pos]);
            }
            // Searching from the closing quote means that a ';' inside the quotes, as in
            // "a;b.txt", does not end the parameter. An unterminated string leaves pos at the end,
            // where find returns npos and the loop stops.
            pos = value.find(';', pos);
        } else {
            size_t end = value.find(';', pos);
            // When no ';' follows, end is npos and the length is huge, but substr cuts it off at
            // the end of value.
            text = std::string(TrimBlanks(value.substr(pos, end - pos)));
            pos = end;
        }
        if (EqualsNoCase(name, "filename")) {
            plain = text;
        } else if (EqualsNoCase(name, "filename*")) {
            // charset'language'percent-encoded bytes
            size_t first = text.find('\'');
            // In "UTF-8''na%20me.txt" the quotes are at 5 and 6, and the rest decodes to "na
            // me.txt". The character set named in front is not used here. With fewer than two
            // quotes, extended keeps what it had.
            size_t second = first == std::string::npos ? first : text.find('\'', first + 1);
            if (second != std::string::npos) extended = PercentDecoded(text.substr(second + 1));
        }
    }
    // Chosen only after all parameters are read, so their order in the header does not matter. If
    // either parameter is repeated, its last usable value counts.
    return extended.empty() ? plain : extended;
}

// A type that matches none of the prefixes leaves kind and extension as the caller passed them,
// which in a fresh ReplyInfo means 2 and an empty string.
void ClassifyContentType(const std::string& value, int32_t& kind, std::string& extension,
                         bool modernPictureTypes) {
    std::string_view v = value;
    if (StartsWithNoCase(v, "image/")) {
        kind = 1;
        static const struct {
            const char* subtype;
            const char* extension;
        } kImages[] = {{"gif", ".gif"}, {"jpeg", ".jpeg"},  {"pjpeg", ".jpeg"},
                       {"png", ".png"}, {"x-png", ".png"},  {"x-xbitmap", ".xbm"},
                       {"bmp", ".bmp"}, {"x-icon", ".ico"}, {"x-wmf", ".wmf"},
                       {"tiff", ".tif"}};
        // Subtypes are compared as prefixes, so parameters after the type do no harm and "svg"
        // also covers "svg+xml". A new row must not be a prefix of a later one with another
        // extension, since the first match wins. An unlisted picture type keeps kind 1 and leaves
        // extension untouched.
        std::string_view subtype = v.substr(6);
        for (const auto& row : kImages) {
            if (StartsWithNoCase(subtype, row.subtype)) {
                extension = row.extension;
                return;
            }
        }
        static const struct {
            const char* subtype;
            const char* extension;
        } kTodaysImages[] = {{"webp", ".webp"}, {"avif", ".avif"},
                             {"svg", ".svg"},   {"heic", ".heic"},
                             {"heif", ".heif"}, {"jxl", ".jxl"},
                             {"apng", ".apng"}, {"vnd.mozilla.apng", ".apng"}};
        if (modernPictureTypes) {
            for (const auto& row : kTodaysImages) {
                if (StartsWithNoCase(subtype, row.subtype)) {
                    extension = row.extension;
                    return;
                }
            }
        }
    }
    if (StartsWithNoCase(v, "audio/")) {
        kind = 1;
        // The prefix covers "audio/mpeg" among others. Other sound types, like all video types
        // below, get kind 1 but no extension.
        if (StartsWithNoCase(v.substr(6), "mpe")) {
            extension = ".mp3";
            return;
        }
    }
    if (StartsWithNoCase(v, "video/")) {
        kind = 1;
    }
    // Every text type, "text/plain" included, counts as a page and gets ".html".
    if (StartsWithNoCase(v, "text/")) {
        kind = 0;
        extension = ".html";
    }
}

}  // namespace kvx

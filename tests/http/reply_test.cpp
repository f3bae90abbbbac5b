#include "http/reply.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <tuple>

#include "diag/trace_log.h"
#include "http/auth.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace kvx {

std::ostream& operator<<(std::ostream& os, const CalendarTime& t) {
    return os << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
              << t.second << "." << t.milliseconds << " dow " << t.dayOfWeek;
}

namespace test {
namespace {

// The reply switches as the engine copies them from the project and preferences.
ReplySwitches CurrentReplySwitches() { return ReplySwitchesOf(CurrentProject, CurrentPreferences); }

auto Tie(const ReplyInfo& i) {
    return std::tie(i.contentLength, i.lastModified, i.contentKind, i.pictureExtension,
                    i.proxyChallengeFirst, i.serverChallengeFirst, i.location, i.chunked,
                    i.rangeStart, i.rangeTotal, i.contentEncoding);
}

std::string Describe(const ReplyInfo& i) {
    std::ostringstream os;
    os << "length " << i.contentLength << ", modified " << i.lastModified << ", kind "
       << i.contentKind << " '" << i.pictureExtension << "', first " << i.proxyChallengeFirst
       << i.serverChallengeFirst << ", location '" << i.location << "', chunked " << i.chunked
       << ", range " << i.rangeStart << "/" << i.rangeTotal << ", coding '"
       << i.contentEncoding << "'";
    return os.str();
}

// Starts every test from the project and preference defaults, with the shared auth values
// cleared, and puts them back afterwards.
class ReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedProject_ = CurrentProject;
        savedPrefs_ = CurrentPreferences;
        CurrentProject = Project{};
        CurrentPreferences = UserPreferences{};
        ProxyAuthState = AuthState{};
        AuthFailureCount = 0;
    }
    void TearDown() override {
        CurrentProject = savedProject_;
        CurrentPreferences = savedPrefs_;
        ProxyAuthState = AuthState{};
        AuthFailureCount = 0;
        trace::SetTracePath("");
    }
    Project savedProject_;
    UserPreferences savedPrefs_;
};

struct Switches {
    bool serverAuth = false;
    bool useProxy = false, proxyAuth = false;
    bool noRetry404 = true, noRetry403 = true;
    bool follow301 = true, follow302 = true;
    bool modernRedirects = true;
};

void Apply(const Switches& s) {
    CurrentProject.UseServerAuth = s.serverAuth;
    CurrentPreferences.UseProxy = s.useProxy;
    CurrentPreferences.UseProxyAuth = s.proxyAuth;
    CurrentProject.NoRetryOn404 = s.noRetry404;
    CurrentProject.NoRetryOn403 = s.noRetry403;
    CurrentProject.FollowRedirect301 = s.follow301;
    CurrentProject.FollowRedirect302 = s.follow302;
    CurrentPreferences.FollowModernRedirects = s.modernRedirects;
}

TEST_F(ReplyTest, StatusLineClassification) {
    Switches none;
    Switches server;
    server.serverAuth = true;
    Switches proxy;
    proxy.useProxy = proxy.proxyAuth = true;
    Switches proxyAuthOnly;  // proxy credentials set up, but no proxy in use
    proxyAuthOnly.proxyAuth = true;
    Switches lenient;
    lenient.noRetry404 = lenient.noRetry403 = false;
    lenient.follow301 = lenient.follow302 = false;
    Switches olderRedirects;
    olderRedirects.modernRedirects = false;

    struct Case {
        const char* line;
        const char* urlUser;
        Switches sw;
        ReplyType expected;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK", "", none, REPLY_OK},
        {"HTTP/1.0 206 Partial Content", "", none, REPLY_OK},
        {"HTTP/1.1", "", none, REPLY_BAD},
        {"", "", none, REPLY_BAD},
        {"HTTP/1.1 20", "", none, REPLY_BAD},
        {"HTTP/1.1 500 Internal Server Error", "", none, REPLY_BAD},
        {"HTTP/1.1 404 Not Found", "", lenient, REPLY_BAD},
        {"HTTP/1.1 404 Not Found", "", none, REPLY_BAD_NO_QUEUE},
        {"HTTP/1.1 403 Forbidden", "", lenient, REPLY_BAD},
        {"HTTP/1.1 403 Forbidden", "", none, REPLY_BAD_NO_QUEUE},
        {"HTTP/1.1 301 Moved Permanently", "", none, REPLY_REDIRECT},
        {"HTTP/1.1 301 Moved Permanently", "", lenient, REPLY_BAD_NO_QUEUE},
        {"HTTP/1.1 302 Found", "", none, REPLY_REDIRECT},
        {"HTTP/1.1 302 Found", "", lenient, REPLY_BAD_NO_QUEUE},
        // 308 goes with the 301 switch, 307 with the 302 one; 303 is always followed.
        {"HTTP/1.1 308 Permanent Redirect", "", none, REPLY_REDIRECT},
        {"HTTP/1.1 308 Permanent Redirect", "", lenient, REPLY_BAD_NO_QUEUE},
        {"HTTP/1.1 307 Temporary Redirect", "", none, REPLY_REDIRECT},
        {"HTTP/1.1 307 Temporary Redirect", "", lenient, REPLY_BAD_NO_QUEUE},
        {"HTTP/1.1 303 See Other", "", lenient, REPLY_REDIRECT},
        {"HTTP/1.1 303 See Other", "", olderRedirects, REPLY_BAD},
        {"HTTP/1.1 307 Temporary Redirect", "", olderRedirects, REPLY_BAD},
        {"HTTP/1.1 308 Permanent Redirect", "", olderRedirects, REPLY_BAD},
        {"HTTP/1.1 401 Unauthorized", "", none, REPLY_BAD},
        {"HTTP/1.1 401 Unauthorized", "bob", none, REPLY_AUTH_NEEDED},
        {"HTTP/1.1 401 Unauthorized", "", server, REPLY_AUTH_NEEDED},
        {"HTTP/1.1 401 Unauthorized", "", proxy, REPLY_BAD},
        {"HTTP/1.1 407 Proxy Authentication Required", "", proxy, REPLY_AUTH_NEEDED},
        {"HTTP/1.1 407 Proxy Authentication Required", "", proxyAuthOnly, REPLY_BAD},
        {"HTTP/1.1 407 Proxy Authentication Required", "bob", server, REPLY_BAD},
    };
    for (const Case& c : cases) {
        Apply(c.sw);
        ReplyType got = GetReplyType(c.line, c.urlUser, CurrentReplySwitches());
        EXPECT_EQ(got, c.expected)
            << "line '" << c.line << "' user '" << c.urlUser << "': expected "
            << ReplyTypeName(c.expected) << ", got " << ReplyTypeName(got);
    }
}

TEST_F(ReplyTest, AuthFailureCountCountsAnsweredChallengesInARow) {
    CurrentProject.CancelOnAuthFailure = true;
    CurrentProject.UseServerAuth = false;
    EXPECT_EQ(GetReplyType("HTTP/1.1 401 Unauthorized", "", CurrentReplySwitches()), REPLY_BAD);
    EXPECT_EQ(AuthFailureCount.load(), 0u);

    CurrentProject.UseServerAuth = true;
    for (uint32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(GetReplyType("HTTP/1.1 401 Unauthorized", "", CurrentReplySwitches()),
                  REPLY_AUTH_NEEDED);
        EXPECT_EQ(AuthFailureCount.load(), i);
    }
    GetReplyType("HTTP/1.1 500 Oops", "", CurrentReplySwitches());
    EXPECT_EQ(AuthFailureCount.load(), 0u);

    CurrentProject.CancelOnAuthFailure = false;
    EXPECT_EQ(GetReplyType("HTTP/1.1 401 Unauthorized", "", CurrentReplySwitches()),
              REPLY_AUTH_NEEDED);
    EXPECT_EQ(AuthFailureCount.load(), 0u);
}

TEST_F(ReplyTest, TraceShowsLineAndOutcome) {
    TempDir dir;
    trace::SetTracePath(dir.File("trace.txt"));
    GetReplyType("HTTP/1.1 200 OK", "", CurrentReplySwitches());
    GetReplyType("garbage", "", CurrentReplySwitches());
    ReplyInfo info;
    ParseReplyField("Proxy-Authenticate: Basic realm=\"p\"\r", nullptr, info,
                    CurrentReplySwitches());
    trace::SetTracePath("");
    std::string text = ReadFileBytes(dir.File("trace.txt"));
    for (const char* piece : {"reply.cpp:", " GetReplyType(HTTP/1.1 200 OK)\n",
                              " GetReplyType(): returning REPLY_OK.\n", " GetReplyType(garbage)\n",
                              " GetReplyType(): returning REPLY_BAD.\n",
                              " ParseReplyField(Proxy-Authenticate: Basic realm=\"p\"\r)\n",
                              " Auth challenge: 'Basic realm=\"p\"'\n"}) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\nin:\n" << text;
    }
}

TEST_F(ReplyTest, HeaderFields) {
    ReplyInfo base;
    base.contentLength = 5;
    base.location = "prev";
    CalendarTime nov6{1994, 11, 0, 6, 8, 49, 37, 0};

    struct Case {
        const char* line;
        std::function<void(ReplyInfo&)> change;  // applied to base to give the expected info
    };
    const Case cases[] = {
        {"content-length: 1234", [](ReplyInfo& e) { e.contentLength = 1234; }},
        {"Content-Length:1234", [](ReplyInfo&) {}},
        {"Content-Length:  77\r", [](ReplyInfo& e) { e.contentLength = 77; }},
        {"Content-Length: abc", [](ReplyInfo& e) { e.contentLength = 0; }},
        {"Content-Length: 2147483647", [](ReplyInfo& e) { e.contentLength = 2147483647; }},
        {"Content-Length: 2147483648", [](ReplyInfo& e) { e.contentLength = 0; }},
        {"Content-Length: 4294967297", [](ReplyInfo& e) { e.contentLength = 0; }},
        {"Content-Length: 99999999999999999999999", [](ReplyInfo& e) { e.contentLength = 0; }},
        {"Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r",
         [&](ReplyInfo& e) { e.lastModified = nov6; }},
        {"Content-Type: image/gif\r",
         [](ReplyInfo& e) {
             e.contentKind = 1;
             e.pictureExtension = ".gif";
         }},
        {"Location: http://h/x.jpg\r", [](ReplyInfo& e) { e.location = "http://h/x.jpg"; }},
        {"Location: ", [](ReplyInfo& e) { e.location = ""; }},
        {"Location: \r", [](ReplyInfo& e) { e.location = ""; }},
        {"Location:", [](ReplyInfo&) {}},
        {"Transfer-Encoding: chunked\r", [](ReplyInfo& e) { e.chunked = true; }},
        {"Transfer-Encoding: gzip, chunked", [](ReplyInfo& e) { e.chunked = true; }},
        {"transfer-encoding: Chunked", [](ReplyInfo& e) { e.chunked = true; }},
        {"Transfer-Encoding: chunkedx", [](ReplyInfo&) {}},
        {"Content-Range: bytes 1000-1999/5000\r",
         [](ReplyInfo& e) {
             e.rangeStart = 1000;
             e.rangeTotal = 5000;
         }},
        {"content-range: BYTES 5-9/10",
         [](ReplyInfo& e) {
             e.rangeStart = 5;
             e.rangeTotal = 10;
         }},
        {"Content-Range: bytes */5000", [](ReplyInfo&) {}},
        {"Content-Range: bytes 7-9/*", [](ReplyInfo& e) { e.rangeStart = 7; }},
        {"Content-Range: bytes 4294967296-4294967300/4294967301", [](ReplyInfo&) {}},
        {"Content-Range: bytes 2147483648-2147483649/2147483650", [](ReplyInfo&) {}},
        {"Content-Encoding: gzip\r", [](ReplyInfo& e) { e.contentEncoding = "gzip"; }},
        {"content-encoding:  deflate", [](ReplyInfo& e) { e.contentEncoding = "deflate"; }},
        {"Content-Encoding:gzip", [](ReplyInfo&) {}},
        {"X-Content-Length: 9", [](ReplyInfo&) {}},
        {"", [](ReplyInfo&) {}},
    };
    for (const Case& c : cases) {
        ReplyInfo got = base;
        ParseReplyField(c.line, nullptr, got, CurrentReplySwitches());
        ReplyInfo expected = base;
        c.change(expected);
        EXPECT_TRUE(Tie(got) == Tie(expected))
            << "line '" << c.line << "'\n  expected " << Describe(expected) << "\n  got      "
            << Describe(got);
    }
}

TEST_F(ReplyTest, SwitchedOffFieldsChangeNothing) {
    CurrentProject.ParseContentLength = false;
    CurrentProject.ParseLastModified = false;
    CurrentProject.ParseContentType = false;
    ReplyInfo info;
    for (const char* line : {"Content-Length: 12", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT",
                             "Content-Type: image/png"}) {
        ParseReplyField(line, nullptr, info, CurrentReplySwitches());
    }
    EXPECT_TRUE(Tie(info) == Tie(ReplyInfo{})) << Describe(info);
}

TEST_F(ReplyTest, ChallengesReachTheirStates) {
    AuthState server;
    ReplyInfo info;
    ParseReplyField("WWW-Authenticate: Digest realm=\"s\", nonce=\"n\", algorithm=MD5\r", &server,
                    info, CurrentReplySwitches());
    ParseReplyField("WWW-Authenticate: Basic realm=\"later\"\r", &server, info,
                    CurrentReplySwitches());
    ParseReplyField("Proxy-Authenticate: Basic realm=\"p\"\r", &server, info,
                    CurrentReplySwitches());
    EXPECT_EQ(std::tie(server.scheme, server.realm, server.nonce, server.algorithm),
              std::make_tuple(2, std::string("s"), std::string("n"), 1));
    EXPECT_EQ(std::tie(ProxyAuthState.scheme, ProxyAuthState.realm),
              std::make_tuple(1, std::string("p")));
    EXPECT_FALSE(info.serverChallengeFirst);
    EXPECT_FALSE(info.proxyChallengeFirst);

    // Without a slot state a server challenge is dropped, and still ends the first one.
    ReplyInfo other;
    ParseReplyField("WWW-Authenticate: Basic realm=\"x\"", nullptr, other, CurrentReplySwitches());
    EXPECT_FALSE(other.serverChallengeFirst);
}

TEST(HttpDate, Layouts) {
    const CalendarTime sentinel{1, 2, 3, 4, 5, 6, 7, 8};
    auto date = [](uint16_t y, uint16_t mo, uint16_t dow, uint16_t d, uint16_t h, uint16_t mi,
                   uint16_t s) { return CalendarTime{y, mo, dow, d, h, mi, s, 0}; };
    CalendarTime nov6 = date(1994, 11, 0, 6, 8, 49, 37);
    CalendarTime onlyDay = sentinel;
    onlyDay.dayOfWeek = 0;
    const std::string longWord(300, 'x');

    struct Case {
        std::string text;
        CalendarTime expected;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
        {"Sun Nov  6 08:49:37 1994", nov6},
        {"Wed, 09-Mar-05 10:00:00 GMT", date(2005, 3, 3, 9, 10, 0, 0)},
        {"Fri, 01-Jan-70 00:00:00 GMT", date(2070, 1, 5, 1, 0, 0, 0)},
        {"Fri, 01-Jan-71 00:00:00 GMT", date(1971, 1, 5, 1, 0, 0, 0)},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", nov6},
        {"Sat, 01 Jan 2000 23:59:59 GMT\r", date(2000, 1, 6, 1, 23, 59, 59)},
        {"Sun, 06 nov 1994 08:49:37 GMT", onlyDay},
        {"sun, 06 Nov 1994 08:49:37 GMT", sentinel},
        {"Sunday, 06-Nov 08:49:37 GMT", sentinel},
        {"Sun, 06 Nov 1994 08 :49:37 GMT", sentinel},
        {"Sun, 06 Nov 1994", sentinel},
        {"", sentinel},
        {"Su, 06 Nov 1994 08:49:37 GMT", sentinel},
        {"Sun, 06 " + longWord + " 1994 08:49:37 GMT", sentinel},
        {"Sun" + longWord + ", 06 Nov 1994 08:49:37 GMT", sentinel},
        // Numbers are stored as read, in 16 bits; huge ones saturate before they are cut.
        {"Sun, 99 Nov 70000 99:99:99 GMT", date(70000 - 65536, 11, 0, 99, 99, 99, 99)},
        {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", date(0xffff, 11, 0, 6, 8, 49, 37)},
    };
    for (const Case& c : cases) {
        CalendarTime got = sentinel;
        ParseHttpDate(c.text, got);
        EXPECT_EQ(got, c.expected) << "input '" << c.text.substr(0, 60) << "'";
    }
}

TEST(ContentType, KindAndExtension) {
    struct Case {
        const char* value;
        int32_t kind;
        const char* extension;
    };
    const Case cases[] = {
        {"image/gif", 1, ".gif"},
        {"image/jpeg", 1, ".jpeg"},
        {"IMAGE/PJPEG", 1, ".jpeg"},
        {"image/png", 1, ".png"},
        {"image/x-png", 1, ".png"},
        {"image/x-xbitmap", 1, ".xbm"},
        {"image/bmp", 1, ".bmp"},
        {"image/x-icon", 1, ".ico"},
        {"image/x-wmf", 1, ".wmf"},
        {"image/tiff", 1, ".tif"},
        {"image/jpeg; charset=binary\r", 1, ".jpeg"},
        {"image/svg+xml", 1, ".svg"},
        {"image/webp", 1, ".webp"},
        {"image/avif", 1, ".avif"},
        {"image/heic", 1, ".heic"},
        {"image/jxl", 1, ".jxl"},
        {"image/apng", 1, ".apng"},
        {"image/x-unknown", 1, ""},
        {"audio/mpeg", 1, ".mp3"},
        {"audio/wav", 1, ""},
        {"video/mp4", 1, ""},
        {"text/plain", 0, ".html"},
        {"Text/HTML; charset=utf-8", 0, ".html"},
        {"application/octet-stream", 2, ""},
        {"image", 2, ""},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        int32_t kind = 2;
        std::string extension;
        ClassifyContentType(c.value, kind, extension, CurrentPreferences.ModernPictureTypes);
        EXPECT_EQ(std::tie(kind, extension), std::make_tuple(c.kind, std::string(c.extension)))
            << "value '" << c.value << "': got kind " << kind << " '" << extension << "'";
    }
}

TEST(ContentType, TodaysTypesWithoutTheirPreferenceHaveNoExtension) {
    const UserPreferences saved = CurrentPreferences;
    CurrentPreferences.ModernPictureTypes = false;
    for (const char* value : {"image/webp", "image/svg+xml", "image/avif"}) {
        int32_t kind = 2;
        std::string extension;
        ClassifyContentType(value, kind, extension, CurrentPreferences.ModernPictureTypes);
        EXPECT_EQ(kind, 1) << value;
        EXPECT_EQ(extension, "") << value;
    }
    CurrentPreferences = saved;
}

TEST(RetryAfter, SecondsAndDates) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const std::time_t now = 784111777;
    struct Case {
        const char* value;
        std::optional<int32_t> seconds;
    };
    const Case cases[] = {
        {"120", 120},
        {" 2\r", 2},
        {"0", 0},
        {"99999999999999999999", INT32_MAX},
        {"Sun, 06 Nov 1994 08:49:39 GMT", 2},
        {"Sun, 06 Nov 1994 08:59:37 GMT", 600},
        {"Sun, 06 Nov 1994 08:00:00 GMT", 0},  // already past
        {"12s", std::nullopt},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseRetryAfter(c.value, now), c.seconds) << "'" << c.value << "'";
    }
    ReplyInfo info;
    ParseReplyField("Retry-After: 7\r", nullptr, info, CurrentReplySwitches());
    EXPECT_EQ(info.retryAfterSeconds, 7);
    ParseReplyField("Retry-After: later", nullptr, info, CurrentReplySwitches());
    EXPECT_EQ(info.retryAfterSeconds, -1);
}

TEST(ContentDisposition, FileName) {
    struct Case {
        const char* value;
        const char* name;
    };
    const Case cases[] = {
        {"attachment; filename=cat.jpg", "cat.jpg"},
        {"attachment; filename=\"my cat.jpg\"", "my cat.jpg"},
        {"attachment;filename=\"a\\\"b.jpg\"", "a\"b.jpg"},
        {"inline; filename*=UTF-8''K%C3%A4tzchen.webp; filename=\"fallback.webp\"",
         "K\xC3\xA4tzchen.webp"},
        {"attachment; filename=\"x.png\"; size=10", "x.png"},
        {"attachment; FILENAME = y.gif ", "y.gif"},
        {"attachment; filename=\"unterminated", "unterminated"},
        {"attachment", ""},
        {"attachment; filename*=broken", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DispositionFileName(c.value), c.name) << c.value;
    }
}

TEST(StatusCode, ThreeDigits) {
    EXPECT_EQ(ReplyStatusCode("HTTP/1.1 429 Too Many Requests"), 429);
    EXPECT_EQ(ReplyStatusCode("HTTP/1.1 503"), 503);
    EXPECT_EQ(ReplyStatusCode("HTTP/1.1 5x3"), 0);
    EXPECT_EQ(ReplyStatusCode("HTTP/1.1 50"), 0);
    EXPECT_EQ(ReplyStatusCode("garbage"), 0);
}

TEST(TransferEncoding, ALaterLineNeverSwitchesChunkedOff) {
    ReplyInfo info;
    ParseReplyField("Transfer-Encoding: gzip", nullptr, info, CurrentReplySwitches());
    EXPECT_FALSE(info.chunked);
    ParseReplyField("Transfer-Encoding: CHUNKED", nullptr, info, CurrentReplySwitches());
    ParseReplyField("Transfer-Encoding: identity", nullptr, info, CurrentReplySwitches());
    EXPECT_TRUE(info.chunked);
}

}  // namespace
}  // namespace test
}  // namespace kvx

#include "http/cookie_jar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "http/cookie_date.h"
#include "http/public_suffix.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

// Seconds since 1970. The table's dates lie well to either side of it: 1994 is past, 2099 is to
// come.
constexpr int64_t kNow = 1700000000;

// One request and the Cookie value it should get; an empty header means that no cookie matches.
struct Sent {
    const char* host;
    const char* path;
    bool secure;
    const char* header;
};

// fromHttps describes the reply that set the cookies, while Sent::secure describes the later
// request, so the two can differ within a case.
struct Case {
    const char* name;
    std::vector<std::string> setCookies;  // from www.example.com/dir/page.html over http
    bool fromHttps;
    std::vector<Sent> sent;
};

TEST(CookieJar, WhatIsKeptAndWhereItGoes) {
    const Case cases[] = {
        {"host only, default path",
         {"a=1"},
         false,
         {{"www.example.com", "/dir/x.jpg", false, "a=1"},
          {"WWW.Example.com", "/dir", false, "a=1"},
          {"www.example.com", "/dirt/x.jpg", false, ""},
          {"www.example.com", "/x.jpg", false, ""},
          {"img.www.example.com", "/dir/x.jpg", false, ""}}},
        {"parent domain",
         {"s=2; Domain=.Example.com; Path=/"},
         false,
         {{"img.example.com", "/p/x.jpg", false, "s=2"},
          {"example.com", "/", false, "s=2"},
          {"badexample.com", "/", false, ""}}},
        {"foreign and top-level domains refused",
         {"x=1; Domain=other.example", "y=1; Domain=com", "z=1; Domain=w.example.com"},
         false,
         {{"other.example", "/", false, ""}, {"www.example.com", "/dir/a", false, ""}}},
        {"Secure needs https to be set and to be sent",
         {"t=1; Secure; Path=/"},
         false,
         {{"www.example.com", "/", true, ""}}},
        {"Secure over https",
         {"t=1; Secure; Path=/; HttpOnly", "u=2; Path=/"},
         true,
         {{"www.example.com", "/", true, "t=1; u=2"}, {"www.example.com", "/", false, "u=2"}}},
        {"longer paths first, a later cookie replaces one of the same name",
         {"a=root; Path=/", "b=dir; Path=/dir", "a=new; Path=/"},
         false,
         {{"www.example.com", "/dir/x?q=/", false, "b=dir; a=new"}}},
        {"expiry",
         {"gone=1; Max-Age=0", "old=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT",
          "keep=1; Max-Age=100; Expires=Sun, 06 Nov 1994 08:49:37 GMT",
          "late=1; Expires=Wed, 21 Oct 2099 07:28:00 GMT"},
         false,
         {{"www.example.com", "/dir/", false, "keep=1; late=1"}}},
        {"removal by a past expiry",
         {"a=1", "a=2; Max-Age=-1"},
         false,
         {{"www.example.com", "/dir/", false, ""}}},
        {"malformed or unsafe values refused",
         {"noequals", "=v", "c=a\r\nX-Evil: 1", std::string("d=\0x", 4), "e=a\tb",
          std::string(5000, 'z') + "=1"},
         false,
         {{"www.example.com", "/dir/", false, ""}}},
        {"blanks around name and value",
         {"  n  =  v v  ; path = /dir "},
         false,
         {{"www.example.com", "/dir/x", false, "n=v v"}}},
    };
    for (const Case& c : cases) {
        // A fresh jar for each case keeps cookies from leaking into the next one.
        CookieJar jar;
        for (const std::string& set : c.setCookies) {
            jar.SetFromHeader(set, "www.example.com", "/dir/page.html?x=1", c.fromHttps, kNow);
        }
        for (const Sent& s : c.sent) {
            EXPECT_EQ(jar.HeaderFor(s.host, s.path, s.secure, kNow), s.header)
                << c.name << ": to " << s.host << s.path << (s.secure ? " (https)" : "");
        }
    }
    CookieJar jar;
    jar.SetFromHeader("soon=1; Max-Age=100", "h", "/", false, kNow);
    // Max-Age=100 ends exactly 100 seconds after setting: the cookie is still sent at 99 and gone
    // at 100.
    EXPECT_EQ(jar.HeaderFor("h", "/", false, kNow + 99), "soon=1");
    EXPECT_EQ(jar.HeaderFor("h", "/", false, kNow + 100), "");
}

// Expires as servers write it. Where curl differs (it reads 31 February as 3 March and a year 70
// as 2070) the cookie rules are followed.
TEST(CookieJar, ExpiryDates) {
    const struct {
        const char* text;
        std::optional<int64_t> seconds;
    } cases[] = {
        {"Fri, 01 Jan 2021 00:00:00 GMT", 1609459200},
        {"\"Fri, 01 Jan 2021 00:00:00 GMT\"", 1609459200},  // quotes are delimiters
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"2031 jan 01 10:00:00", 1925028000},                // any order, any case
        {"Thu, 01-Jan-70 00:00:01 GMT", 1},                   // 70-99: the 1900s
        {"Fri, 01 Jan 99 00:00:00 GMT", 915148800},
        {"Fri, 01 Jan 69 00:00:00 GMT", 3124224000},          // 00-69: the 2000s
        {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Sat, 01 Jan 1601 00:00:00 GMT", -11644473600},
        {"Fri, 32 Jan 2021 00:00:00 GMT", std::nullopt},      // no such day
        {"Mon, 31 Feb 2031 00:00:00 GMT", std::nullopt},
        {"Wed, 29 Feb 2023 00:00:00 GMT", std::nullopt},
        {"Sat, 01 Jan 2031 25:00:00 GMT", std::nullopt},
        {"Fri, 01 Jan 1600 00:00:00 GMT", std::nullopt},
        {"Fri, 01 Jan 2021", std::nullopt},                   // no time
        {"01 2021 00:00:00", std::nullopt},                   // no month
        {"Fri, 001 Jan 2021 00:00:00 GMT", std::nullopt},     // no day of one or two digits
        {"tomorrow", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CookieDateSeconds(c.text), c.seconds) << c.text;
    }
}

// What a server sets and what the jar then sends back, compared with curl and the cookie rules.
TEST(CookieJar, AttributesReadAsTheRulesSay) {
    const std::string big(4093, 'v');
    const struct {
        const char* name;
        std::string setCookie;
        const char* host;
        const char* sent;  // to the same host, path /
    } cases[] = {
        {"a day that does not parse is ignored: a session cookie",
         "a=1; Expires=Fri, 32 Jan 2021 00:00:00 GMT", "www.example.com", "a=1"},
        {"a quoted past date removes", "b=1; Expires=\"Fri, 01 Jan 2021 00:00:00 GMT\"",
         "www.example.com", ""},
        {"a year 99 is 1999", "c=1; Expires=Fri, 01 Jan 99 00:00:00 GMT", "www.example.com", ""},
        {"a year 69 is 2069", "d=1; Expires=Tue, 01 Jan 69 00:00:00 GMT", "www.example.com", "d=1"},
        {"a date before 1970 removes", "e=1; Expires=Wed, 31 Dec 1969 23:59:59 GMT",
         "www.example.com", ""},
        {"Max-Age still wins", "f=1; Expires=Fri, 32 Jan 2021 00:00:00 GMT; Max-Age=0",
         "www.example.com", ""},
        {"an address is no sub-domain", "g=1; Domain=0.0.1", "127.0.0.1", ""},
        {"an address sets for itself", "h=1; Domain=127.0.0.1", "127.0.0.1", "h=1"},
        {"an IPv6 address likewise", "i=1; Domain=1", "::1", ""},
        {"4096 bytes of name and value are kept whole", "big=" + big + "; Path=/",
         "www.example.com", nullptr},
        {"a byte more is refused whole", "bigger=" + big, "www.example.com", ""},
        {"an over-long attribute value is ignored, not the cookie",
         "j=1; Path=/" + std::string(2000, 'p'), "www.example.com", "j=1"},
    };
    for (const auto& c : cases) {
        CookieJar jar;
        jar.SetFromHeader(c.setCookie, c.host, "/", false, kNow);
        const std::string expected = c.sent ? c.sent : "big=" + big;
        EXPECT_EQ(jar.HeaderFor(c.host, "/", false, kNow), expected) << c.name;
    }
    // Sent back to the address only, never to another that ends like the domain.
    CookieJar jar;
    jar.SetFromHeader("k=1; Domain=127.0.0.1", "127.0.0.1", "/", false, kNow);
    EXPECT_EQ(jar.HeaderFor("10.127.0.0.1", "/", false, kNow), "");
}

// A cookie file is held to the limit a server is held to.
TEST(CookieJar, FileCookiesWithinTheSameLimit) {
    const std::string fits(4096 - 3, 'v');
    const std::string file = "h.example\tFALSE\t/\tFALSE\t0\tbig\t" + fits + "\n" +
                             "h.example\tFALSE\t/\tFALSE\t0\thuge\t" +
                             std::string(1024 * 1024, 'x') + "\n" +
                             ".0.0.1\tTRUE\t/\tFALSE\t0\tip\t1\n";
    CookieJar jar;
    EXPECT_EQ(jar.LoadNetscape(file, kNow), 2u);
    EXPECT_EQ(jar.HeaderFor("h.example", "/", false, kNow), "big=" + fits);
    EXPECT_EQ(jar.HeaderFor("127.0.0.1", "/", false, kNow), "");
}

// Domains under which anyone registers (the public suffix list) get no cookie: a server of
// a.example.co.uk sets none for every site under co.uk, nor one of x.github.io for all of
// github.io. Their own parent domains still get theirs.
TEST(CookieJar, PublicSuffixesGetNoCookies) {
    const struct {
        const char* host;
        const char* setCookie;
        const char* to;
        const char* sent;
    } cases[] = {
        {"a.example.co.uk", "s=1; Domain=co.uk", "b.other.co.uk", ""},
        {"a.example.co.uk", "s=1; Domain=.CO.UK", "a.example.co.uk", ""},
        {"a.example.co.uk", "s=1; Domain=example.co.uk", "www.example.co.uk", "s=1"},
        {"x.github.io", "s=1; Domain=github.io", "y.github.io", ""},
        {"x.github.io", "s=1; Domain=x.github.io", "img.x.github.io", "s=1"},
        {"www.example.com", "s=1; Domain=com", "other.com", ""},
        // A host that is a suffix itself keeps the cookie to itself.
        {"github.io", "s=1; Domain=github.io", "github.io", "s=1"},
        {"github.io", "s=1; Domain=github.io", "x.github.io", ""},
    };
    for (const auto& c : cases) {
        CookieJar jar;
        jar.SetFromHeader(c.setCookie, c.host, "/", false, kNow);
        EXPECT_EQ(jar.HeaderFor(c.to, "/", false, kNow), c.sent)
            << c.setCookie << " from " << c.host << " to " << c.to;
    }
    CookieJar jar;
    EXPECT_EQ(jar.LoadNetscape(".co.uk\tTRUE\t/\tFALSE\t0\tall\t1\n"
                               ".example.co.uk\tTRUE\t/\tFALSE\t0\tmine\t1\n",
                               kNow),
              1u);
    EXPECT_EQ(jar.HeaderFor("www.example.co.uk", "/", false, kNow), "mine=1");
    EXPECT_TRUE(IsPublicSuffix("co.uk"));
    EXPECT_FALSE(IsPublicSuffix("example.co.uk"));
}

TEST(CookieJar, LimitsKeepMemoryBounded) {
    CookieJar jar;
    for (int i = 0; i < 500; ++i) {
        jar.SetFromHeader("c" + std::to_string(i) + "=1", "h.example", "/", false, kNow);
    }
    // Of the 500 cookies set for one host, the jar holds on to its per-domain limit and drops the
    // oldest.
    EXPECT_EQ(jar.Cookies().size(), CookieJar::kMaxPerDomain);
    EXPECT_EQ(jar.Cookies().back().name, "c499");  // the newest stay
}

TEST(CookieJar, NetscapeFileBothWays) {
    // As curl writes it: a domain cookie, a host-only one, an HttpOnly one, a session one.
    const std::string file =
        "# Netscape HTTP Cookie File\n"
        "# https://curl.se/docs/http-cookies.html\n"
        "\n"
        ".example.com\tTRUE\t/\tFALSE\t4102444800\tsid\tabc123\n"
        "www.example.com\tFALSE\t/pics\tTRUE\t4102444800\tpref\tdark\r\n"
        "#HttpOnly_www.example.com\tFALSE\t/\tFALSE\t0\ttok\t\n"
        "old.example.com\tFALSE\t/\tFALSE\t1000\texpired\t1\n"
        "broken line without tabs\n"
        "www.example.com\tFALSE\tnopath\tFALSE\t0\tbad\t1\n";
    CookieJar jar;
    // sid, pref and tok are kept. The expired entry, the line without tabs and the path lacking a
    // leading slash are skipped.
    EXPECT_EQ(jar.LoadNetscape(file, kNow), 3u);
    EXPECT_EQ(jar.HeaderFor("img.example.com", "/a", false, kNow), "sid=abc123");
    // /pics is the longest path, so pref comes first, without the CR that ended its line. tok has
    // expiry 0, which marks a session cookie rather than one long expired, and its empty value
    // still yields "tok=".
    EXPECT_EQ(jar.HeaderFor("www.example.com", "/pics/1.jpg", true, kNow),
              "pref=dark; sid=abc123; tok=");
    EXPECT_EQ(jar.HeaderFor("www.example.com", "/pics/1.jpg", false, kNow), "sid=abc123; tok=");

    CookieJar again;
    // Saving and reloading must lose nothing: the count and the text written the second time both
    // match.
    EXPECT_EQ(again.LoadNetscape(jar.SaveNetscape(kNow), kNow), 3u);
    EXPECT_EQ(again.SaveNetscape(kNow), jar.SaveNetscape(kNow));
    EXPECT_NE(jar.SaveNetscape(kNow).find("#HttpOnly_www.example.com\tFALSE\t/\tFALSE\t0\ttok\t\n"),
              std::string::npos);
}

TEST(CookieJar, RequestFieldAndFile) {
    std::string request = "GET / HTTP/1.1\r\nHost: h\r\nCookie: mine=1\r\nAccept: */*\r\n\r\n";
    // An existing Cookie field is extended in place, so the request does not end up with two.
    AddCookiesToRequest(request, "a=1; b=2");
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: h\r\nCookie: mine=1; a=1; b=2\r\nAccept: */*\r\n\r\n");
    request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    AddCookiesToRequest(request, "a=1");
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\n\r\n");
    // An empty cookie string leaves the request as it was, with no bare field added.
    AddCookiesToRequest(request, "");
    EXPECT_EQ(request, "GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\n\r\n");

    const UserPreferences saved = CurrentPreferences;
    CurrentPreferences.KeepCookies = true;
    ClearCookieJar();
    KeepReplyCookies({"sid=s3cret; Path=/"}, "http://h.example/a/b.html");
    EXPECT_EQ(JarCookiesFor("http://h.example/x.jpg"), "sid=s3cret");
    test::TempDir dir;
    const std::string path = dir.File("cookies.txt");
    ASSERT_TRUE(SaveCookieJar(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file may be read and written by its owner alone, as cookies can hold session secrets.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Emptied so that the cookie found after loading must have come from the file.
    ClearCookieJar();
    EXPECT_EQ(JarCookiesFor("http://h.example/x.jpg"), "");
    ASSERT_TRUE(LoadCookieJar(path));
    EXPECT_EQ(JarCookiesFor("http://h.example/x.jpg"), "sid=s3cret");
    // A file that does not exist counts as a successful load.
    EXPECT_TRUE(LoadCookieJar(dir.File("missing.txt")));

    // With the preference off no cookies are handed out, whatever the jar holds.
    CurrentPreferences.KeepCookies = false;
    EXPECT_EQ(JarCookiesFor("http://h.example/x.jpg"), "");
    ClearCookieJar();
    CurrentPreferences = saved;
}

}  // namespace
}  // namespace kvx

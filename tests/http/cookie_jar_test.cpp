/*
 * Checks which cookies a jar accepts from reply headers, which requests get them back, and how
 * they survive a trip through a Netscape cookie file. The first three tests use local CookieJar
 * objects and pass the time in, so expiry does not depend on the machine's clock. The last test
 * goes through the free functions, which share one global jar and the global CurrentPreferences.
 * It therefore clears the jar before and after use and puts the preferences back at the end.
 */
#include "http/cookie_jar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "project/settings_store.h"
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

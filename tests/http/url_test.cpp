/*
 * Checks URL splitting, resolving, decoding and naming with tables: a test lists inputs beside the
 * exact result, and a loop feeds each row to the function and names the row when it fails. Many
 * rows settle cases where several answers would be plausible, so the tables serve as the rules for
 * these functions. Outputs start from a marker text or number, which shows whether a failing call
 * left them alone. The last test ties two routes together: the text from MakeFullUrl must equal
 * what the fields from ResolveUrl give when joined. The tests share no state and can run in any
 * order.
 */
#include "http/url.h"

#include <gtest/gtest.h>

#include <string>

namespace kvx::test {
namespace {

// Stands in the expected column and is also what FullOrInvalid returns on failure, so a single
// string comparison covers resolved and unresolved rows.
constexpr const char* kInvalid = "(invalid)";

// What MakeFullUrl yields, or kInvalid when the reference does not resolve.
std::string FullOrInvalid(const std::string& reference, const std::string& base) {
    // The marker makes the "output unchanged on failure" rule checkable for each kInvalid row
    // without a column of its own. EXPECT_EQ is used below because the ASSERT macros of GoogleTest
    // work only in functions returning void.
    std::string out = "untouched";
    if (!MakeFullUrl(out, reference, base)) {
        EXPECT_EQ(out, "untouched") << "failed MakeFullUrl changed its output for " << reference;
        return kInvalid;
    }
    return out;
}

// A relative reference replaces what follows the last slash of the base path, then parent segments
// fold: "../x.gif" on /a/b/c.html becomes /a/b/../x.gif and so /a/x.gif. Surplus "../" stops at
// the root. A slash inside the base's query does not count, so "list.php?p=/1" still gives /dir/.
// A reference of just "?p=2" also drops the base's file name, unlike RFC 3986, which would keep
// list.php. Absolute references and paths starting with a slash keep their "/../" unfolded.
TEST(Url, MakeFullUrlResolvesAndRebuilds) {
    // An empty base means there is none, and then a bare "h/pics/a.jpg" is read as host plus path
    // with http assumed. A base that is present but has no scheme, such as "dir/page.html",
    // resolves nothing relative.
    struct Case {
        const char* reference;
        const char* base;
        const char* expected;
    } cases[] = {
        // Resolution against a base.
        {"", "http://h/dir/page.html", kInvalid},
        {"", "", kInvalid},
        {"h/pics/a.jpg", "", "http://h/pics/a.jpg"},
        {"pic.jpg", "http://h/dir/page.html", "http://h/dir/pic.jpg"},
        {"../x.gif", "http://h/a/b/c.html", "http://h/a/x.gif"},
        {"../../x.gif", "http://h/a/b/c.html", "http://h/x.gif"},
        {"../../../x.gif", "http://h/a/b/c.html", "http://h/x.gif"},
        {"..\\x.gif", "http://h/a/b/c.html", "http://h/a/x.gif"},
        {"/img/x.gif", "http://h:8080/a/b.html", "http://h:8080/img/x.gif"},
        {"?p=2", "http://h/dir/list.php?p=1", "http://h/dir/?p=2"},
        {"?p=2", "http://h/dir/list.php?p=/1", "http://h/dir/?p=2"},
        {"#top", "http://h/dir/page.html", "http://h/dir/"},
        {"./x.jpg", "http://h/d/", "http://h/d/./x.jpg"},
        {"x/../y?r=/../z", "http://h/a/", "http://h/a/y?r=/../z"},
        {"pic.jpg", "dir/page.html", kInvalid},
        {"http://h/a/../b", "", "http://h/a/../b"},
        {"http://h/a/../b", "http://g/x/", "http://h/a/../b"},
        {"/a/../b", "http://h/x/", "http://h/a/../b"},
        // Protocol-relative: the base's scheme, the reference's host.
        {"//g/x.jpg", "http://h/a/", "http://g/x.jpg"},
        {"//cdn.example:8080/p/x.webp", "https://h/a/", "https://cdn.example:8080/p/x.webp"},
        {"//g/x.jpg", "", "http://g/x.jpg"},
        {"//g/x.jpg", "dir/page.html", kInvalid},
        {"///x.jpg", "http://h/a/", "http://h///x.jpg"},
        {"a b.jpg#f", "http://h/d/", "http://h/d/a%20b.jpg"},
        {"x.jpg", "http://u:p@h:81/d/i.html", "http://u:p@h:81/d/x.jpg"},
        {"x", "ftp://h/d/y", "ftp://h/d/x"},
        {"/pics/a.jpg", "", "http:///pics/a.jpg"},
        {"page.php?u=http://g/y", "http://h/", "page.php?u=http://g/y"},
        // Splitting and rebuilding of absolute URLs.
        {"http://h", "", "http://h/"},
        {"http://h:", "", "http://h/"},
        {"http://h:abc/x", "", "http://h/x"},
        {"http://h:80/x", "", "http://h:80/x"},
        {"http://h:0/x", "", "http://h/x"},
        {"http://h:99999999999/x", "", "http://h:2147483647/x"},
        {"http://h?x=1", "", "http://h?x=1/"},
        {"http://u:pw@h/x", "", "http://u:pw@h/x"},
        {"http://u@h/x", "", "http://u:@h/x"},
        {"http://h/p?mail=a@b.example", "", "http://h/p?mail=a:@b.example/"},
        {"http://h/a b.jpg#frag", "", "http://h/a%20b.jpg"},
        {"http://h/p?q=a#b", "", "http://h/p?q=a#b"},
        {"http://h/a\\b.jpg", "", "http://h/a/b.jpg"},
        // IPv6 literals keep their brackets; the port follows the closing bracket.
        {"http://[::1]:8080/p1.jpg", "", "http://[::1]:8080/p1.jpg"},
        {"pic.jpg", "https://[2001:db8::7]/d/i.html", "https://[2001:db8::7]/d/pic.jpg"},
        {"[::1]:81/x.jpg", "", "http://[::1]:81/x.jpg"},
        {"http://u:p@[fe80::1]/", "", "http://u:p@[fe80::1]/"},
        // References that carry a scheme of their own are no path on the base's host.
        {"javascript:void(0)", "http://h/d/", kInvalid},
        {"data:image/png;base64,AAAA", "https://h/", kInvalid},
        {"mailto:a@b.example", "", kInvalid},
        {"localhost:8080/a.jpg", "", "http://localhost:8080/a.jpg"},
        {"https://h/x", "http://g/", "https://h/x"},
        {"x.jpg", "https://h:8443/d/", "https://h:8443/d/x.jpg"},
    };
    for (const auto& c : cases) {
        // The left side is a std::string, so this compares characters. With const char* on both
        // sides EXPECT_EQ would compare addresses.
        EXPECT_EQ(FullOrInvalid(c.reference, c.base), c.expected)
            << "reference \"" << c.reference << "\", base \"" << c.base << "\"";
    }
}

// The port is read from its leading digits: "0080x" gives 80, while "abc", "-5" or nothing gives
// 0, which also stands for no port written. Values above 2147483647 are clamped to it, not
// wrapped. User and password stay encoded here; GetUrlCredentials is what decodes them. With
// acceptRelative, text without a scheme goes to the path alone, still with blanks escaped and the
// fragment cut; without it, such text is refused.
TEST(Url, ParseUrlSplitsIntoFields) {
    struct Case {
        const char* text;
        bool acceptRelative;
        // Rows fill this by position: valid, scheme, host, user, password, port, path. Host comes
        // before user, unlike in the URL text, and a reordering of the members would silently
        // shift values between the string fields. An empty {} demands the fields of a default
        // ParsedUrl.
        ParsedUrl expected;
    } cases[] = {
        {"http://h", false, {true, "http", "h", "", "", 0, "/"}},
        {"HTTPS://H:8080", false, {true, "HTTPS", "H", "", "", 8080, "/"}},
        {"http://h:", false, {true, "http", "h", "", "", 0, "/"}},
        {"http://h:abc/x", false, {true, "http", "h", "", "", 0, "/x"}},
        {"http://h:80/x", false, {true, "http", "h", "", "", 80, "/x"}},
        {"http://h:0080x/", false, {true, "http", "h", "", "", 80, "/"}},
        {"http://h:-5/", false, {true, "http", "h", "", "", 0, "/"}},
        {"http://h:2147483647/", false, {true, "http", "h", "", "", 2147483647, "/"}},
        {"http://h:2147483648/", false, {true, "http", "h", "", "", 2147483647, "/"}},
        {"http://h:99999999999999999999/", false, {true, "http", "h", "", "", 2147483647, "/"}},
        {"http://h?x=1", false, {true, "http", "h?x=1", "", "", 0, "/"}},
        {"http://u:p:w@h:81/x", false, {true, "http", "h", "u", "p:w", 81, "/x"}},
        {"http://u@h/", false, {true, "http", "h", "u", "", 0, "/"}},
        {"http://a%20b:c+d@h/", false, {true, "http", "h", "a%20b", "c+d", 0, "/"}},
        {"http://h/p?mail=a@b.example",
         false,
         {true, "http", "b.example", "h/p?mail=a", "", 0, "/"}},
        {"http://h/a b.jpg#frag", false, {true, "http", "h", "", "", 0, "/a%20b.jpg"}},
        {"http://h/p?q=a#b", false, {true, "http", "h", "", "", 0, "/p?q=a#b"}},
        {"http://h/a\\b.jpg", false, {true, "http", "h", "", "", 0, "/a/b.jpg"}},
        {"http://h\\a.jpg", false, {true, "http", "h", "", "", 0, "/a.jpg"}},
        {"http://h/a/../b", false, {true, "http", "h", "", "", 0, "/a/../b"}},
        {"http://", false, {true, "http", "", "", "", 0, "/"}},
        {"http://[::1]:8080/p.jpg", false, {true, "http", "[::1]", "", "", 8080, "/p.jpg"}},
        {"http://[::1]/", false, {true, "http", "[::1]", "", "", 0, "/"}},
        {"http://[::1]", false, {true, "http", "[::1]", "", "", 0, "/"}},
        {"http://[::ffff:1.2.3.4]:", false, {true, "http", "[::ffff:1.2.3.4]", "", "", 0, "/"}},
        // Not a closed literal followed by a port: the old rule, host up to the first colon.
        {"http://[::1/x", false, {true, "http", "[", "", "", 0, "/x"}},
        {"http://[::1]x:5/", false, {true, "http", "[", "", "", 0, "/"}},
        {"pics/a b.jpg#x", true, {true, "", "", "", "", 0, "pics/a%20b.jpg"}},
        {"#x", true, {true, "", "", "", "", 0, ""}},
        {"pics/a.jpg", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        ParsedUrl got = ParseUrl(c.text, c.acceptRelative);
        const ParsedUrl& e = c.expected;
        std::string where = std::string("input \"") + c.text + "\" relative " +
                            (c.acceptRelative ? "accepted" : "refused");
        // Fields are compared one at a time so that a failure names the field that differs, not
        // just the row.
        EXPECT_EQ(got.valid, e.valid) << where;
        EXPECT_EQ(got.scheme, e.scheme) << where;
        EXPECT_EQ(got.host, e.host) << where;
        EXPECT_EQ(got.user, e.user) << where;
        EXPECT_EQ(got.password, e.password) << where;
        EXPECT_EQ(got.port, e.port) << where;
        EXPECT_EQ(got.path, e.path) << where;
    }
}

// A "/../" takes the segment before it along, whatever that is: the empty one in "/a//../b" and
// the dot in "/./../x" both count. In "/a/b/../../../../c" the first two remove b and a, and the
// other two vanish at the root. A ".." at the very end, with no slash after it, stays. Folding
// stops at the first '?' or '&', but not at '#'.
TEST(Url, FoldDotSegmentsFoldsOnlyParentSegmentsBeforeTheQuery) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/../x", "/x"},
        {"/../", "/"},
        {"/a/../../x", "/x"},
        {"/a/b/../../c", "/c"},
        {"/a/b/../../../../c", "/c"},
        {"/a//../b", "/a/b"},
        {"/./../x", "/x"},
        {"ab/../c", "/c"},
        {"#/../x", "/x"},
        {"/a/./b", "/a/./b"},
        {"/a/..", "/a/.."},
        {"/a/.../b", "/a/.../b"},
        {"/a?/../b", "/a?/../b"},
        {"/a&/../b", "/a&/../b"},
        {"/a/b/../c?x=/../y", "/a/c?x=/../y"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string path = c.in;
        FoldDotSegments(path);
        EXPECT_EQ(path, c.out) << "input \"" << c.in << "\"";
    }
}

// A page can hand over paths of any length; folding them must not rescan the path per fold.
// Each of these would take minutes with a search-and-shift per "/../".
TEST(Url, FoldDotSegmentsHandlesMegabytePaths) {
    // With n at 262144, repeated is exactly 1 MiB, nested about 1.5 MiB and alternating about 0.9
    // MiB. They strain different paths: parents at the root, a deep stack of segments undone one
    // by one, and a stack that grows and shrinks by one at each step.
    const size_t n = 1 << 18;
    std::string repeated, nested, alternating = "/top/";
    for (size_t i = 0; i < n; ++i) repeated += "/../";
    for (size_t i = 0; i < n; ++i) nested += "/ab";
    for (size_t i = 0; i < n; ++i) nested += "/..";
    // The n parents cancel the n "ab" segments exactly, so what remains is this tail. Its query
    // holds a "/../" that must survive even after a long fold.
    nested += "/x?q=/../";
    for (size_t i = 0; i < n / 2; ++i) alternating += "seg/../";
    alternating += "end";

    struct Case {
        const char* name;
        // A reference, so the large strings built above are folded in place and not copied into
        // the table.
        std::string& path;
        const char* expected;
    } cases[] = {
        {"repeated /../", repeated, "/"},
        {"nested segments", nested, "/x?q=/../"},
        {"alternating", alternating, "/top/end"},
    };
    for (auto& c : cases) {
        FoldDotSegments(c.path);
        // Only the head: a failing result can be a megabyte long.
        EXPECT_EQ(c.path.substr(0, 40), c.expected) << c.name << ", length " << c.path.size();
        // The expected texts are far shorter than 40 characters, so a result that is too long
        // already differs in its head. This check starts to matter once a row expects 40
        // characters or more.
        EXPECT_EQ(c.path.size(), std::string(c.expected).size()) << c.name;
    }
}

// Decoding is a single pass from left to right. In "%%41" the first '%' is followed by "%4", which
// is no hex pair, so it is copied and the scan goes on to turn "%41" into 'A'. "%2B" yields a '+'
// that is not then turned into a blank. Bytes above 0x7F come out raw, with no check that they
// form UTF-8.
TEST(Url, UnescapeUrlDecodesPercentAndPlus) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        // clang-format off
        {"100%", "100%"},  // a '%' without two hex digits is copied
        {"%4", "%4"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"%41%2f", "A/"},  // either case
        {"%e4%C3", "\xE4\xC3"},
        {"%00", ""},  // a NUL is never produced
        {"x%00y", "xy"},
        {"a+b", "a b"},
        {"%2B", "+"},
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnescapeUrl(c.in), c.out) << "input \"" << c.in << "\"";
    }
}

// Works byte by byte, one underscore for each replaced byte: the two UTF-8 bytes C3 A9 give two
// underscores. Control bytes such as 0x00 and 0x1F are replaced, while 0x7F, blanks, parentheses,
// dots and hyphens stay.
TEST(Url, SanitizeFileNameReplacesUnsafeBytesKeepingLength) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a:b?c.jpg", "a_b_c.jpg"},
        {"\\/\"<>?*,;:+=|&", "______________"},
        {"caf\xC3\xA9.jpg", "caf__.jpg"},
        {std::string("a\0b\x1f\x7f", 5), "a_b_\x7f"},
        {"photo one (2)-x_y.JPG", "photo one (2)-x_y.JPG"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SanitizeFileName(c.in), c.out) << "input \"" << c.in << "\"";
    }
}

TEST(Url, GetUrlCredentialsDecodesOrLeavesOutputsAlone) {
    struct Case {
        const char* url;
        bool ok;
        const char* user;
        const char* password;
    } cases[] = {
        {"http://a%20b:c+d@h/", true, "a b", "c d"},
        {"http://u@h/", true, "u", ""},
        {"u:p@h/x", true, "u", "p"},
        {"http://u:p%00w@h/", true, "u", "pw"},
        {"http://h/", false, "old user", "old password"},
        {"http://:pw@h/", false, "old user", "old password"},
        {"", false, "old user", "old password"},
    };
    for (const auto& c : cases) {
        std::string user = "old user", password = "old password";
        EXPECT_EQ(GetUrlCredentials(c.url, user, password), c.ok) << "input \"" << c.url << "\"";
        EXPECT_EQ(user, c.user) << "input \"" << c.url << "\"";
        EXPECT_EQ(password, c.password) << "input \"" << c.url << "\"";
    }
}

// The parsed port is cut to 16 bits, not clamped to them: 65616 is 65536 + 80 and gives 80, while
// 99999999999 is first clamped to 2147483647, or 0x7FFFFFFF, whose low half is 65535. A URL
// without a port succeeds with 0, so the caller has to supply the scheme's default itself.
TEST(Url, GetUrlPortGivesLowSixteenBits) {
    struct Case {
        const char* reference;
        const char* base;
        bool ok;
        uint16_t port;
    } cases[] = {
        {"http://h:65616/", "", true, 80},    {"http://h/", "", true, 0},
        {"http://h:8080/", "", true, 8080},   {"http://h:99999999999/", "", true, 65535},
        {"proxy.local:3128", "", true, 3128}, {"x.jpg", "http://h:82/d/", true, 82},
        {"", "http://h:82/", false, 7},       {"pic.jpg", "dir/page.html", false, 7},
    };
    for (const auto& c : cases) {
        // 7 is the marker that the failing rows expect back.
        uint16_t port = 7;
        EXPECT_EQ(GetUrlPort(c.reference, port, c.base), c.ok)
            << "reference \"" << c.reference << "\", base \"" << c.base << "\"";
        EXPECT_EQ(port, c.port) << "reference \"" << c.reference << "\", base \"" << c.base << "\"";
    }
}

// Success means that the reference resolved, not that there is a host: "/pics/a.jpg" without a
// base gives true and an empty host. Callers that need a host must test for it separately.
TEST(Url, GetUrlHostAndPathFailOnlyWhenUnresolved) {
    struct Case {
        const char* reference;
        const char* base;
        bool ok;
        const char* host;
        const char* path;
    } cases[] = {
        {"proxy.local:3128", "", true, "proxy.local", "/"},
        {"/pics/a.jpg", "", true, "", "/pics/a.jpg"},
        {"b/c.jpg", "http://h:81/a/i.html", true, "h", "/a/b/c.jpg"},
        {"", "http://h/", false, "old", "old"},
        {"c.jpg", "h/a/", false, "old", "old"},
    };
    for (const auto& c : cases) {
        std::string host = "old", path = "old";
        std::string where =
            std::string("reference \"") + c.reference + "\", base \"" + c.base + "\"";
        EXPECT_EQ(GetUrlHost(c.reference, host, c.base), c.ok) << where;
        EXPECT_EQ(GetUrlPath(c.reference, path, c.base), c.ok) << where;
        EXPECT_EQ(host, c.host) << where;
        EXPECT_EQ(path, c.path) << where;
    }
}

// The scheme judged is the one that applies after resolving: "a.jpg" takes ftp from its base and
// is refused, while "data:" brings its own and the http base does not help. Case does not matter.
// The scheme output is written on refusal only, hence the marker below.
TEST(Url, OnlyHttpAndHttpsAreFetchedAndHttpsNeverFallsBackToHttp) {
    struct Case {
        const char* reference;
        const char* base;
        bool fetchable;
        const char* refusedScheme;  // what IsFetchableUrl names when it refuses
    } cases[] = {
        {"http://h/a.jpg", "", true, ""},
        {"HTTPS://h/a.jpg", "", true, ""},
        {"h/a.jpg", "", true, ""},            // no scheme written: http
        {"a.jpg", "https://h/d/", true, ""},  // the base's scheme
        {"", "", true, ""},                   // nothing to refuse; no host is reported later
        {"ftp://h/a.jpg", "", false, "ftp"},
        {"file:///etc/passwd", "", false, "file"},
        {"a.jpg", "ftp://h/d/", false, "ftp"},
        {"data:image/gif;base64,R0lG", "http://h/", false, "data"},
        {"javascript:alert(1)", "http://h/", false, "javascript"},
        {"httpx://h/", "", false, "httpx"},
        {"C:\\pics\\a.jpg", "", true, ""},  // a drive letter is no scheme
    };
    for (const auto& c : cases) {
        std::string scheme = "untouched";
        EXPECT_EQ(IsFetchableUrl(c.reference, c.base, &scheme), c.fetchable)
            << "reference \"" << c.reference << "\", base \"" << c.base << "\"";
        EXPECT_EQ(scheme, c.fetchable ? "untouched" : c.refusedScheme) << c.reference;
    }

    EXPECT_EQ(DefaultPort(SchemeOf("http")), 80);
    EXPECT_EQ(DefaultPort(SchemeOf("HTTPS")), 443);
    // 0 tells the caller that no default port is known for this scheme.
    EXPECT_EQ(DefaultPort(SchemeOf("ftp")), 0);

    // A downgrade is https to http in any letter case, and the host plays no part: moving to
    // another host over https is allowed.
    struct Redirect {
        const char* from;
        const char* to;
        bool downgrade;
    } redirects[] = {
        {"https://h/a.jpg", "http://h/a.jpg", true},
        {"HTTPS://h/a.jpg", "Http://g/b.jpg", true},
        {"https://h/a.jpg", "https://g/b.jpg", false},
        {"http://h/a.jpg", "https://h/a.jpg", false},
        {"http://h/a.jpg", "http://g/a.jpg", false},
        {"https://h/a.jpg", "ftp://h/a.jpg", false},  // refused as a scheme, not as a downgrade
    };
    for (const auto& r : redirects) {
        EXPECT_EQ(IsTlsDowngrade(r.from, r.to), r.downgrade) << r.from << " -> " << r.to;
    }
}

// Brackets are stripped only as a pair, so a lone "[" stays as it is. They prove nothing by
// themselves: "[example.com]" is still a name, while "2001:db8::1" is an address without them.
TEST(Url, AddressHostsForLookUpAndCertificates) {
    EXPECT_EQ(UnbracketedHost("[::1]"), "::1");
    EXPECT_EQ(UnbracketedHost("example.com"), "example.com");
    EXPECT_EQ(UnbracketedHost("["), "[");
    EXPECT_TRUE(IsIpAddressHost("127.0.0.1"));
    EXPECT_TRUE(IsIpAddressHost("[::1]"));
    EXPECT_TRUE(IsIpAddressHost("2001:db8::1"));
    EXPECT_FALSE(IsIpAddressHost("example.com"));
    EXPECT_FALSE(IsIpAddressHost("[example.com]"));
    // Nine characters, a NUL and an 'x' make 11. Code that hands the text on as a C string would
    // stop at the NUL and see a valid address, so the whole length has to be checked.
    EXPECT_FALSE(IsIpAddressHost(std::string("127.0.0.1\0x", 11)));
    // The folder of an address host holds no separator or colon.
    EXPECT_EQ(SanitizeFileName(UnescapeUrl("[2001:db8::1]")), "[2001_db8__1]");
}

// URLs already in their full form are taken as they are; the text must be what splitting and
// joining them gives.
TEST(UrlTest, FullFormIsWhatSplittingAndJoiningGives) {
    auto joined = [](const std::string& text) {
        ParsedUrl url = ResolveUrl(text, "http://base.test/dir/");
        std::string out = url.scheme + "://";
        if (!url.user.empty()) out += url.user + ":" + url.password + "@";
        out += url.host;
        if (url.port != 0) out += ":" + std::to_string(static_cast<uint32_t>(url.port));
        return out + url.path;
    };
    // Many of these look complete but change when rebuilt: ":080" becomes ":80", ":0" and a bare
    // ":" disappear, and 4294967299 becomes 2147483647 and not 3, as wrapping at 32 bits would
    // give. A shortcut that takes text unchanged must let such forms through to the full route.
    const char* urls[] = {
        "http://h/a.jpg",          "HTTPS://Host:8443/x?y=1#z", "http://h:080/",
        "http://h:0/",             "http://h:/",                "http://h:4294967299/",
        "http://h:123456789/",     "http://h:1234567890/",      "http://h",
        "http://h?x/y",            "http://h/a b",              "http://h/p?q r",
        "http://h/a#f",            "http://h/a\\b",             "http://h/a?b\\c#d",
        "http://u@h/",             "http://h/a@b",              "http://[::1]:8/x",
        "http://h]/x",             "http:///x",                 "//cdn.test/x://y",
        "x://h/",                  "http://h:8:9/",             "http://h/../a/./b",
    };
    for (const char* text : urls) {
        std::string full;
        // ASSERT, because comparing the text of a failed call would mean nothing; it also ends the
        // test, so later rows are not tried.
        ASSERT_TRUE(MakeFullUrl(full, text, "http://base.test/dir/")) << text;
        EXPECT_EQ(full, joined(text)) << text;
    }
}

}  // namespace
}  // namespace kvx::test

#include "http/request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diag/trace_log.h"
#include "engine/request_check.h"
#include "http/auth.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "model/request_presets.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

// The request settings as the engine copies them from the project and preferences.
RequestSettings CurrentRequestSettings() {
    return RequestSettingsOf(CurrentProject, CurrentPreferences);
}

// Every test starts from a fresh project and preferences and puts the globals back afterwards.
class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedProject_ = CurrentProject;
        savedPrefs_ = CurrentPreferences;
        savedProxyAuth_ = ProxyAuthState;
        CurrentProject = Project{};
        CurrentPreferences = UserPreferences{};
        ProxyAuthState = AuthState{};
    }
    void TearDown() override {
        CurrentProject = savedProject_;
        CurrentPreferences = savedPrefs_;
        ProxyAuthState = savedProxyAuth_;
        trace::SetTracePath("");
    }

private:
    Project savedProject_;
    UserPreferences savedPrefs_;
    AuthState savedProxyAuth_;
};

AuthState BasicChallenge() {
    AuthState state;
    state.scheme = 1;
    return state;
}

struct RequestCase {
    const char* name;
    int32_t preset;
    std::function<void(Project&, UserPreferences&)> adjust{};  // may be empty
    std::string path = "/a.jpg";
    std::string host = "h";
    uint16_t port = 80;
    std::string referrer{};
    bool isPicture = true;
    std::string user{};
    std::string password{};
    bool withServerAuth = false;  // a slot state holding a Basic challenge
    int32_t resume = 0;
    std::string expected{};
    bool secure = false;  // inside TLS
};

TEST_F(RequestTest, ComposesRequestsByteForByte) {
    const std::string msieFields =
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";
    std::vector<RequestCase> cases = {
        {.name = "preset 0 sends only the request line",
         .preset = 0,
         .expected = "GET /a.jpg HTTP/1.0\r\n\r\n"},
        {.name = "preset 1 adds Host and Connection",
         .preset = 1,
         .expected = "GET /a.jpg HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n"},
        {.name = "preset 2 picture: every field in order, referrer of the page",
         .preset = 2,
         .referrer = "http://h/p.html",
         .expected = "GET /a.jpg HTTP/1.1\r\n" + msieFields +
                     "Referer: http://h/p.html\r\n"
                     "Accept-Language: en\r\n"
                     "Accept-Encoding: gzip, deflate\r\n"
                     "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0;Windows NT 5.1)\r\n"
                     "Host: h\r\n"
                     "Connection: close\r\n\r\n"},
        {.name = "preset 3 page",
         .preset = 3,
         .path = "/p.html?x=1",
         .referrer = "http://h/index.html",
         .isPicture = false,
         .expected = "GET /p.html?x=1 HTTP/1.0\r\n"
                     "Accept: image/gif, image/x-xbitmap, image/jpeg, image/png, */*\r\n"
                     "User-Agent: Opera/7.52 (Windows NT 5.1; U)\r\n"
                     "Host: h\r\n"
                     "Connection: close\r\n\r\n"},
        {.name = "port other than 80 in Host",
         .preset = 1,
         .port = 8080,
         .expected = "GET /a.jpg HTTP/1.0\r\nHost: h:8080\r\nConnection: close\r\n\r\n"},
        {.name = "proxy: absolute URL with port, Proxy-Connection",
         .preset = 1,
         .adjust = [](Project&, UserPreferences& u) { u.UseProxy = true; },
         .port = 8080,
         .expected = "GET http://h:8080/a.jpg HTTP/1.0\r\nHost: h:8080\r\n"
                     "Proxy-Connection: close\r\n\r\n"},
        {.name = "proxy with port 80 names no port",
         .preset = 1,
         .adjust =
             [](Project& p, UserPreferences& u) {
                 u.UseProxy = true;
                 p.ConnectionValue = "keep-alive";
             },
         .expected = "GET http://h/a.jpg HTTP/1.0\r\nHost: h\r\n"
                     "Proxy-Connection: keep-alive\r\n\r\n"},
        {.name = "page never gets the referring URL, only the fixed Referer",
         .preset = 0,
         .adjust =
             [](Project& p, UserPreferences&) {
                 p.AutoReferer = true;
                 p.SendReferer = true;
                 p.Referer = "http://fixed/";
             },
         .referrer = "http://h/p.html",
         .isPicture = false,
         .expected = "GET /a.jpg HTTP/1.0\r\nReferer: http://fixed/\r\n\r\n"},
        {.name = "picture without AutoReferer gets no Referer, not the fixed one either",
         .preset = 0,
         .adjust =
             [](Project& p, UserPreferences&) {
                 p.SendReferer = true;
                 p.Referer = "http://fixed/";
             },
         .referrer = "http://h/p.html",
         .expected = "GET /a.jpg HTTP/1.0\r\n\r\n"},
        {.name = "switches on with empty contents send nothing",
         .preset = 2,
         .adjust =
             [](Project& p, UserPreferences& u) {
                 u.UseProxy = true;
                 p.Accept = p.AcceptLanguage = p.AcceptEncoding = p.UserAgent = "";
                 p.ConnectionValue = "";
                 p.SendReferer = true;
                 p.SendCookie = true;
             },
         .expected = "GET http://h/a.jpg HTTP/1.1\r\nHost: h\r\n\r\n"},
        {.name = "empty host: no Host field, request line still made",
         .preset = 1,
         .host = "",
         .expected = "GET /a.jpg HTTP/1.0\r\nConnection: close\r\n\r\n"},
        {.name = "resume: Range after the authorization fields and before Cookie",
         .preset = 1,
         .adjust =
             [](Project& p, UserPreferences& u) {
                 p.SendCookie = true;
                 p.Cookie = "sid=42";
                 p.UseServerAuth = true;
                 p.AuthLogin = "u";
                 p.AuthPassword = "p";
                 u.UseProxy = u.UseProxyAuth = true;
                 u.ProxyLogin = "pu";
                 u.ProxyPassword = "pp";
                 ProxyAuthState = BasicChallenge();
             },
         .withServerAuth = true,
         .resume = 1000,
         .expected = "GET http://h/a.jpg HTTP/1.0\r\nHost: h\r\nProxy-Connection: close\r\n"
                     "Authorization: Basic dTpw\r\n"
                     "Proxy-Authorization: Basic cHU6cHA=\r\n"
                     "Range: bytes=1000-\r\n"
                     "Cookie: sid=42\r\n\r\n"},
        {.name = "credentials of the URL win over the project's",
         .preset = 0,
         .adjust =
             [](Project& p, UserPreferences&) {
                 p.UseServerAuth = true;
                 p.AuthLogin = "x";
                 p.AuthPassword = "y";
             },
         .user = "u",
         .password = "p",
         .withServerAuth = true,
         .expected = "GET /a.jpg HTTP/1.0\r\nAuthorization: Basic dTpw\r\n\r\n"},
        {.name = "URL user without password falls back to the project's credentials",
         .preset = 0,
         .adjust =
             [](Project& p, UserPreferences&) {
                 p.UseServerAuth = true;
                 p.AuthLogin = "x";
                 p.AuthPassword = "y";
             },
         .user = "u",
         .withServerAuth = true,
         .expected = "GET /a.jpg HTTP/1.0\r\nAuthorization: Basic eDp5\r\n\r\n"},
        {.name = "no credentials anywhere: no field although a challenge is held",
         .preset = 0,
         .withServerAuth = true,
         .expected = "GET /a.jpg HTTP/1.0\r\n\r\n"},
        {.name = "server auth on, no state: no field",
         .preset = 0,
         .adjust =
             [](Project& p, UserPreferences&) {
                 p.UseServerAuth = true;
                 p.AuthLogin = "x";
                 p.AuthPassword = "y";
             },
         .expected = "GET /a.jpg HTTP/1.0\r\n\r\n"},
        {.name = "proxy auth without a proxy challenge: no field",
         .preset = 0,
         .adjust =
             [](Project&, UserPreferences& u) {
                 u.UseProxy = u.UseProxyAuth = true;
                 u.ProxyLogin = "pu";
                 u.ProxyPassword = "pp";
             },
         .expected = "GET http://h/a.jpg HTTP/1.0\r\n\r\n"},
        {.name = "proxy auth is not sent without the proxy itself",
         .preset = 0,
         .adjust =
             [](Project&, UserPreferences& u) {
                 u.UseProxyAuth = true;
                 u.ProxyLogin = "pu";
                 u.ProxyPassword = "pp";
                 ProxyAuthState = BasicChallenge();
             },
         .expected = "GET /a.jpg HTTP/1.0\r\n\r\n"},
        // Over TLS the proxy carries only a tunnel: nothing in the request is meant for it.
        {.name = "https through a proxy: path only, Connection, no proxy credentials",
         .preset = 1,
         .adjust =
             [](Project&, UserPreferences& u) {
                 u.UseProxy = u.UseProxyAuth = true;
                 u.ProxyLogin = "pu";
                 u.ProxyPassword = "pp";
                 ProxyAuthState = BasicChallenge();
             },
         .port = 443,
         .expected = "GET /a.jpg HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n",
         .secure = true},
        {.name = "https names a port other than 443, and 80 too",
         .preset = 1,
         .port = 80,
         .expected = "GET /a.jpg HTTP/1.0\r\nHost: h:80\r\nConnection: close\r\n\r\n",
         .secure = true},
        {.name = "an IPv6 literal keeps its brackets in Host and through a proxy",
         .preset = 1,
         .adjust = [](Project&, UserPreferences& u) { u.UseProxy = true; },
         .host = "[::1]",
         .port = 8080,
         .expected = "GET http://[::1]:8080/a.jpg HTTP/1.0\r\nHost: [::1]:8080\r\n"
                     "Proxy-Connection: close\r\n\r\n"},
        // Mended faults.
        {.name = "CR and LF from pages and settings cannot add header fields",
         .preset = 1,
         .adjust =
             [](Project& p, UserPreferences&) {
                 p.AutoReferer = true;
                 p.SendCookie = true;
                 p.Cookie = "a=1\r\nX-Evil: 1";
             },
         .path = "/a.jpg\r\nX-Injected: 1",
         .host = "h\nX-Host: 2",
         .referrer = "http://h/\r\nX-Ref: 3",
         .expected = "GET /a.jpgX-Injected: 1 HTTP/1.0\r\nReferer: http://h/X-Ref: 3\r\n"
                     "Host: hX-Host: 2\r\nConnection: close\r\nCookie: a=1X-Evil: 1\r\n\r\n"},
        {.name = "negative resume offset sends no Range",
         .preset = 0,
         .resume = -5,
         .expected = "GET /a.jpg HTTP/1.0\r\n\r\n"},
        {.name = "credentials in the referring URL are not passed on",
         .preset = 0,
         .adjust = [](Project& p, UserPreferences&) { p.AutoReferer = true; },
         .referrer = "http://user:secret@h:81/p@ge.html",
         .expected = "GET /a.jpg HTTP/1.0\r\nReferer: http://h:81/p@ge.html\r\n\r\n"},
        {.name = "credentials in the fixed Referer are not passed on",
         .preset = 0,
         .adjust =
             [](Project& p, UserPreferences&) {
                 p.SendReferer = true;
                 p.Referer = "http://a@b:c@h/";
             },
         .isPicture = false,
         .expected = "GET /a.jpg HTTP/1.0\r\nReferer: http://h/\r\n\r\n"},
    };

    for (const RequestCase& c : cases) {
        CurrentProject = Project{};
        CurrentPreferences = UserPreferences{};
        ProxyAuthState = AuthState{};
        ApplyRequestPreset(c.preset);
        if (c.adjust) c.adjust(CurrentProject, CurrentPreferences);
        AuthState serverState = BasicChallenge();
        std::string request = "stale";
        GenerateRequest(request, CurrentRequestSettings(), c.path, c.host, c.port, c.referrer,
                        c.isPicture, c.user, c.password, c.withServerAuth ? &serverState : nullptr,
                        c.resume, c.secure);
        EXPECT_EQ(request, c.expected) << "case: " << c.name << "\n  path " << c.path << ", host "
                                       << c.host << ", port " << c.port;
    }
}

TEST_F(RequestTest, ServerAuthWithoutChallengeAddsNothing) {
    ApplyRequestPreset(1);
    CurrentProject.UseServerAuth = true;
    CurrentProject.AuthLogin = "x";
    CurrentProject.AuthPassword = "y";
    AuthState noChallenge;
    std::string request;
    GenerateRequest(request, CurrentRequestSettings(), "/a.jpg", "h", 80, "", true, "", "",
                    &noChallenge, 0);
    EXPECT_EQ(request, "GET /a.jpg HTTP/1.0\r\nHost: h\r\nConnection: close\r\n\r\n");
}

TEST_F(RequestTest, PresetsSetEveryRequestFieldAndKeepTheCookie) {
    struct PresetCase {
        int32_t preset;
        int32_t expectedAs;
    };
    // Numbers outside 0..2 give the Opera preset.
    for (PresetCase c : {PresetCase{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {-1, 3}, {1000, 3}}) {
        Project p;
        p.SendReferer = true;
        p.Referer = "http://r/";
        p.SendCookie = true;
        p.Cookie = "c=1";
        p.HttpVersion = 7;
        ApplyRequestPreset(p, c.preset);
        SCOPED_TRACE("preset " + std::to_string(c.preset));
        EXPECT_FALSE(p.SendReferer);
        EXPECT_EQ(p.Referer, "");
        EXPECT_TRUE(p.SendCookie);
        EXPECT_EQ(p.Cookie, "c=1");
        const bool none = c.expectedAs == 0;
        const bool browser = c.expectedAs >= 2;
        const bool msie = c.expectedAs == 2;
        EXPECT_EQ(p.HttpVersion, msie ? 1 : 0);
        EXPECT_EQ(p.SendHost, !none);
        EXPECT_EQ(p.SendConnection, !none);
        EXPECT_EQ(p.ConnectionValue, none ? "" : "close");
        EXPECT_EQ(p.AutoReferer, browser);
        EXPECT_EQ(p.SendUserAgent, browser);
        EXPECT_EQ(p.SendAccept, browser);
        EXPECT_EQ(p.SendAcceptLanguage, msie);
        EXPECT_EQ(p.SendAcceptEncoding, msie);
        EXPECT_EQ(p.AcceptLanguage, msie ? "en" : "");
        EXPECT_EQ(p.AcceptEncoding, msie ? "gzip, deflate" : "");
        EXPECT_EQ(p.UserAgent, msie      ? "Mozilla/4.0 (compatible; MSIE 6.0;Windows NT 5.1)"
                               : browser ? "Opera/7.52 (Windows NT 5.1; U)"
                                         : "");
        EXPECT_EQ(p.Accept, msie      ? "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"
                            : browser ? "image/gif, image/x-xbitmap, image/jpeg, image/png, */*"
                                      : "");
    }
}

TEST_F(RequestTest, NewProjectDefaultsAreTheMsiePreset) {
    Project fresh;
    Project preset = fresh;
    ApplyRequestPreset(preset, PRESET_MSIE_6);
    std::string a, b;
    CurrentProject = fresh;
    GenerateRequest(a, CurrentRequestSettings(), "/a.jpg", "h", 80, "http://h/", true, "", "",
                    nullptr, 0);
    CurrentProject = preset;
    GenerateRequest(b, CurrentRequestSettings(), "/a.jpg", "h", 80, "http://h/", true, "", "",
                    nullptr, 0);
    EXPECT_EQ(a, b);
}

TEST_F(RequestTest, TraceShowsTheRequestWithCredentialsMasked) {
    test::TempDir dir;
    const std::string tracePath = dir.File("trace.txt");
    trace::SetTracePath(tracePath);
    ApplyRequestPreset(0);
    CurrentProject.SendCookie = true;
    CurrentProject.Cookie = "sid=topsecret";
    CurrentPreferences.UseProxy = CurrentPreferences.UseProxyAuth = true;
    CurrentPreferences.ProxyLogin = "proxyuser";
    CurrentPreferences.ProxyPassword = "proxypass";
    ProxyAuthState = BasicChallenge();
    AuthState server = BasicChallenge();
    std::string request;
    GenerateRequest(request, CurrentRequestSettings(), "/a.jpg", "h", 80, "", true, "user", "pass",
                    &server, 0);
    trace::SetTracePath("");

    const std::string trace = test::ReadFileBytes(tracePath);
    EXPECT_NE(trace.find("request.cpp:"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" GenerateRequest(/a.jpg)\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" Proxy auth used, creating...\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" Created: 'Proxy-Authorization: Basic ********'\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(" GET http://h/a.jpg HTTP/1.0\r\nAuthorization: Basic ********\r\n"
                         "Proxy-Authorization: Basic ********\r\nCookie: ********\r\n\r\n\n"),
              std::string::npos)
        << trace;
    // The request itself carries the real values; the trace none of them.
    EXPECT_NE(request.find("Cookie: sid=topsecret"), std::string::npos);
    for (const char* secret : {"dXNlcjpwYXNz", "cHJveHl1c2VyOnByb3h5cGFzcw==", "topsecret"}) {
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " in\n" << trace;
    }
}

TEST_F(RequestTest, ConnectAsksTheProxyForATunnelWithTheProxysCredentialsOnly) {
    struct Case {
        const char* name;
        bool proxyAuth;
        bool challenged;
        int32_t preset;
        std::string host;
        std::string expected;
    } cases[] = {
        {"no credentials", false, false, 0, "h", "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n"},
        {"credentials, no challenge yet", true, false, 0, "h",
         "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n"},
        {"challenge answered", true, true, 0, "h",
         "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\nProxy-Authorization: Basic cHU6cHA=\r\n\r\n"},
        {"user agent and an IPv6 literal", false, false, 3, "[::1]",
         "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n"
         "User-Agent: Opera/7.52 (Windows NT 5.1; U)\r\n\r\n"},
    };
    for (const Case& c : cases) {
        CurrentProject = Project{};
        ApplyRequestPreset(c.preset);
        CurrentProject.UseServerAuth = true;
        CurrentProject.AuthLogin = "server-user";
        CurrentProject.AuthPassword = "server-secret";
        CurrentProject.SendCookie = true;
        CurrentProject.Cookie = "sid=1";
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.UseProxy = true;
        CurrentPreferences.UseProxyAuth = c.proxyAuth;
        CurrentPreferences.ProxyLogin = "pu";
        CurrentPreferences.ProxyPassword = "pp";
        ProxyAuthState = c.challenged ? BasicChallenge() : AuthState{};
        std::string request = "stale";
        GenerateConnectRequest(request, CurrentRequestSettings(), c.host, 443);
        EXPECT_EQ(request, c.expected) << c.name;
    }
}

const char kReportHead[] = "Check results for entered HTTP configuration:\r\n\r\n";

TEST_F(RequestTest, ReportShowsTheConnectOfAnHttpsPictureThroughAProxy) {
    ApplyRequestPreset(1);
    EXPECT_EQ(BuildRequestCheckReport().text.find("CONNECT"), std::string::npos);
    CurrentPreferences.UseProxy = true;
    const std::string text = BuildRequestCheckReport().text;
    EXPECT_NE(text.find("Sample request for an HTTPS picture through the proxy:\r\n"
                        "CONNECT www.example.org:443 HTTP/1.1\r\nHost: www.example.org:443\r\n\r\n"
                        "GET /path/to/picture.jpg HTTP/1.0\r\nHost: www.example.org\r\n"
                        "Connection: close\r\n\r\n"
                        "HTTP request seems OK."),
              std::string::npos)
        << text;
}

TEST_F(RequestTest, ReportWithoutWarnings) {
    ApplyRequestPreset(1);
    RequestCheckReport report = BuildRequestCheckReport();
    EXPECT_EQ(report.text, std::string(kReportHead) +
                               "Sample request for an HTML page:\r\n"
                               "GET /path/to/page.html HTTP/1.0\r\n"
                               "Host: www.example.com:8081\r\nConnection: close\r\n\r\n"
                               "Sample request for a picture:\r\n"
                               "GET /path/to/picture.jpg HTTP/1.0\r\n"
                               "Host: www.example.org:8081\r\nConnection: close\r\n\r\n"
                               "HTTP request seems OK.");
    EXPECT_EQ(report.icon, BoxIcon::None);
    EXPECT_FALSE(report.warned);
}

TEST_F(RequestTest, ReportWarnsOnMissingHostAndConnectionThroughTheDialogSeam) {
    ApplyRequestPreset(3);
    CurrentProject.SendHost = false;
    CurrentProject.SendConnection = false;
    CurrentPreferences.UseProxy = true;
    test::ScriptedDialogs dialogs;
    CheckRequestConfiguration();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const test::ShownBox& box = dialogs.boxes[0];
    EXPECT_EQ(box.caption, "Check Results");
    EXPECT_EQ(box.icon, BoxIcon::Warning);
    EXPECT_EQ(box.buttons, BoxButtons::Ok);
    const std::string warnings = std::string(kReportHead) +
                                 "WARNING: \"Host:\" field should be present.\r\n"
                                 "WARNING: \"Connection:\" field should be present.\r\n\r\n";
    EXPECT_EQ(box.text.substr(0, warnings.size()), warnings);
    // The picture sample goes through the proxy and names the page as its referrer.
    EXPECT_NE(box.text.find("Sample request for a picture:\r\n"
                            "GET http://www.example.org:8081/path/to/picture.jpg HTTP/1.0\r\n"
                            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/png, */*\r\n"
                            "Referer: http://www.example.com/path/to/page.html\r\n"),
              std::string::npos)
        << box.text;
    const std::string tail =
        "\r\nHTTP request lacks fields that may be considered obligatory by some servers.";
    ASSERT_GE(box.text.size(), tail.size());
    EXPECT_EQ(box.text.substr(box.text.size() - tail.size()), tail);
}

TEST_F(RequestTest, ReportOnlyTestsTheSwitches) {
    ApplyRequestPreset(1);
    CurrentProject.ConnectionValue = "";
    RequestCheckReport report = BuildRequestCheckReport();
    EXPECT_FALSE(report.warned);
    CurrentProject.SendConnection = false;
    report = BuildRequestCheckReport();
    EXPECT_TRUE(report.warned);
    EXPECT_EQ(report.text.find("Host:\" field"), std::string::npos);
    EXPECT_NE(report.text.find("WARNING: \"Connection:\" field should be present.\r\n\r\n"),
              std::string::npos);
    EXPECT_EQ(report.icon, BoxIcon::Warning);
}

}  // namespace
}  // namespace kvx

// Whole retrievals against the scripted loopback server for the replies of today's sites:
// redirects 303/307/308, servers that ask to wait (429, 503), retries that pause, and the names
// that Content-Disposition gives. Waits are checked on the server's side, from the times the
// requests arrived, never by timing the client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "diag/trace_log.h"
#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "model/queue.h"
#include "engine/retrieval_control.h"
#include "engine/status.h"
#include "http/cookie_jar.h"
#include "model/project.h"
#include "model/project_file.h"
#include "platform/settings_store.h"
#include "support/http_test_server.h"
#include "support/retrieval_helpers.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::ScriptedReply;
using Clock = std::chrono::steady_clock;

class TodaysSitesTest : public ::testing::Test {
protected:
    void SetUp() override {
        NewProject();
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.CheckDisconnect = false;
        CurrentProject.TargetFolder = dir.File("pictures");
        CurrentProject.FileName = dir.File("test.kvx");
        CurrentProject.RestoreDirectories = false;
        CurrentProject.NumThreads = 2;
        ClearAbortReason();
        StopRequested = false;
        SetConnectionProbe(nullptr);
        SetRetrieverForTests({});
    }
    void TearDown() override {
        EXPECT_TRUE(test::EndLeftoverRetrieval()) << "a retrieval did not end";
        WaitForAutosave();
        QueueClear();
        CurrentPreferences = UserPreferences{};
    }

    // A retrieval of the queued items only: the counter gives one page that is not there.
    void RunQueue(HttpTestServer& site) {
        CurrentProject.SiteUrl = site.Url("/none@.html");
        CurrentProject.UseStopValue = true;
        CurrentProject.Counter = 1;
        CurrentProject.StopValue = 2;
        ASSERT_EQ(StartRetrieval(), StartResult::Started);
        ASSERT_TRUE(JoinRetrievalManager(60s)) << "the retrieval did not end by itself";
    }

    std::string Stored(const std::string& name) const {
        return test::ReadFileBytes(CurrentProject.TargetFolder + "/" + name);
    }

    // Arrival times of the requests for target, in order.
    static std::vector<Clock::time_point> TimesOf(const HttpTestServer& s,
                                                  const std::string& target) {
        std::vector<Clock::time_point> times;
        std::vector<std::string> requests = s.Requests();
        std::vector<Clock::time_point> at = s.RequestTimes();
        for (size_t i = 0; i < requests.size(); ++i) {
            if (test::RequestTarget(requests[i]) == target) times.push_back(at[i]);
        }
        return times;
    }
    // Every request at s from the moment `from` on.
    static std::vector<Clock::time_point> TimesAfter(const HttpTestServer& s,
                                                     Clock::time_point from) {
        std::vector<Clock::time_point> times;
        for (Clock::time_point t : s.RequestTimes())
            if (t > from) times.push_back(t);
        return times;
    }
    static long long Ms(Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    test::TempDir dir;
    test::ScriptedDialogs dialogs;
    HttpTestServer server;
};

std::string Redirect(const std::string& code, const std::string& location) {
    return "HTTP/1.1 " + code + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

ScriptedReply Raw(const std::string& bytes) {
    ScriptedReply r;
    r.bytes = bytes;
    return r;
}

TEST_F(TodaysSitesTest, NewerRedirectsAreFollowedUnderTheirSwitches) {
    struct Case {
        const char* code;
        bool follow301, follow302, modern;
        bool followed;
    };
    const Case cases[] = {
        {"303", false, false, true, true},  // 303 always
        {"307", true, true, true, true},    {"307", true, false, true, false},
        {"308", true, true, true, true},    {"308", false, true, true, false},
        {"307", true, true, false, false},  // the older behaviour: a negative reply
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " case " + std::to_string(n));
        QueueClear();
        const std::string from = "/from" + std::to_string(n) + ".jpg";
        const std::string to = "/to" + std::to_string(n) + ".jpg";
        server.Script(from, {Raw(Redirect(c.code, server.Url(to)))});
        server.Script(to, {ScriptedReply::Ok("moved picture")});
        CurrentProject.FollowRedirect301 = c.follow301;
        CurrentProject.FollowRedirect302 = c.follow302;
        CurrentPreferences.FollowModernRedirects = c.modern;
        CurrentProject.MaxRetries = 2;
        ASSERT_TRUE(QueueAdd(server.Url(from), "", ItemKind::Picture, 0));
        RunQueue(server);
        EXPECT_EQ(server.RequestCount(to), c.followed ? 1u : 0u);
        EXPECT_EQ(Stored(to.substr(1)), c.followed ? "moved picture" : "");
        // Not followed: dropped under a switch that is off, retried as a negative reply without
        // the newer behaviour.
        EXPECT_EQ(server.RequestCount(from), c.followed || c.modern ? 1u : 2u);
        ++n;
    }
}

// Server a asks to wait two seconds: it gets no request before they are over, while server b
// is served meanwhile; the picture comes in the end. One thread, so that no request of a is
// already on its way when the 429 arrives.
TEST_F(TodaysSitesTest, ServerThatAsksToWaitGetsNoRequestBeforeItsTime) {
    CurrentProject.NumThreads = 1;
    HttpTestServer other;
    server.Script("/a.jpg",
                  {Raw("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\nContent-Length: 0\r\n"
                       "Connection: close\r\n\r\n"),
                   ScriptedReply::Ok("picture a")});
    for (const char* name : {"/b1.jpg", "/b2.jpg", "/b3.jpg"}) {
        other.Script(name, {ScriptedReply::Ok(std::string("picture ") + (name + 1))});
    }
    ASSERT_TRUE(QueueAdd(server.Url("/a.jpg"), "", ItemKind::Picture, 0));
    ASSERT_TRUE(QueueAdd(server.Url("/a2.jpg"), "", ItemKind::Picture, 0));
    for (const char* name : {"/b1.jpg", "/b2.jpg", "/b3.jpg"}) {
        ASSERT_TRUE(QueueAdd(other.Url(name), "", ItemKind::Picture, 0));
    }
    RunQueue(server);

    EXPECT_EQ(Stored("a.jpg"), "picture a");
    for (const char* name : {"b1.jpg", "b2.jpg", "b3.jpg"}) EXPECT_EQ(Stored(name), std::string("picture ") + name);
    std::vector<Clock::time_point> a = TimesOf(server, "/a.jpg");
    ASSERT_EQ(a.size(), 2u);
    // Nothing at all reached server a during its wait, not even another of its pictures.
    for (Clock::time_point t : TimesAfter(server, a[0])) {
        EXPECT_GE(Ms(t - a[0]), 2000) << "a request reached the waiting server";
    }
    for (Clock::time_point t : other.RequestTimes()) {
        EXPECT_LT(t, a[1]) << "the other server waited too";
    }
    EXPECT_NE(test::ReadFileBytes(ErrorLogPath()).find("429 Too Many Requests (waiting 2 s)"),
              std::string::npos);
}

// Without Retry-After the server's pause grows while it stays busy: 1 s, then 2 s. (Any other
// answer of that server starts it again at 1 s, so the counter asks another server here.)
TEST_F(TodaysSitesTest, BusyServerWithoutRetryAfterGetsAGrowingPause) {
    HttpTestServer counterSite;
    ScriptedReply busy = Raw(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    server.Script("/a.jpg", {busy, busy, ScriptedReply::Ok("picture a")});
    ASSERT_TRUE(QueueAdd(server.Url("/a.jpg"), "", ItemKind::Picture, 0));
    RunQueue(counterSite);
    EXPECT_EQ(Stored("a.jpg"), "picture a");
    std::vector<Clock::time_point> a = TimesOf(server, "/a.jpg");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_GE(Ms(a[1] - a[0]), 1000);
    EXPECT_GE(Ms(a[2] - a[1]), 2000);
}

// A failure that another attempt can mend is retried after a growing pause (500 ms, 1 s), and
// still only up to the retry limit; without the preference it comes back at once.
TEST_F(TodaysSitesTest, RetriesPauseAndKeepTheirLimit) {
    ScriptedReply failing =
        Raw("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    server.Script("/a.jpg", {failing, failing, ScriptedReply::Ok("picture a")});
    server.Script("/never.jpg", {failing});
    CurrentProject.MaxRetries = 3;
    ASSERT_TRUE(QueueAdd(server.Url("/a.jpg"), "", ItemKind::Picture, 0));
    ASSERT_TRUE(QueueAdd(server.Url("/never.jpg"), "", ItemKind::Picture, 0));
    RunQueue(server);
    EXPECT_EQ(Stored("a.jpg"), "picture a");
    std::vector<Clock::time_point> a = TimesOf(server, "/a.jpg");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_GE(Ms(a[1] - a[0]), 500);
    EXPECT_GE(Ms(a[2] - a[1]), 1000);
    EXPECT_EQ(server.RequestCount("/never.jpg"), 3u);

    CurrentPreferences.PauseBeforeRetry = false;
    server.Script("/b.jpg", {failing, ScriptedReply::Ok("picture b")});
    ASSERT_TRUE(QueueAdd(server.Url("/b.jpg"), "", ItemKind::Picture, 0));
    RunQueue(server);
    EXPECT_EQ(Stored("b.jpg"), "picture b");
}

TEST_F(TodaysSitesTest, StoredNamesFromContentDispositionAndTodaysTypes) {
    struct Case {
        const char* path;
        const char* disposition;
        bool preference;
        const char* stored;
        const char* type = "image/jpeg";
    };
    const Case cases[] = {
        {"/show.php?id=7", "attachment; filename=\"cat.jpg\"", true, "cat.jpg"},
        {"/gallery/", "attachment; filename=\"../../up.jpg\"", true, ".._.._up.jpg"},
        {"/real.jpg", "attachment; filename=\"other.jpg\"", true, "real.jpg"},
        {"/view.php?id=8", "attachment; filename=\"..\"", true, "view.php_id_8.jpeg"},
        {"/show.php?id=9", "attachment; filename=\"dog.jpg\"", false, "show.php_id_9.jpeg"},
        // Today's types get their extension appended like jpeg always did.
        {"/photo", "inline", true, "photo.webp", "image/webp"},
        {"/get.php?f=2", "attachment; filename=poster", true, "poster.avif", "image/avif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QueueClear();
        server.Script(c.path, {ScriptedReply::Ok("bytes of " + std::string(c.path), c.type,
                                                 "Content-Disposition: " +
                                                     std::string(c.disposition) + "\r\n")});
        CurrentPreferences.UseContentDispositionName = c.preference;
        ASSERT_TRUE(QueueAdd(server.Url(c.path), "", ItemKind::Picture, 0));
        RunQueue(server);
        EXPECT_EQ(Stored(c.stored), "bytes of " + std::string(c.path));
    }
}

// Three pages show the same picture, written three ways, and two more: with NoDuplicateUrls each
// picture is fetched and stored once; without the preference each page fetches it again.
TEST_F(TodaysSitesTest, EachPictureOnceHoweverManyPagesShowIt) {
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string pages[] = {
        "<img src=\"pic/a.jpg\"><img src=pic/b.jpg>",
        "<img src=\"/g/pic/a.jpg\"><a href=pic/b.jpg>b</a>",
        "<img src=\"//" + host + "/g/pic/a.jpg\"><img src=pic/c.jpg>",
    };
    for (bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "remembering" : "older rule");
        QueueClear();
        HttpTestServer site;
        const std::string siteHost = "127.0.0.1:" + std::to_string(site.port());
        for (int i = 0; i < 3; ++i) {
            std::string page = pages[i];
            for (size_t at; (at = page.find(host)) != std::string::npos;)
                page.replace(at, host.size(), siteHost);
            site.Script("/g/p" + std::to_string(i + 1) + ".html",
                        {ScriptedReply::Ok(page, "text/html")});
        }
        for (const char* name : {"a", "b", "c"}) {
            site.Script(std::string("/g/pic/") + name + ".jpg",
                        {ScriptedReply::Ok(std::string("picture ") + name)});
        }
        test::TempDir target;
        CurrentProject.TargetFolder = target.path();
        CurrentPreferences.RememberSeenUrls = remember;
        CurrentProject.NoDuplicateUrls = true;
        CurrentProject.SiteUrl = site.Url("/g/p@.html");
        CurrentProject.Counter = 1;
        CurrentProject.UseStopValue = true;
        CurrentProject.StopValue = 4;
        ASSERT_EQ(StartRetrieval(), StartResult::Started);
        ASSERT_TRUE(JoinRetrievalManager(60s));
        EXPECT_EQ(site.RequestCount("/g/pic/a.jpg"), remember ? 1u : 3u);
        EXPECT_EQ(site.RequestCount("/g/pic/b.jpg"), remember ? 1u : 2u);
        EXPECT_EQ(site.RequestCount("/g/pic/c.jpg"), 1u);
        EXPECT_EQ(test::ReadFileBytes(target.File("a.jpg")), "picture a");
        EXPECT_EQ(test::ReadFileBytes(target.File("a_01.jpg")), remember ? "" : "picture a");
    }
}

// A site that sets its session cookie on a redirect: with KeepCookies the cookie goes back on the
// page and picture requests beside the project's own Cookie text, reaches the cookie file (mode
// 0600), and never the trace file in the clear. Without it nothing is sent.
TEST_F(TodaysSitesTest, SessionCookiesAreKeptAndSentBack) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keeping cookies" : "not keeping");
        HttpTestServer site;
        site.Script("/login1.html",
                    {Raw("HTTP/1.1 302 Found\r\nSet-Cookie: sid=s3cret-value; Path=/; HttpOnly\r\n"
                         "Set-Cookie: pref=1; Secure\r\nLocation: /gallery.html\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n")});
        site.Script("/gallery.html", {ScriptedReply::Ok("<img src=pic.jpg>", "text/html")});
        site.Script("/pic.jpg", {ScriptedReply::Ok("picture")});
        const std::string jar = dir.File(keep ? "jar.txt" : "nojar.txt");
        const std::string traceFile = dir.File(keep ? "trace.txt" : "trace2.txt");
        CurrentPreferences.KeepCookies = keep;
        CurrentPreferences.CookieJarFile = jar;
        CurrentProject.SendCookie = true;
        CurrentProject.Cookie = "mine=1";
        test::TempDir target;
        CurrentProject.TargetFolder = target.path();
        CurrentProject.SiteUrl = site.Url("/login@.html");
        CurrentProject.Counter = 1;
        CurrentProject.UseStopValue = true;
        CurrentProject.StopValue = 2;
        trace::SetTracePath(traceFile);
        ASSERT_EQ(StartRetrieval(), StartResult::Started);
        ASSERT_TRUE(JoinRetrievalManager(60s));
        trace::SetTracePath("");
        EXPECT_EQ(test::ReadFileBytes(target.File("pic.jpg")), "picture");
        const std::string sent = keep ? "\r\nCookie: mine=1; sid=s3cret-value\r\n"
                                      : "\r\nCookie: mine=1\r\n";
        std::vector<std::string> requests = site.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_NE(requests[0].find("\r\nCookie: mine=1\r\n"), std::string::npos) << requests[0];
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_NE(requests[i].find(sent), std::string::npos) << requests[i];
            EXPECT_EQ(requests[i].find("pref="), std::string::npos) << "a Secure cookie over http";
        }
        const std::string trace = test::ReadFileBytes(traceFile);
        EXPECT_FALSE(trace.empty());
        EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
        struct stat st {};
        if (keep) {
            ASSERT_EQ(::stat(jar.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_NE(test::ReadFileBytes(jar).find("\tsid\ts3cret-value\n"), std::string::npos);
        } else {
            EXPECT_NE(::stat(jar.c_str(), &st), 0) << "no cookie file without KeepCookies";
        }
        ClearCookieJar();
    }
}

}  // namespace
}  // namespace kvx

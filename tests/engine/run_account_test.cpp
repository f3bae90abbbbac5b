// The account of a retrieval with the real job over several loopback servers: every item taken
// on ends in exactly one place, whatever storms, redirects, challenges, aborts and holds do.
#include "engine/run_account.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "model/masks.h"
#include "model/queue.h"
#include "engine/retrieval_control.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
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
using test::ScriptedReply;

// Keeps the lines of the failed items, as a front end gets them.
class FailedItems : public test::RecordingFrontEnd {
public:
    void ItemFailed(const std::string& line) override {
        std::lock_guard guard(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class RunAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        NewProject();
        CurrentPreferences = UserPreferences{};
        // Retries go at once, so that the storms pass quickly; the servers' own waits stay.
        CurrentPreferences.PauseBeforeRetry = false;
        ProxyAuthState = AuthState{};
        ClearAbortReason();
        StopRequested = false;
        SetRetrieverForTests({});
        ResetRunAccount();
        Project& p = CurrentProject;
        p.TargetFolder = dir.File("pictures");
        p.FileName = dir.File("test.kvx");
        p.RestoreDirectories = false;
        p.Counter = 1;
        p.UseStopValue = true;
    }
    void TearDown() override {
        EXPECT_TRUE(test::EndLeftoverRetrieval()) << "a retrieval did not end";
        WaitForAutosave();
        QueueClear();
        MasksClear();
        for (ThreadSlot& s : Slots) s.abortRequested = false;
        ResetRunAccount();
    }

    static void ExpectBalanced(const RunAccount& a) {
        EXPECT_TRUE(a.ended);
        EXPECT_EQ(a.Open(), 0) << AccountLine(a) << ", taken on " << a.takenOn << ", merged "
                               << a.merged;
    }

    test::TempDir dir;
    test::ScriptedDialogs dialogs;
    FailedItems frontEnd;
};

uint32_t Class(const RunAccount& a, FailureClass c) {
    return a.failed[static_cast<size_t>(c)];
}

TEST_F(RunAccountTest, EveryItemEndsOnceUnderStormsRedirectsAndChallenges) {
    test::HttpTestServer site, busy, refusing;
    const auto status = [](const std::string& line, const std::string& headers = {}) {
        return ScriptedReply::Status(line, headers + "Content-Length: 0\r\n");
    };
    const ScriptedReply unavailable =
        status("HTTP/1.1 503 Service Unavailable", "Retry-After: 0\r\n");
    std::vector<std::string> names;
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        // Each page links eight pictures over the three servers, one of them twice.
        const std::string links = "<img src=\"a" + n + ".jpg\"><img src=\"" +
                                  busy.Url("/b" + n + ".jpg") + "\"><img src=\"" +
                                  refusing.Url("/c" + n + ".jpg") + "\"><img src=\"" +
                                  busy.Url("/nf" + n + ".jpg") + "\"><img src=\"r" + n +
                                  ".jpg\"><img src=\"loop" + n + ".jpg\"><img src=\"auth" + n +
                                  ".jpg\"><img src=\"x" + n + ".gif\"><img src=\"a" + n + ".jpg\">";
        site.Script("/page" + n + ".html", {ScriptedReply::Ok(links, "text/html")});
        site.Script("/a" + n + ".jpg", {ScriptedReply::Ok("a" + n)});
        // A storm that passes: two 503s (one asking for a second's rest), then the picture.
        busy.Script("/b" + n + ".jpg",
                    {i == 2 ? status("HTTP/1.1 503 Service Unavailable", "Retry-After: 1\r\n")
                            : unavailable,
                     status("HTTP/1.1 429 Too Many Requests", "Retry-After: 0\r\n"),
                     ScriptedReply::Ok("b" + n)});
        // One that never does.
        refusing.Script("/c" + n + ".jpg",
                        {status("HTTP/1.1 429 Too Many Requests", "Retry-After: 0\r\n")});
        busy.Script("/nf" + n + ".jpg", {status("HTTP/1.1 404 Not Found")});
        site.Script("/r" + n + ".jpg",
                    {status("HTTP/1.1 302 Found", "Location: " + refusing.Url("/rc" + n + ".jpg") +
                                                      "\r\n")});
        refusing.Script("/rc" + n + ".jpg", {ScriptedReply::Ok("rc" + n)});
        site.Script("/loop" + n + ".jpg",
                    {status("HTTP/1.1 307 Temporary Redirect", "Location: loopb" + n + ".jpg\r\n")});
        site.Script("/loopb" + n + ".jpg",
                    {status("HTTP/1.1 308 Permanent Redirect", "Location: loop" + n + ".jpg\r\n")});
        site.Script("/auth" + n + ".jpg",
                    {status("HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n"),
                     ScriptedReply::Ok("auth" + n)});
    }
    Project& p = CurrentProject;
    p.SiteUrl = site.Url("/page@.html");
    p.StopValue = 4;
    p.NumThreads = 3;
    p.MaxRetries = 4;
    p.UseServerAuth = true;
    p.AuthLogin = "anna";
    p.AuthPassword = "secret";
    MasksAdd("*.gif");

    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(JoinRetrievalManager(60s)) << "the retrieval did not end by itself";

    const RunAccount a = CurrentRunAccount();
    ExpectBalanced(a);
    // Three pages and eight links on each (the repeated one is the same item).
    EXPECT_EQ(a.takenOn - a.merged, 27u);
    EXPECT_EQ(a.pagesRead, 3u);
    EXPECT_EQ(a.stored, 12u) << "a, b, the redirected rc and the challenged auth pictures";
    EXPECT_EQ(a.dropped, 3u) << "the masked gifs";
    EXPECT_EQ(Class(a, FailureClass::RetryLimit), 3u);
    EXPECT_EQ(Class(a, FailureClass::NotFound), 3u);
    EXPECT_EQ(Class(a, FailureClass::Redirect), 3u);
    EXPECT_EQ(a.Failed(), 9u);
    EXPECT_EQ(a.left, 0u);
    EXPECT_FALSE(a.AllWell());
    EXPECT_EQ(AccountLine(a),
              "Stored 12, pages read 3, dropped by your rules 3, failed 9 (not found or forbidden "
              "3, redirect refused or looping 3, retry limit 3), left in the queue 0");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 12u);

    // Each failed item once, however many attempts it made.
    const std::vector<std::string> lines = frontEnd.Lines();
    EXPECT_EQ(lines.size(), 9u);
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        for (const std::string& expected :
             {refusing.Url("/c" + n + ".jpg") +
                  " (retry limit): Server returned negative reply: HTTP/1.1 429 Too Many Requests",
              busy.Url("/nf" + n + ".jpg") + " (not found or forbidden): Server returned negative "
                                             "reply: HTTP/1.1 404 Not Found",
              site.Url("/loopb" + n + ".jpg") + " (redirect refused or looping): Redirection not "
                                                "followed - it loops back to: loop" + n + ".jpg"}) {
            size_t found = 0;
            for (const std::string& line : lines) found += line.rfind(expected, 0) == 0 ? 1 : 0;
            EXPECT_EQ(found, 1u) << expected;
        }
    }
    EXPECT_EQ(refusing.RequestCount("/c1.jpg"), 4u) << "every attempt was made";
}

// The rules the user set on what to retrieve drop their items: the minimum size, the picture
// and page type rules, the masks. A retrieval that only drops ends well.
TEST_F(RunAccountTest, TheUsersRulesDropTheirItems) {
    test::HttpTestServer server;
    server.Script("/page1.html",
                  {ScriptedReply::Ok("<img src=\"small.jpg\"><img src=\"big.jpg\"><img "
                                     "src=\"page.jpg\"><img src=\"x.gif\">",
                                     "text/html")});
    server.Script("/page2.html", {ScriptedReply::Ok("picture, not a page")});
    server.Script("/small.jpg", {ScriptedReply::Ok("tiny")});
    server.Script("/big.jpg", {ScriptedReply::Ok(std::string(200, 'p'))});
    server.Script("/page.jpg", {ScriptedReply::Ok("<html></html>", "text/html")});
    Project& p = CurrentProject;
    p.SiteUrl = server.Url("/page@.html");
    p.StopValue = 3;
    p.NumThreads = 2;
    p.ExcludeShortPictures = true;
    p.MinPictureBytes = 100;
    p.AllowPictureToHtml = false;
    p.AllowHtmlToPicture = false;
    MasksAdd("*.gif");

    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(JoinRetrievalManager(60s));
    const RunAccount a = CurrentRunAccount();
    ExpectBalanced(a);
    EXPECT_EQ(a.takenOn, 6u);
    EXPECT_EQ(a.pagesRead, 1u);
    EXPECT_EQ(a.stored, 1u);
    EXPECT_EQ(a.dropped, 4u) << "short, a page for a picture, a picture for a page, masked";
    EXPECT_TRUE(a.AllWell()) << AccountLine(a);
    EXPECT_TRUE(frontEnd.Lines().empty());
}

// With no attempts allowed, an item queued afresh fails at once, under its full URL.
TEST_F(RunAccountTest, NoAttemptsAllowedFailsNewItems) {
    test::HttpTestServer server;
    server.Script("/page1.html", {ScriptedReply::Ok("<img src=\"a.jpg\">", "text/html")});
    Project& p = CurrentProject;
    p.SiteUrl = server.Url("/page@.html");
    p.StopValue = 2;
    p.MaxRetries = 0;
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(JoinRetrievalManager(60s));
    const RunAccount a = CurrentRunAccount();
    ExpectBalanced(a);
    EXPECT_EQ(a.pagesRead, 1u);
    EXPECT_EQ(Class(a, FailureClass::RetryLimit), 1u);
    EXPECT_EQ(frontEnd.Lines(),
              std::vector<std::string>{server.Url("/a.jpg") + " (retry limit): No attempt left"});
}

// Holds keep items in the queue, a second Stop puts the running ones back there, the abort
// button drops its item: each ends somewhere, and nothing is left open.
TEST_F(RunAccountTest, HoldsAndAbortsLeaveNothingOpen) {
    test::HttpTestServer server;
    ScriptedReply stall;
    stall.neverAnswer = true;
    server.ScriptDefault(stall);
    Project& p = CurrentProject;
    p.SiteUrl = server.Url("/s@.jpg");
    p.SiteUrlIsPicture = true;
    p.StopValue = 3;
    p.NumThreads = 2;
    for (int i = 1; i <= 4; ++i) QueueAdd(server.Url("/q" + std::to_string(i) + ".jpg"), {},
                                          ItemKind::Picture, 0);

    // The abort button: the first item is dropped, and the next one is handed out.
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(test::WaitFor([&] { return server.Requests().size() >= 2; }));
    Slots[0].abortRequested = true;
    StartWatchdog(CurrentProject.TimeoutMinutes);
    ASSERT_TRUE(test::WaitFor([&] { return server.Requests().size() >= 3; }));
    // A hold on the second thread, then Stop twice: what runs goes back into the queue.
    Slots[1].hold = true;
    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Stopping);
    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Aborting);
    ASSERT_TRUE(JoinRetrievalManager(20s));

    const RunAccount a = CurrentRunAccount();
    ExpectBalanced(a);
    EXPECT_EQ(a.takenOn, 4u) << "the queue; the counter's turn never came";
    EXPECT_EQ(a.dropped, 1u) << "the aborted item";
    EXPECT_EQ(a.left, 3u);
    EXPECT_EQ(a.Failed(), 0u);
    EXPECT_EQ(static_cast<uint32_t>(QueueCount()), a.left);
    Slots[1].hold = false;
}

}  // namespace
}  // namespace kvx

// Connections kept between the jobs of a slot: when they are kept, that a stale one costs no
// picture, and that idling, an abort and the end of a retrieval close them.
#include "engine/kept_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "model/queue.h"
#include "engine/thread_slot.h"
#include "http/connection.h"
#include "platform/sync.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/http_test_server.h"
#include "support/retrieval_helpers.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

using namespace std::chrono_literals;
using test::ScriptedReply;

// Puts a whole response together: status line, content type, extra fields, blank line, body. Each
// extra field must bring its own line end, as Length does, since only the blank line is added
// here. keepOpen says whether the server leaves the connection open after the reply.
ScriptedReply Reply(const std::string& status, const std::string& fields, const std::string& body,
                    bool keepOpen) {
    ScriptedReply r;
    r.bytes = status + "\r\nContent-Type: image/jpeg\r\n" + fields + "\r\n" + body;
    r.keepOpen = keepOpen;
    return r;
}

// Takes the length from the body itself, so a changed body can't disagree with its header.
std::string Length(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
}

// Runs real retrievals through the retrieval manager, fed only from the queue. Settings, queue and
// slots are global, so SetUp puts known values in place and TearDown ends what still runs before
// the next test.
class KeptConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        NewProject();
        ClearAbortReason();
        GlobalLockGuard lock(GlobalLock());
        // Starts from default preferences, so nothing set by an earlier test carries over.
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.CheckDisconnect = false;
        Project& p = CurrentProject;
        p.TargetFolder = target_.path();
        p.TimeoutMinutes = 1;
        p.RestoreDirectories = false;
        // With a single thread all jobs pass through Slots[0] one after another, so the number of
        // connections the server sees depends on reuse alone.
        p.NumThreads = 1;
        // Only the queue gives work.
        p.SiteUrl = server_.Url("/unused@.jpg");
        p.Template = "@";
        // The counter begins at its own stop value of 0, so the numbered site URL adds no pictures
        // to those in the queue.
        p.Counter = 0;
        p.UseStopValue = true;
        p.StopValue = 0;
        p.SiteUrlIsPicture = true;
        // This switch lies outside the project and the preferences, so it is saved here and put
        // back in TearDown.
        keepAliveBefore_ = KeepAliveForRun();
        SetKeepAliveForRun(true);
    }
    void TearDown() override {
        // Comes first, because a failed ASSERT may leave a retrieval running that still uses the
        // setting and the queue changed below.
        EXPECT_TRUE(test::EndLeftoverRetrieval());
        SetKeepAliveForRun(keepAliveBefore_);
        QueueClear();
    }

    // Queues all paths before starting, so that the single thread finds the next job waiting.
    // Items a test has queued beforehand stay ahead in the queue. An ASSERT that fails in here
    // returns from this helper only, not from the calling test.
    void Retrieve(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            ASSERT_TRUE(QueueAdd(server_.Url(path), "", ItemKind::Picture, 0));
        }
        ASSERT_TRUE(StartRetrievalManager());
        ASSERT_TRUE(JoinRetrievalManager(60s)) << "the retrieval did not end";
        JoinWatchdog();
    }

    std::string Stored(const std::string& name) const {
        return test::ReadFileBytes(target_.File(name));
    }
    // A missing file reads as an empty text, so comparing with "" means that nothing was logged.
    // The error_code overload keeps exists from throwing.
    std::string ErrorLog() const {
        std::error_code ignored;
        const std::string path = target_.File("Error.log");
        return std::filesystem::exists(path, ignored) ? test::ReadFileBytes(path) : "";
    }

    // Members are destroyed in reverse order, so the server goes before the target folder and the
    // configuration folder goes last.
    test::ScopedConfigHome config_;
    test::ScriptedDialogs dialogs_;
    test::RecordingFrontEnd frontEnd_;
    test::TempDir target_;
    test::HttpTestServer server_;
    bool keepAliveBefore_ = false;
};

// Three pictures on one thread: connections the server saw, by what the reply said.
TEST_F(KeptConnectionTest, ConnectionIsKeptOnlyWhenTheReplyAllowsItAndItsEndIsKnown) {
    const std::string body = "0123456789";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    // The chunk size is hexadecimal: "a" is 10, the length of the body. After the zero chunk comes
    // a trailer field, which has to be read up to its blank line, or its bytes would stand in
    // front of the next response on the kept connection.
    const std::string chunks = "a\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n";
    struct Case {
        const char* what;
        ScriptedReply reply;
        // 1 means that all three pictures shared one connection, 3 that each needed its own.
        size_t connections;
    };
    // HTTP/1.1 keeps a connection unless told otherwise, HTTP/1.0 only when the reply says
    // keep-alive. Without a length or chunks the end of the body is known only from the close, so
    // nothing is left to keep.
    const std::vector<Case> cases = {
        {"HTTP/1.1 with a length", Reply("HTTP/1.1 200 OK", Length(body), body, true), 1},
        {"HTTP/1.1 chunked, with a trailer", Reply("HTTP/1.1 200 OK", chunked, chunks, true), 1},
        {"HTTP/1.0 keep-alive",
         Reply("HTTP/1.0 200 OK", Length(body) + "Connection: keep-alive\r\n", body, true), 1},
        {"HTTP/1.0 without keep-alive", Reply("HTTP/1.0 200 OK", Length(body), body, false), 3},
        {"Connection: close",
         Reply("HTTP/1.1 200 OK", Length(body) + "Connection: close\r\n", body, false), 3},
        {"no length: the close ends the body", Reply("HTTP/1.1 200 OK", "", body, false), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case starts its connection count at zero and carries no scripts
        // over.
        test::HttpTestServer server;
        for (const char* path : {"/1.jpg", "/2.jpg", "/3.jpg"}) server.Script(path, {c.reply});
        for (const char* path : {"/1.jpg", "/2.jpg", "/3.jpg"}) {
            ASSERT_TRUE(QueueAdd(server.Url(path), "", ItemKind::Picture, 0));
        }
        ASSERT_TRUE(StartRetrievalManager());
        ASSERT_TRUE(JoinRetrievalManager(60s)) << "the retrieval did not end";
        EXPECT_EQ(server.ConnectionCount(), c.connections);
        for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) EXPECT_EQ(Stored(name), body) << name;
        EXPECT_EQ(ErrorLog(), "");
        EXPECT_EQ(Slots[0].connection, nullptr) << "the end of the retrieval closes it";
        // The same three names are stored in each case; with the folder emptied, a picture left
        // from the case before can't pass for a new one. remove_all deletes the folder itself too,
        // so it is made again.
        std::filesystem::remove_all(target_.path());
        std::filesystem::create_directory(target_.path());
    }
}

// The reply is HTTP/1.1 with a length and no Connection field, which the table above shows being
// kept. Only the "close" in the request makes the second picture need a second connection.
TEST_F(KeptConnectionTest, RequestThatAsksToCloseIsNotKept) {
    SetKeepAliveForRun(false);
    CurrentProject.ConnectionValue = "close";
    const std::string body = "abc";
    // The server would keep the connection; the request asked it not to.
    for (const char* path : {"/1.jpg", "/2.jpg"}) {
        server_.Script(path, {Reply("HTTP/1.1 200 OK", Length(body), body, false)});
    }
    Retrieve({"/1.jpg", "/2.jpg"});
    EXPECT_EQ(server_.ConnectionCount(), 2u);
    EXPECT_NE(server_.Requests().at(0).find("\r\nConnection: close\r\n"), std::string::npos);
}

// The server drops the kept connection just as the next request arrives: that request goes
// once more on a new connection, and nothing is lost or logged.
TEST_F(KeptConnectionTest, RequestFailingOnAKeptConnectionIsSentOnceMoreOnANewOne) {
    const std::string one = "first", two = "second";
    server_.Script("/1.jpg", {Reply("HTTP/1.1 200 OK", Length(one), one, true)});
    ScriptedReply dropped;
    // Cuts the reply before its first byte, so the client gets nothing at all for this request.
    dropped.truncateAt = 0;
    server_.Script("/2.jpg", {dropped, Reply("HTTP/1.1 200 OK", Length(two), two, true)});
    Retrieve({"/1.jpg", "/2.jpg"});
    EXPECT_EQ(Stored("1.jpg"), one);
    EXPECT_EQ(Stored("2.jpg"), two);
    // The first connection carries /1.jpg and the failed try for /2.jpg, the second carries the
    // repeat: two requests for /2.jpg, two connections in all.
    EXPECT_EQ(server_.RequestCount("/2.jpg"), 2u);
    EXPECT_EQ(server_.ConnectionCount(), 2u);
    EXPECT_EQ(ErrorLog(), "");
    EXPECT_EQ(CurrentProject.SessionPictures, 2u);
}

// A job to another server does not use the kept connection: it is closed and a new one made.
TEST_F(KeptConnectionTest, JobToAnotherServerConnectsAfresh) {
    // The jobs alternate between the servers: first, other, first. Since the switch closes the
    // kept connection, the first server sees two connections for its two pictures and the other
    // server one.
    test::HttpTestServer other;
    const std::string body = "xyz";
    server_.Script("/1.jpg", {Reply("HTTP/1.1 200 OK", Length(body), body, true)});
    other.Script("/2.jpg", {Reply("HTTP/1.1 200 OK", Length(body), body, true)});
    server_.Script("/3.jpg", {Reply("HTTP/1.1 200 OK", Length(body), body, true)});
    ASSERT_TRUE(QueueAdd(server_.Url("/1.jpg"), "", ItemKind::Picture, 0));
    ASSERT_TRUE(QueueAdd(other.Url("/2.jpg"), "", ItemKind::Picture, 0));
    Retrieve({"/3.jpg"});
    EXPECT_EQ(server_.ConnectionCount(), 2u);
    EXPECT_EQ(other.ConnectionCount(), 1u);
    EXPECT_EQ(ErrorLog(), "");
}

// Between jobs: idling past kKeptIdleMs, the watchdog's abort and the retrieval's end close a
// kept connection; a fresh one stays.
TEST_F(KeptConnectionTest, IdleAbortedOrEndingKeptConnectionIsClosed) {
    // Each case builds a kept connection by hand, applies one influence and asks
    // CloseKeptConnection whether it survives. No network is involved.
    struct Case {
        const char* what;
        uint32_t idleMs;
        bool watchdogAbort;
        bool force;
        bool closed;
    };
    // The idle case lies one millisecond beyond the limit. The aborted case differs from the fresh
    // one only in the watchdog's run, and the last one only in force, so each shows its own reason
    // for closing.
    const std::vector<Case> cases = {
        {"fresh", 0, false, false, false},
        {"idle too long", kKeptIdleMs + 1, false, false, true},
        {"aborted by the second Stop", 0, true, false, true},
        {"retrieval ends", 0, false, true, true},
    };
    ThreadSlot& s = Slots[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner block releases the lock before the watchdog and CloseKeptConnection are
            // called; it is taken again below for the checks.
            GlobalLockGuard lock(GlobalLock());
            // Marks the slot as being between two jobs, the only state in which a connection is
            // merely kept.
            s.busy = false;
            s.connection = std::make_unique<CHTTPConnection>();
            s.connection->socket = std::make_unique<ConnectionSocket>();
            s.keptServer = "http://127.0.0.1:1";
            // Dates the start back instead of waiting for the idle time to pass.
            s.keptSince = TickCount32() - c.idleMs;
        }
        if (c.watchdogAbort) InactivityWatchdog(0);
        CloseKeptConnection(s, c.force);
        GlobalLockGuard lock(GlobalLock());
        // The connection and the name of its server must come and go together: a name left without
        // a connection, or the reverse, fails one of these two checks.
        EXPECT_EQ(s.connection == nullptr, c.closed);
        EXPECT_EQ(s.keptServer.empty(), c.closed);
        // The fresh case leaves its connection in place, so it is removed here before the next
        // case and the next test.
        s.connection.reset();
        s.keptServer.clear();
    }
}

// A server that writes a second, unasked copy of each response some time after it: at most the
// one picture that took such a copy is wrong, never the pictures after it.
TEST_F(KeptConnectionTest, UnaskedResponseNeverShiftsTheFollowingPictures) {
    for (auto delay : {100ms, 300ms}) {
        SCOPED_TRACE(delay.count());
        test::HttpTestServer server;
        std::vector<std::string> bodies;
        for (int i = 1; i <= 5; ++i) {
            const std::string path = "/" + std::to_string(i) + ".jpg";
            // The number tells the pictures apart although all bodies are equally long. If
            // responses shifted by one, 2.jpg would hold "picture number 1" with a matching
            // length, and only the comparison of the contents would show it.
            const std::string body = "picture number " + std::to_string(i);
            ScriptedReply reply = Reply("HTTP/1.1 200 OK", Length(body), body, true);
            // The extra copy is a complete, valid response, so a job that reads it in place of its
            // own answer can't tell from its form that it is wrong.
            reply.unasked = reply.bytes;
            reply.unaskedDelay = delay;
            server.Script(path, {reply});
            bodies.push_back(body);
            ASSERT_TRUE(QueueAdd(server.Url(path), "", ItemKind::Picture, 0));
        }
        ASSERT_TRUE(StartRetrievalManager());
        ASSERT_TRUE(JoinRetrievalManager(60s)) << "the retrieval did not end";
        int wrong = 0;
        for (int i = 1; i <= 5; ++i) {
            const std::string stored = Stored(std::to_string(i) + ".jpg");
            if (stored != bodies[static_cast<size_t>(i - 1)]) ++wrong;
        }
        // A shift that went on would spoil pictures 2 to 5, which makes four wrong; one is the
        // most allowed. Which one it is depends on when the copy arrives, so the test doesn't name
        // it.
        EXPECT_LE(wrong, 1) << ErrorLog();
        // The log entry shows that the extra data really arrived and was noticed, so the test
        // can't pass merely because nothing happened.
        EXPECT_NE(ErrorLog().find("Server sent data nobody asked for"), std::string::npos)
            << ErrorLog();
        std::filesystem::remove_all(target_.path());
        std::filesystem::create_directory(target_.path());
    }
}

}  // namespace
}  // namespace kvx

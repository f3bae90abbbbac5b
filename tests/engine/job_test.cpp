#include "engine/job.h"
#include "engine/kept_connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "model/masks.h"
#include "model/queue.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
#include "http/connection.h"
#include "http/reply.h"
#include "http/url.h"
#include "platform/frontend.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/compress.h"
#include "support/http_test_server.h"
#include "support/job_runner.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

using test::HttpTestServer;
using test::ScriptedReply;

// Keeps every status line slot 0 showed, in order.
class StatusHistory : public FrontEnd {
public:
    void SetThreadStatus(int slot, const std::string& text) override {
        std::lock_guard lock(mutex_);
        if (slot == 0) lines_.push_back(text);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool Shown(const std::string& text) const {
        for (const auto& line : Lines())
            if (line == text) return true;
        return false;
    }
    std::string Joined() const {
        std::string all;
        for (const auto& line : Lines()) all += "  [" + line + "]\n";
        return all;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct Queued {
    std::string url, baseUrl;
    ItemKind kind = ItemKind::Picture;
    uint16_t retryCount = 0;
    uint32_t resumeSize = 0;
    std::string resumeFile;
    int32_t authScheme = 0;
    std::string authOrigin;
};

using Item = test::JobItem;

using test::Compress;
std::string Gzip(const std::string& data) { return Compress(data, 16 + MAX_WBITS); }

// Bytes that do not compress well, so coded bodies span several reads.
std::string Noise(size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    uint32_t x = seed;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

std::string Header(const std::string& status, const std::string& fields) {
    return status + "\r\n" + fields + "Connection: close\r\n\r\n";
}

ScriptedReply Raw(const std::string& bytes) {
    ScriptedReply r;
    r.bytes = bytes;
    return r;
}

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentProject = Project{};
        CurrentProject.TargetFolder = dir_.path();
        CurrentProject.RestoreDirectories = false;
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.CheckDisconnect = false;
        QueueClear();
        MasksClear();
        ProxyAuthState = AuthState{};
        SuccessiveFailures = 0;
        AuthFailureCount = 0;
        ThrottleDelayMs = 0;
        InstallFrontEnd(&status_);
    }
    void TearDown() override {
        InstallFrontEnd(nullptr);
        QueueClear();
        MasksClear();
    }

    // Fills slot 0 as the dispatcher does and runs one job to its end, with a deadline.
    void Run(const Item& item) {
        ThreadSlot& s = Slots[0];
        const bool finished = test::RunJob(item);
        ASSERT_TRUE(finished) << "the job did not end in time";
        {
            GlobalLockGuard lock(GlobalLock());
            EXPECT_FALSE(s.busy);
            // Only a connection kept for the next job (keep-alive) outlives its job.
            EXPECT_TRUE(s.connection == nullptr || !s.keptServer.empty());
            EXPECT_EQ(s.fileFd, -1);
        }
        // As the slot's worker does when the retrieval ends.
        CloseKeptConnection(s, true);
    }

    // Takes the queue's head into the slot and runs it, as the dispatcher's next pass would.
    bool RunNextFromQueue(int32_t timeoutMs = 10000) {
        Item item;
        item.timeoutMs = timeoutMs;
        if (!QueueTakeFirst(item.url, item.baseUrl, item.kind, item.retryCount, &item.auth,
                            &item.resumeSize, item.resumeFile)) {
            return false;
        }
        Run(item);
        return true;
    }

    static std::vector<Queued> Queue() {
        std::vector<Queued> items;
        QueueForEach([&](const QueueItem& q) {
            items.push_back({q.url, q.baseUrl, q.kind, q.retryCount, q.resumeSize, q.resumeFile,
                             q.auth ? q.auth->scheme : 0, q.auth ? q.auth->origin : ""});
        });
        return items;
    }

    static std::string ErrorLog() { return test::ReadFileBytes(ErrorLogPath()); }

    std::string Target(const std::string& name) const { return dir_.File(name); }

    Item Picture(const std::string& path) {
        Item item;
        item.url = server_.Url(path);
        return item;
    }
    Item Page(const std::string& path) {
        Item item = Picture(path);
        item.kind = ItemKind::HtmlPage;
        return item;
    }

    test::TempDir dir_;
    HttpTestServer server_;
    StatusHistory status_;
};

// A port on which nothing listens.
uint16_t ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// ---------------------------------------------------------------------------------------------
// Every outcome of a job, with what it shows, logs and queues.

enum class Requeue { Dropped, WithoutResume, WithResume };

struct Outcome {
    const char* name;
    std::function<void(Project&)> setup;
    ScriptedReply reply;
    ItemKind kind;
    int32_t timeoutMs;
    std::string status;  // a status line the job shows; "{url}" stands for the item's URL
    std::string log;     // the error-log entry's text after its prefix, or "" for none
    Requeue requeue;
    uint32_t resumeSize;
};

ScriptedReply Stalled(const std::string& bytes, size_t sendFirst) {
    ScriptedReply r;
    r.bytes = bytes;
    r.pieceSize = sendFirst;
    r.pause = std::chrono::milliseconds(4000);
    return r;
}

std::string Fill(std::string text, const std::string& url, const std::string& target) {
    for (size_t at; (at = text.find("{url}")) != std::string::npos;) text.replace(at, 5, url);
    for (size_t at; (at = text.find("{target}")) != std::string::npos;) text.replace(at, 8, target);
    return text;
}

TEST_F(JobTest, OutcomeTable) {
    auto none = [](Project&) {};
    const std::string tenBytes = "0123456789";
    const std::string lengthTen = Header("HTTP/1.1 200 OK",
                                         "Content-Type: image/jpeg\r\n"
                                         "Content-Length: 10\r\n");
    ScriptedReply closesEarly = Raw(lengthTen + tenBytes);
    closesEarly.truncateAt = lengthTen.size() + 5;
    ScriptedReply neverAnswers;
    neverAnswers.neverAnswer = true;

    const Outcome rows[] = {
        {"negative reply, retried", none, ScriptedReply::Status("HTTP/1.1 500 Boom"),
         ItemKind::Picture, 10000, "Server returned negative reply: HTTP/1.1 500 Boom",
         "Server returned negative reply: HTTP/1.1 500 Boom", Requeue::WithoutResume, 0},
        {"404, dropped", none, ScriptedReply::Status("HTTP/1.1 404 Not Found"), ItemKind::Picture,
         10000, "Server returned negative reply: HTTP/1.1 404 Not Found",
         "Server returned negative reply: HTTP/1.1 404 Not Found", Requeue::Dropped, 0},
        {"301 not followed", [](Project& p) { p.FollowRedirect301 = false; },
         ScriptedReply::Status("HTTP/1.1 301 Moved", "Location: /y.jpg\r\n"), ItemKind::Picture,
         10000, "Server returned negative reply: HTTP/1.1 301 Moved",
         "Server returned negative reply: HTTP/1.1 301 Moved", Requeue::Dropped, 0},
        {"redirect without Location", none, ScriptedReply::Status("HTTP/1.1 302 Found"),
         ItemKind::Picture, 10000, "Redirection error - server did not specify new URL in reply",
         "Redirection error - server did not specify new URL in reply", Requeue::Dropped, 0},
        {"no status line", none, neverAnswers, ItemKind::Picture, 1000, "Failed to get reply.",
         "Failed to get reply.", Requeue::WithoutResume, 0},
        {"header stalls", none, Stalled("HTTP/1.1 200 OK\r\nContent-Ty", 20), ItemKind::Picture,
         1000, "Failed to get reply.", "Failed to get reply.", Requeue::WithoutResume, 0},
        {"page where a picture was expected", [](Project& p) { p.AllowPictureToHtml = false; },
         ScriptedReply::Ok("<html></html>", "text/html"), ItemKind::Picture, 10000,
         "Data type mismatch: HTML page comes, a picture expected.",
         "Data type mismatch: HTML page comes, a picture expected.", Requeue::Dropped, 0},
        {"picture where a page was expected", [](Project& p) { p.AllowHtmlToPicture = false; },
         ScriptedReply::Ok("GIF89a", "image/gif"), ItemKind::HtmlPage, 10000,
         "Data type mismatch: picture instead of an HTML page; picture type: .gif",
         "Data type mismatch: picture instead of an HTML page; picture type: .gif",
         Requeue::Dropped, 0},
        {"picture too short",
         [](Project& p) {
             p.ExcludeShortPictures = true;
             p.MinPictureBytes = 11;
         },
         ScriptedReply::Ok(tenBytes), ItemKind::Picture, 10000,
         "Content too short (10 bytes); retrieval cancelled.",
         "Content too short (10 bytes); retrieval cancelled.", Requeue::Dropped, 0},
        {"file not created",
         [](Project& p) {
             // A plain file stands where the mirrored folder must go.
             p.RestoreDirectories = true;
             test::WriteFileBytes(p.TargetFolder + "/sub", "x");
         },
         ScriptedReply::Ok(tenBytes), ItemKind::Picture, 10000,
         "Couldn't create a file to store {url} ({target}/sub/x.jpg: Not a directory)",
         "Couldn't create a file to store {url} ({target}/sub/x.jpg: Not a directory)",
         Requeue::WithoutResume, 0},
        {"connection broken", none, Stalled(lengthTen + tenBytes, lengthTen.size() + 5),
         ItemKind::Picture, 1000, "Incomplete transfer (connection broken) for /sub/x.jpg",
         "Incomplete transfer (connection broken).", Requeue::WithResume, 5},
        {"wrong length", none, closesEarly, ItemKind::Picture, 10000,
         "Incomplete transfer (wrong length) for /sub/x.jpg",
         "Incomplete transfer (length: 5, expected: 10).", Requeue::WithResume, 5},
    };
    for (const Outcome& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        HttpTestServer server;
        row.setup(CurrentProject);
        server.Script("/sub/x.jpg", {row.reply});
        Item item;
        item.url = server.Url("/sub/x.jpg");
        item.kind = row.kind;
        item.retryCount = 1;
        item.timeoutMs = row.timeoutMs;
        status_.Clear();
        Run(item);

        const std::string status = Fill(row.status, item.url, dir_.path());
        EXPECT_TRUE(status_.Shown(status)) << "expected status [" << status << "], got:\n"
            << status_.Joined();
        std::string log = ErrorLog();
        if (row.log.empty()) {
            EXPECT_EQ(log, "");
        } else {
            const std::string entry = Fill(row.log, item.url, dir_.path());
            EXPECT_NE(log.find("): " + entry + "\n"), std::string::npos)
                << "expected entry " << entry << ", log:\n"
                << log;
        }
        auto queue = Queue();
        if (row.requeue == Requeue::Dropped) {
            EXPECT_TRUE(queue.empty()) << "queued " << (queue.empty() ? "" : queue[0].url);
        } else if (queue.size() != 1) {
            ADD_FAILURE() << "expected one queued item, got " << queue.size();
        } else {
            EXPECT_EQ(queue[0].url, item.url);
            EXPECT_EQ(queue[0].kind, row.kind);
            EXPECT_EQ(queue[0].retryCount, 2) << "the attempt is counted";
            EXPECT_EQ(queue[0].resumeSize, row.resumeSize);
            if (row.requeue == Requeue::WithResume) {
                EXPECT_EQ(queue[0].resumeFile, Target("x.jpg"));
                EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")).size(), row.resumeSize);
            } else {
                EXPECT_EQ(queue[0].resumeFile, "");
            }
        }
        EXPECT_EQ(ReadStat(CurrentProject.SessionPictures) + ReadStat(CurrentProject.SessionPages),
                  0u);
        EXPECT_EQ(ReadStat(CurrentProject.SessionErrors), row.log.empty() ? 0u : 1u);
        EXPECT_EQ(status_.Lines().back(), "") << "the status line is cleared at the end";
        TearDown();
        ::unlink(ErrorLogPath().c_str());
        ::unlink(Target("x.jpg").c_str());
        ::unlink(Target("sub").c_str());
    }
}

TEST_F(JobTest, UrlWithoutHostIsDropped) {
    Item item;
    item.url = "/x.jpg";
    Run(item);
    EXPECT_TRUE(status_.Shown("No host in URL: /x.jpg")) << status_.Joined();
    EXPECT_NE(ErrorLog().find("): No host in URL.\n"), std::string::npos) << ErrorLog();
    EXPECT_TRUE(Queue().empty());
}

TEST_F(JobTest, UnreachableServerIsTriedMaxRetriesTimes) {
    CurrentProject.MaxRetries = 3;
    const std::string partial = Target("part.jpg");
    test::WriteFileBytes(partial, "abc");
    Item item;
    item.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.jpg";
    item.resumeSize = 3;
    item.resumeFile = partial;
    Run(item);
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].retryCount, 1);
    EXPECT_EQ(queue[0].resumeSize, 3u) << "a failed connect keeps the resume information";
    EXPECT_EQ(queue[0].resumeFile, partial);
    EXPECT_TRUE(status_.Shown("Failed to connect to 127.0.0.1")) << status_.Joined();

    int attempts = 1;
    while (RunNextFromQueue()) ++attempts;
    EXPECT_EQ(attempts, 3);
    std::string log = ErrorLog();
    size_t entries = 0;
    for (size_t at = 0;
         (at = log.find("): Failed to connect to 127.0.0.1\n", at)) != std::string::npos; ++at) {
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << log;
}

TEST_F(JobTest, FailedConnectCountsTowardsDisconnection) {
    CurrentPreferences.CheckDisconnect = true;
    Item item;
    item.url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x.jpg";
    item.timeoutMs = -1;  // an abort already ordered cuts the five-second pause short
    auto start = std::chrono::steady_clock::now();
    Run(item);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(SuccessiveFailures.load(), 1u);
}

TEST_F(JobTest, PhasesInOrder) {
    server_.Script("/x.jpg", {ScriptedReply::Ok("0123456789")});
    Item item = Picture("/x.jpg");
    Run(item);
    const std::vector<std::string> expected = {
        "Retrieving " + item.url, "Connecting to 127.0.0.1", "Requesting /x.jpg", "Getting reply",
        "Parsing reply", "Reading /x.jpg", "Retrieving (10 of 10: 100.00%) /x.jpg", "Quitting",
        ""};
    EXPECT_EQ(status_.Lines(), expected) << status_.Joined();
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), "0123456789");
    EXPECT_EQ(Slots[0].retryCount, 1) << "the attempt is counted";
}

TEST_F(JobTest, ThroughAProxyOnlyTheProxyIsContacted) {
    CurrentPreferences.UseProxy = true;
    CurrentPreferences.ProxyUrl = "127.0.0.1";
    CurrentPreferences.ProxyPort = server_.port();
    server_.Script("http://pictures.invalid/x.jpg", {ScriptedReply::Ok("JPEG")});
    Item item;
    item.url = "http://pictures.invalid/x.jpg";
    Run(item);
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].rfind("GET http://pictures.invalid/x.jpg HTTP/1.1\r\n", 0), 0u)
        << server_.Requests()[0];
    EXPECT_TRUE(status_.Shown("Connecting to 127.0.0.1")) << status_.Joined();
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), "JPEG");
}

TEST_F(JobTest, AbortEndsAStalledTransferAsBroken) {
    const std::string head = Header("HTTP/1.1 200 OK",
                                    "Content-Type: image/jpeg\r\n"
                                    "Content-Length: 10\r\n");
    ScriptedReply stalled;
    stalled.bytes = head + "0123456789";
    stalled.pieceSize = head.size() + 5;
    stalled.pause = std::chrono::seconds(20);
    server_.Script("/x.jpg", {stalled});

    std::thread watchdog([this] {
        // Abort as the watchdog does once the first five bytes have been shown.
        for (int i = 0; i < 1000 && !status_.Shown("Retrieving (5 of 10: 50.00%) /x.jpg"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        GlobalLockGuard lock(GlobalLock());
        Slots[0].timeoutMs = -1;
        if (Slots[0].connection && Slots[0].connection->socket)
            Slots[0].connection->socket->timeoutMs = -1;
    });
    auto start = std::chrono::steady_clock::now();
    Run(Picture("/x.jpg"));  // its own time-out is ten seconds
    watchdog.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(status_.Shown("Incomplete transfer (connection broken) for /x.jpg"))
        << status_.Joined();
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].resumeSize, 5u);
}

// The slot's -1 reaches the socket after connecting, so the send (the first wait) fails.
TEST_F(JobTest, AbortOrderedBeforeConnectingFailsTheSend) {
    server_.Script("/x.jpg", {ScriptedReply::Ok("0123456789")});
    Item item = Picture("/x.jpg");
    item.timeoutMs = -1;
    auto start = std::chrono::steady_clock::now();
    Run(item);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(status_.Shown("Failed to send request.")) << status_.Joined();
    EXPECT_NE(ErrorLog().find("): Failed to send request.\n"), std::string::npos) << ErrorLog();
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].resumeSize, 0u);
    EXPECT_EQ(queue[0].retryCount, 1);
}

// ---------------------------------------------------------------------------------------------
// Authentication

TEST_F(JobTest, ChallengeIsAnsweredOnTheNextAttemptWithoutUsingOneUp) {
    CurrentProject.SiteUrl = server_.Url("/x@.jpg");
    CurrentProject.UseServerAuth = true;
    CurrentProject.AuthLogin = "ann";
    CurrentProject.AuthPassword = "secret";
    server_.Script("/x.jpg", {ScriptedReply::Status("HTTP/1.1 401 Unauthorized",
                                                    "WWW-Authenticate: Basic realm=\"pics\"\r\n"),
                              ScriptedReply::Ok("JPEGDATA")});
    Item item = Picture("/x.jpg");
    item.retryCount = 2;
    Run(item);
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].retryCount, 2);
    EXPECT_EQ(queue[0].authScheme, 1);
    EXPECT_EQ(queue[0].authOrigin, "127.0.0.1:" + std::to_string(server_.port()));

    ASSERT_TRUE(RunNextFromQueue());
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].find("Authorization:"), std::string::npos);
    EXPECT_NE(requests[1].find("\r\nAuthorization: Basic " + Base64Encode("ann:secret") + "\r\n"),
              std::string::npos)
        << requests[1];
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), "JPEGDATA");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
}

TEST_F(JobTest, ChallengeIsAnsweredOnlyForTheServerThatSentIt) {
    CurrentProject.SiteUrl = server_.Url("/x@.jpg");
    CurrentProject.UseServerAuth = true;
    CurrentProject.AuthLogin = "ann";
    CurrentProject.AuthPassword = "secret";
    server_.ScriptDefault(ScriptedReply::Ok("JPEGDATA"));
    const std::string here = "127.0.0.1:" + std::to_string(server_.port());
    struct Case {
        std::string origin;
        bool answered;
    } cases[] = {{here, true},
                 {"127.0.0.2:" + std::to_string(server_.port()), false},
                 {"127.0.0.1:1", false},
                 {"", false}};
    for (const Case& c : cases) {
        Item item = Picture("/x.jpg");
        item.auth.scheme = 1;
        item.auth.realm = "pics";
        item.auth.origin = c.origin;
        Run(item);
        std::string request = server_.Requests().back();
        EXPECT_EQ(request.find("Authorization: Basic") != std::string::npos, c.answered)
            << "challenge from '" << c.origin << "', request:\n"
            << request;
        ::unlink(Target("x.jpg").c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// Redirects

TEST_F(JobTest, RedirectQueuesTheTargetWithKindAndRetryCount) {
    server_.Script("/a.jpg", {ScriptedReply::Status("HTTP/1.1 301 Moved Permanently",
                                                    "Location: http://127.0.0.1:9/b.jpg\r\n")});
    server_.Script("/rel/a.jpg",
                   {ScriptedReply::Status("HTTP/1.1 302 Found", "Location: /c.jpg\r\n")});
    Item item = Picture("/a.jpg");
    item.retryCount = 1;
    Run(item);
    EXPECT_TRUE(status_.Shown("Parsing reply"));
    EXPECT_TRUE(ErrorLog().empty());

    // A relative item URL with a relative Location still finds its target.
    Item relative;
    relative.url = "rel/a.jpg";
    relative.baseUrl = server_.Url("/index.html");
    relative.kind = ItemKind::HtmlPage;
    Run(relative);

    auto queue = Queue();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].url, "http://127.0.0.1:9/b.jpg");
    EXPECT_EQ(queue[0].baseUrl, item.url);
    EXPECT_EQ(queue[0].kind, ItemKind::Picture);
    EXPECT_EQ(queue[0].retryCount, 2);
    EXPECT_EQ(queue[1].url, "/c.jpg");
    EXPECT_EQ(queue[1].kind, ItemKind::HtmlPage);
    std::string full;
    ASSERT_TRUE(MakeFullUrl(full, queue[1].url, queue[1].baseUrl));
    EXPECT_EQ(full, server_.Url("/c.jpg"));
    EXPECT_EQ(server_.RequestCount("/a.jpg"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Bodies

TEST_F(JobTest, BodyWithoutLengthIsReadUntilCloseAndCounted) {
    const std::string head = Header("HTTP/1.0 200 OK", "Content-Type: image/jpeg\r\n");
    const std::string body = Noise(5000);
    server_.Script("/x.jpg", {Raw(head + body)});
    Run(Picture("/x.jpg"));
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), body);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_EQ(ReadStat(CurrentProject.TotalPictures), 1u);
    EXPECT_TRUE(status_.Shown("Retrieving (5000) /x.jpg")) << status_.Joined();
    EXPECT_TRUE(status_.Shown("Quitting"));
    // Status line and header fields count without their line ends; the body in full.
    EXPECT_EQ(ReadStat(CurrentProject.SessionBytes), head.size() - 2 * 4 + body.size());
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(ErrorLog().empty());
}

TEST_F(JobTest, SwitchedOffLengthReadsUntilClose) {
    CurrentProject.ParseContentLength = false;
    server_.Script("/x.jpg", {ScriptedReply::Ok("0123456789")});
    Run(Picture("/x.jpg"));
    EXPECT_EQ(test::ReadFileBytes(Target("x.jpg")), "0123456789");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(status_.Shown("Retrieving (10) /x.jpg")) << status_.Joined();
}

TEST_F(JobTest, ServerThatKeepsTheConnectionOpen) {
    // All ten bytes arrive, then the server waits long before it closes.
    ScriptedReply open = ScriptedReply::Ok("0123456789");
    open.pieceSize = open.bytes.size();
    open.pause = std::chrono::milliseconds(8000);
    server_.ScriptDefault(open);

    CurrentPreferences.CloseConnectionBySelf = true;
    auto start = std::chrono::steady_clock::now();
    Run(Picture("/a.jpg"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(Queue().empty());

    // Without it too: a body at its length is whole, and the job closes the connection itself.
    CurrentPreferences.CloseConnectionBySelf = false;
    start = std::chrono::steady_clock::now();
    Run(Picture("/b.jpg"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

TEST_F(JobTest, ResumeContinuesTheFileWhenTheRangeFits) {
    const std::string first = Noise(100, 1), rest = Noise(100, 2);
    const std::string partial = Target("x.jpg");
    test::WriteFileBytes(partial, first);
    std::string head = Header("HTTP/1.1 206 Partial Content",
                              "Content-Type: image/jpeg\r\nContent-Length: 100\r\n"
                              "Content-Range: bytes 100-199/200\r\nX-Pad: ");
    // Pad the header to whole 50-byte pieces so that the body arrives 50 bytes at a time.
    head.insert(head.size() - std::string("\r\nConnection: close\r\n\r\n").size(),
                std::string((50 - head.size() % 50) % 50, 'p'));
    ASSERT_EQ(head.size() % 50, 0u);
    ScriptedReply reply = Raw(head + rest);
    reply.pieceSize = 50;
    reply.pause = std::chrono::milliseconds(60);
    server_.Script("/x.jpg", {reply});

    Item item = Picture("/x.jpg");
    item.resumeSize = 100;
    item.resumeFile = partial;
    Run(item);
    EXPECT_NE(server_.Requests().at(0).find("\r\nRange: bytes=100-\r\n"), std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(partial), first + rest);
    EXPECT_TRUE(status_.Shown("Retrieving (150 of 200: 75.00%) /x.jpg")) << status_.Joined();
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

TEST_F(JobTest, ResumeRefusedStartsTheFileOver) {
    const std::string partial = Target("x.jpg");
    test::WriteFileBytes(partial, Noise(100, 1));
    const std::string whole = Noise(200, 3);
    server_.Script("/x.jpg",
                   {ScriptedReply::Ok(whole, "image/jpeg", "Content-Range: bytes 0-199/200\r\n")});
    Item item = Picture("/x.jpg");
    item.resumeSize = 100;
    item.resumeFile = partial;
    Run(item);
    EXPECT_NE(ErrorLog().find("): Could not resume file " + partial + "\n"), std::string::npos)
        << ErrorLog();
    EXPECT_EQ(test::ReadFileBytes(partial), whole) << "the partial file makes room";
    EXPECT_FALSE(std::filesystem::exists(Target("x_01.jpg")));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
}

TEST_F(JobTest, ChunkedBodies) {
    // Complete: one chunk of five bytes, then the last chunk.
    server_.Script("/a.jpg", {Raw(Header("HTTP/1.1 200 OK",
                                         "Content-Type: image/jpeg\r\n"
                                         "Transfer-Encoding: chunked\r\n") +
                                  "5\r\nhello\r\n0\r\n\r\n")});
    Run(Picture("/a.jpg"));
    EXPECT_EQ(test::ReadFileBytes(Target("a.jpg")), "hello");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(status_.Shown("Retrieving (5) /a.jpg")) << status_.Joined();
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();

    // Broken: the connection closes after a chunk, without the last one.
    server_.Script("/b.jpg", {Raw(Header("HTTP/1.1 200 OK",
                                         "Content-Type: image/jpeg\r\n"
                                         "Transfer-Encoding: chunked\r\n") +
                                  "5\r\nhello\r\n")});
    Run(Picture("/b.jpg"));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u) << "a cut chunked body is not whole";
    EXPECT_NE(ErrorLog().find("): Incomplete transfer (connection broken).\n"), std::string::npos)
        << ErrorLog();
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].resumeSize, 0u) << "a chunked body names no range to continue";
    EXPECT_FALSE(std::filesystem::exists(Target("b.jpg"))) << "nor is its file kept";
}

TEST_F(JobTest, TypeConversionBothWays) {
    server_.Script("/p.jpg",
                   {ScriptedReply::Ok("<html><img src=\"pics/one.jpg\"></html>", "text/html")});
    server_.Script("/page.html", {ScriptedReply::Ok("GIF89a-data", "image/gif")});

    Run(Picture("/p.jpg"));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPages), 1u);
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].url, "pics/one.jpg");
    EXPECT_EQ(queue[0].baseUrl, server_.Url("/p.jpg"));
    EXPECT_FALSE(::access(Target("p.jpg").c_str(), F_OK) == 0) << "a page is not stored";

    Run(Page("/page.html"));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_EQ(test::ReadFileBytes(Target("page.html")), "GIF89a-data");
    EXPECT_EQ(Slots[0].kind, ItemKind::Picture);
}

TEST_F(JobTest, ShortPicturesAreJudgedByTheAnnouncedLength) {
    CurrentProject.ExcludeShortPictures = true;
    CurrentProject.MinPictureBytes = 1000;
    struct Case {
        const char* path;
        ScriptedReply reply;
        bool stored;
    } cases[] = {
        {"/999.jpg", ScriptedReply::Ok(std::string(999, 'a')), false},
        {"/1000.jpg", ScriptedReply::Ok(std::string(1000, 'b')), true},
        {"/unknown.jpg",
         Raw(Header("HTTP/1.0 200 OK", "Content-Type: image/jpeg\r\n") + std::string(5, 'c')),
         true},
    };
    for (const Case& c : cases) {
        server_.Script(c.path, {c.reply});
        Run(Picture(c.path));
        bool stored = ::access(Target(c.path + 1).c_str(), F_OK) == 0;
        EXPECT_EQ(stored, c.stored) << c.path;
    }
    EXPECT_NE(ErrorLog().find("Content too short (999 bytes); retrieval cancelled."),
              std::string::npos);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);
}

// ---------------------------------------------------------------------------------------------
// Coded bodies

TEST_F(JobTest, CodedPagesAreScannedDecoded) {
    std::string page = "<html>" + std::string(3000, ' ') + "<img src=\"a.jpg\"><a href=\"b.jpg\">";
    page += std::string(6000, 'x') + "<img src=\"c.jpg\"></html>";
    struct Case {
        const char* coding;
        std::string body;
    } cases[] = {{"gzip", Gzip(page)},
                 {"deflate", Compress(page, MAX_WBITS)},
                 {"deflate", Compress(page, -MAX_WBITS)}};
    int n = 0;
    for (const Case& c : cases) {
        QueueClear();
        std::string path = "/p" + std::to_string(n++) + ".html";
        server_.Script(path,
                       {ScriptedReply::Ok(c.body, "text/html",
                                          std::string("Content-Encoding: ") + c.coding + "\r\n")});
        Run(Page(path));
        std::vector<std::string> urls;
        for (const auto& q : Queue()) urls.push_back(q.url);
        EXPECT_EQ(urls, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"})) << path;
    }
    EXPECT_EQ(ReadStat(CurrentProject.SessionPages), 3u);
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

TEST_F(JobTest, CodedPicturesAreStoredDecodedAndNeverResumed) {
    const std::string picture = Noise(20000) + std::string(20000, 'z');
    const std::string coded = Gzip(picture);
    server_.Script("/ok.jpg",
                   {ScriptedReply::Ok(coded, "image/jpeg", "Content-Encoding: gzip\r\n")});
    Run(Picture("/ok.jpg"));
    EXPECT_EQ(test::ReadFileBytes(Target("ok.jpg")), picture);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);

    // Chunked and coded at once.
    std::string chunked;
    for (size_t at = 0; at < coded.size(); at += 3000) {
        std::string piece = coded.substr(at, 3000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    server_.Script("/chunked.jpg", {Raw(Header("HTTP/1.1 200 OK",
                                               "Content-Type: image/jpeg\r\n"
                                               "Content-Encoding: gzip\r\n"
                                               "Transfer-Encoding: chunked\r\n") +
                                        chunked + "0\r\n\r\n")});
    Run(Picture("/chunked.jpg"));
    EXPECT_EQ(test::ReadFileBytes(Target("chunked.jpg")), picture);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);

    // Cut short: broken, and queued again without resume information.
    ScriptedReply cut = ScriptedReply::Ok(coded, "image/jpeg", "Content-Encoding: gzip\r\n");
    cut.truncateAt = cut.bytes.size() - coded.size() / 2;
    server_.Script("/cut.jpg", {cut});
    Run(Picture("/cut.jpg"));
    auto queue = Queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].resumeSize, 0u);
    EXPECT_EQ(queue[0].resumeFile, "");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);

    // Resume information meets a coded reply: the partial file is not continued.
    QueueClear();
    const std::string partial = Target("again.jpg");
    test::WriteFileBytes(partial, picture.substr(0, 100));
    server_.Script("/again.jpg", {ScriptedReply::Ok(coded, "image/jpeg",
                                                    "Content-Encoding: gzip\r\n"
                                                    "Content-Range: bytes 100-199/200\r\n")});
    Item item = Picture("/again.jpg");
    item.resumeSize = 100;
    item.resumeFile = partial;
    Run(item);
    EXPECT_NE(ErrorLog().find("Could not resume file " + partial), std::string::npos);
    // The reply's range does not fit its length: it is a whole body, which takes the file's place.
    EXPECT_EQ(test::ReadFileBytes(partial), picture) << "the partial file is not continued";
}

TEST_F(JobTest, CorruptCodedBodyIsNotCounted) {
    std::string coded = Gzip(Noise(3000));
    coded[coded.size() / 2] ^= 0x55;
    coded[coded.size() / 2 + 1] ^= 0x55;
    coded.resize(coded.size() - 4);  // the length check alone may not catch a flipped byte
    server_.Script("/x.jpg",
                   {ScriptedReply::Ok(coded, "image/jpeg", "Content-Encoding: gzip\r\n")});
    Run(Picture("/x.jpg"));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 0u);
    EXPECT_NE(ErrorLog().find("): Corrupt body; retrieval cancelled.\n"), std::string::npos)
        << ErrorLog();
    EXPECT_TRUE(Queue().empty()) << "the same bytes would come again";
    EXPECT_FALSE(std::filesystem::exists(Target("x.jpg")));
}

// ---------------------------------------------------------------------------------------------
// A picture file that does not take every byte

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};

TEST_F(JobTest, FailedWriteIsABrokenTransferResumedFromTheBytesOnDisk) {
    // The disk stops in the middle of a full gathering buffer, or in the last bytes, which reach
    // the file only when the transfer ends.
    constexpr rlim_t kLimit = 40000;
    for (size_t size : {size_t{100000}, size_t{50000}}) {
        SCOPED_TRACE(size);
        const std::string name = "x" + std::to_string(size) + ".jpg";
        const std::string picture = Noise(size);
        server_.Script("/" + name, {ScriptedReply::Ok(picture)});
        const uint32_t storedBefore = ReadStat(CurrentProject.SessionPictures);
        {
            ScopedFileSizeLimit limit(kLimit);
            ASSERT_TRUE(limit.ok());
            Run(Picture("/" + name));
        }
        EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), storedBefore);
        std::string stored = test::ReadFileBytes(Target(name));
        EXPECT_EQ(stored.size(), kLimit);
        EXPECT_EQ(stored, picture.substr(0, kLimit));
        EXPECT_NE(ErrorLog().find("): Incomplete transfer (connection broken).\n"),
                  std::string::npos)
            << ErrorLog();
        auto queue = Queue();
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue[0].resumeSize, kLimit);
        EXPECT_EQ(queue[0].resumeFile, Target(name));

        // The next attempt continues exactly where the disk stopped.
        server_.Script("/" + name,
                       {ScriptedReply::Ok(picture.substr(kLimit), "image/jpeg",
                                          "Content-Range: bytes 40000-" + std::to_string(size - 1) +
                                              "/" + std::to_string(size) + "\r\n")});
        ASSERT_TRUE(RunNextFromQueue());
        EXPECT_NE(server_.Requests().back().find("Range: bytes=40000-"), std::string::npos);
        EXPECT_EQ(test::ReadFileBytes(Target(name)), picture);
        EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), storedBefore + 1);
    }
}

}  // namespace
}  // namespace kvx

// Servers that attack the client: each fixture is one trick a hostile or broken server can play,
// and what the engine does about it. Real jobs against the scripted loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kept_connection.h"
#include "model/masks.h"
#include "model/queue.h"
#include "engine/status.h"
#include "engine/storage.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
#include "http/cookie_jar.h"
#include "http/reply.h"
#include "platform/frontend.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/compress.h"
#include "support/http_test_server.h"
#include "support/job_runner.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;
using test::ScriptedReply;

// Every status line of every slot, as the terminal or the window would get them.
class StatusLines : public FrontEnd {
public:
    void SetThreadStatus(int, const std::string& text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

bool HasControlBytes(const std::string& text) {
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\r' && c != '\n') || b == 0x7F) return true;
    }
    return false;
}

std::string Raw(const std::string& head, const std::string& body) {
    return head + "Connection: close\r\n\r\n" + body;
}

ScriptedReply Bytes(const std::string& bytes) {
    ScriptedReply r;
    r.bytes = bytes;
    return r;
}

std::string Gzip(const std::string& data) { return test::Compress(data, 16 + MAX_WBITS); }

class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentProject = Project{};
        CurrentProject.TargetFolder = dir_.path();
        CurrentProject.RestoreDirectories = false;
        CurrentProject.SiteUrl = server_.Url("/pic@.jpg");
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.CheckDisconnect = false;
        QueueClear();
        MasksClear();
        ProxyAuthState = AuthState{};
        AuthFailureCount = 0;
        ThrottleDelayMs = 0;
        InstallFrontEnd(&status_);
    }
    void TearDown() override {
        InstallFrontEnd(nullptr);
        QueueClear();
    }

    void Queue(const std::string& url, ItemKind kind = ItemKind::Picture) {
        ASSERT_TRUE(QueueAdd(url, "", kind, 0)) << url;
    }
    static std::string ErrorLog() { return test::ReadFileBytes(ErrorLogPath()); }
    // The names in the target folder other than Error.log, sorted.
    std::vector<std::string> StoredFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
            std::string name = fs::relative(entry.path(), dir_.path()).string();
            if (name != "Error.log" && !entry.is_directory()) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static size_t Count(const std::string& text, const std::string& piece) {
        size_t n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++n;
        return n;
    }

    test::TempDir dir_;
    HttpTestServer server_;
    StatusLines status_;
};

// ---------------------------------------------------------------------------------------------
// The project's login goes to the site's own server only.

TEST(SameServerTest, SchemeHostAndPortDecide) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://h/a.jpg", "http://h/pic_.jpg", true}, {"http://H:80/a.jpg", "http://h/b", true},
        {"https://h/a", "https://h:443/b", true},      {"http://h/a", "http://h:8080/a", false},
        {"http://h/a", "https://h/a", false},          {"http://h/a", "http://g/a", false},
        {"http://h.evil/a", "http://h/a", false},      {"", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SameServer(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(HostileServerTest, OtherServersThatChallengeGetNoCredentials) {
    CurrentProject.UseServerAuth = true;
    CurrentProject.AuthLogin = "ann";
    CurrentProject.AuthPassword = "secret";
    HttpTestServer other;
    const ScriptedReply challenge =
        ScriptedReply::Status("HTTP/1.1 401 Unauthorized",
                              "WWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n");
    // The site's own picture asks once and gets the login.
    server_.Script("/pic1.jpg", {challenge, ScriptedReply::Ok("OWN")});
    // A page of the site leads to the other server by a link and by a redirect.
    server_.Script(
        "/page.html",
        {ScriptedReply::Ok("<img src=\"" + other.Url("/linked.jpg") + "\">", "text/html")});
    server_.Script("/moved.jpg", {ScriptedReply::Status("HTTP/1.1 302 Found",
                                                        "Location: " + other.Url("/moved.jpg") +
                                                            "\r\nContent-Length: 0\r\n")});
    other.ScriptDefault(challenge);
    Queue(server_.Url("/pic1.jpg"));
    Queue(server_.Url("/page.html"), ItemKind::HtmlPage);
    Queue(server_.Url("/moved.jpg"));
    test::RunQueue();

    EXPECT_EQ(test::ReadFileBytes(dir_.File("pic1.jpg")), "OWN");
    std::string ownRequests;
    for (const auto& r : server_.Requests()) ownRequests += r;
    EXPECT_NE(ownRequests.find("Authorization: Basic " + Base64Encode("ann:secret")),
              std::string::npos);
    ASSERT_FALSE(other.Requests().empty());
    for (const auto& r : other.Requests()) {
        EXPECT_EQ(r.find("Authorization"), std::string::npos) << r;
    }
    // Each attempt at the other server ends as a refusal, never as a challenge answered: the
    // linked picture is tried MaxRetries times, and no attempt is handed back.
    EXPECT_EQ(other.RequestCount("/linked.jpg"), CurrentProject.MaxRetries);
    EXPECT_NE(ErrorLog().find("Server returned negative reply: HTTP/1.1 401 Unauthorized"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Server text reaches the terminal, the window and Error.log escaped; URL passwords never do.

TEST_F(HostileServerTest, ServerTextIsEscapedAndUrlPasswordsMasked) {
    server_.Script("/x.jpg", {ScriptedReply::Status("HTTP/1.1 404 Gone\x1b]0;owned\x07\x1b[2J",
                                                    "Content-Length: 0\r\n")});
    server_.Script("/r.jpg", {ScriptedReply::Status("HTTP/1.1 302 Found",
                                                    "Location: /\x1b[31mred\x9b"
                                                    "2J.jpg\r\nContent-Length: 0\r\n")});
    const std::string withPassword =
        "http://ann:hunter2@127.0.0.1:" + std::to_string(server_.port()) + "/x.jpg";
    Queue(withPassword);
    Queue(server_.Url("/r.jpg"));
    test::RunQueue();

    const std::string log = ErrorLog();
    EXPECT_FALSE(HasControlBytes(log)) << log;
    EXPECT_NE(log.find("404 Gone\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << log;
    EXPECT_NE(log.find("red\\x9b2J.jpg"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_NE(log.find("ann:********@"), std::string::npos) << log;
    for (const auto& line : status_.Lines()) {
        EXPECT_FALSE(HasControlBytes(line)) << line;
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
}

// ---------------------------------------------------------------------------------------------
// Links planted in the target folder are never followed.

TEST_F(HostileServerTest, PlantedLinksAreNeverFollowed) {
    test::TempDir elsewhere;
    const std::string victim = elsewhere.File("victim.txt");
    test::WriteFileBytes(victim, "mine");
    ASSERT_EQ(::symlink(victim.c_str(), ErrorLogPath().c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), dir_.File("x.jpg").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), dir_.File("img").c_str()), 0);
    CurrentProject.RestoreDirectories = true;
    server_.Script("/x.jpg", {ScriptedReply::Ok("PICTURE")});
    server_.Script("/img/y.jpg", {ScriptedReply::Ok("PICTURE")});
    server_.Script("/missing.jpg",
                   {ScriptedReply::Status("HTTP/1.1 404 Not Found", "Content-Length: 0\r\n")});
    Queue(server_.Url("/x.jpg"));
    Queue(server_.Url("/img/y.jpg"));
    Queue(server_.Url("/missing.jpg"));
    test::RunQueue();

    EXPECT_EQ(test::ReadFileBytes(victim), "mine");
    EXPECT_EQ(test::ReadFileBytes(dir_.File("x_01.jpg")), "PICTURE");
    EXPECT_FALSE(fs::exists(elsewhere.File("y.jpg")));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
}

// ---------------------------------------------------------------------------------------------
// A small coded body that inflates without end is cut off as corrupt.

TEST_F(HostileServerTest, DecompressionBombIsCutOffForPicturesAndPages) {
    const std::string bomb = Gzip(std::string(64u << 20, '\0'));  // 64 MiB in about 64 KB
    ASSERT_LT(bomb.size(), 200u * 1024);
    server_.Script("/bomb.jpg",
                   {ScriptedReply::Ok(bomb, "image/jpeg", "Content-Encoding: gzip\r\n")});
    server_.Script("/bomb.html",
                   {ScriptedReply::Ok(bomb, "text/html", "Content-Encoding: gzip\r\n")});
    // Well-compressible but honest: 2 MiB of text at a ratio far above 100 stays under the floor.
    const std::string text(2u << 20, 'a');
    server_.Script("/fine.jpg",
                   {ScriptedReply::Ok(Gzip(text), "image/jpeg", "Content-Encoding: gzip\r\n")});
    Queue(server_.Url("/bomb.jpg"));
    Queue(server_.Url("/bomb.html"), ItemKind::HtmlPage);
    Queue(server_.Url("/fine.jpg"));
    test::RunQueue();

    EXPECT_EQ(server_.RequestCount("/bomb.jpg"), 1u) << "no retry";
    EXPECT_EQ(server_.RequestCount("/bomb.html"), 1u) << "no retry";
    EXPECT_EQ(StoredFiles(), std::vector<std::string>{"fine.jpg"}) << "the partial bomb is removed";
    EXPECT_EQ(fs::file_size(dir_.File("fine.jpg")), text.size());
    EXPECT_EQ(Count(ErrorLog(), "Corrupt body; retrieval cancelled. (decoded: "), 2u) << ErrorLog();
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPages), 0u);
}

// ---------------------------------------------------------------------------------------------
// A chunk-size line longer than its buffer is a broken body, never a zero-size chunk.

TEST_F(HostileServerTest, OverlongChunkSizeLineIsABrokenBody) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n";
    const std::string body = std::string(1u << 20, '0') + "5\r\nhello\r\n0\r\n\r\n";
    for (const char* name : {"/a.jpg", "/b.jpg", "/c.jpg"}) {
        server_.Script(name, {Bytes(Raw(head, body))});
        Queue(server_.Url(name));
    }
    test::RunQueue();
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 0u);
    EXPECT_TRUE(StoredFiles().empty()) << "no empty files stay behind";
    EXPECT_EQ(Count(ErrorLog(), "Incomplete transfer (connection broken)."),
              3u * CurrentProject.MaxRetries);
}

// ---------------------------------------------------------------------------------------------
// An attribute longer than the scanner's buffer is skipped; the page is read to its end once.

TEST_F(HostileServerTest, OverlongAttributeIsSkippedAndThePageIsReadOnce) {
    const std::string page =
        "<html><img src=\"first.jpg\">"
        "<img src=\"data:image/png;base64," +
        std::string(10000, 'A') +
        "\">"
        "<img alt=\"" +
        std::string(6000, 'b') +
        "\" src=\"after.jpg\">"
        "<img src=" +
        std::string(5000, 'c') +
        " width=1>"
        "<a href=\"last.jpg\">x</a></html>";
    struct Case {
        const char* name;
        ScriptedReply reply;
    } cases[] = {
        {"/plain.html", ScriptedReply::Ok(page, "text/html")},
        {"/coded.html", ScriptedReply::Ok(Gzip(page), "text/html", "Content-Encoding: gzip\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueClear();
        CurrentProject.SessionPages = 0;
        server_.Script(c.name, {c.reply});
        test::JobItem job;
        job.url = server_.Url(c.name);
        job.kind = ItemKind::HtmlPage;
        ASSERT_TRUE(test::RunJob(job));
        std::vector<std::string> links;
        QueueForEach([&](const QueueItem& item) { links.push_back(item.url); });
        EXPECT_EQ(links, (std::vector<std::string>{"first.jpg", "after.jpg", "last.jpg"}));
        EXPECT_EQ(ReadStat(CurrentProject.SessionPages), 1u);
        EXPECT_EQ(server_.RequestCount(c.name), 1u);
    }
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

// ---------------------------------------------------------------------------------------------
// Failed attempts that cannot be resumed leave no files; a resumable one stays and is continued.

TEST_F(HostileServerTest, FailedAttemptsLeaveNoFilesBehind) {
    const std::string chunkedCut =
        Raw("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n",
            "5\r\nhello\r\n");
    ScriptedReply codedCut = ScriptedReply::Ok(Gzip(std::string(50000, 'x') + "tail"), "image/jpeg",
                                               "Content-Encoding: gzip\r\n");
    codedCut.truncateAt = codedCut.bytes.size() - 20;
    server_.Script("/chunked.jpg", {Bytes(chunkedCut)});
    server_.Script("/coded.jpg", {codedCut});
    // Cut once, then the server ignores the range and sends the whole picture.
    const std::string whole(3000, 'w');
    ScriptedReply cut = ScriptedReply::Ok(whole);
    cut.truncateAt = cut.bytes.size() - 1000;
    server_.Script("/ranges.jpg", {cut, ScriptedReply::Ok(whole)});
    Queue(server_.Url("/chunked.jpg"));
    Queue(server_.Url("/coded.jpg"));
    Queue(server_.Url("/ranges.jpg"));
    test::RunQueue();

    EXPECT_EQ(StoredFiles(), std::vector<std::string>{"ranges.jpg"});
    EXPECT_EQ(test::ReadFileBytes(dir_.File("ranges.jpg")), whole);
    EXPECT_EQ(server_.RequestCount("/chunked.jpg"), CurrentProject.MaxRetries);
    std::vector<std::string> ranges;
    for (const auto& r : server_.Requests())
        if (test::RequestTarget(r) == "/ranges.jpg") ranges.push_back(r);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_NE(ranges[1].find("Range: bytes=2000-"), std::string::npos) << ranges[1];
}

// ---------------------------------------------------------------------------------------------
// A picture is its announced length.

TEST_F(HostileServerTest, BytesBeyondContentLengthAreNotStored) {
    const std::string flood(100 * 1024, 'f');
    server_.Script("/x.jpg", {Bytes(Raw("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n"
                                        "Content-Length: 10\r\n",
                                        flood))});
    Queue(server_.Url("/x.jpg"));
    test::RunQueue();
    EXPECT_EQ(test::ReadFileBytes(dir_.File("x.jpg")), flood.substr(0, 10));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_NE(ErrorLog().find("Server sent more data than announced; the rest was not stored "
                              "(expected: 10)."),
              std::string::npos)
        << ErrorLog();

    // Without the length parsed, the body is whatever arrives until the close.
    CurrentProject.ParseContentLength = false;
    ::unlink(dir_.File("x.jpg").c_str());
    Queue(server_.Url("/x.jpg"));
    test::RunQueue();
    EXPECT_EQ(fs::file_size(dir_.File("x.jpg")), flood.size());
}

// ---------------------------------------------------------------------------------------------
// Give-ups say why.

TEST_F(HostileServerTest, RedirectLoopsAndUnstorableNamesAreLogged) {
    server_.Script("/a.jpg", {ScriptedReply::Status("HTTP/1.1 302 Found",
                                                    "Location: /b.jpg\r\nContent-Length: 0\r\n")});
    server_.Script("/b.jpg", {ScriptedReply::Status("HTTP/1.1 302 Found",
                                                    "Location: /a.jpg\r\nContent-Length: 0\r\n")});
    const std::string longName = "/" + std::string(300, 'n') + ".jpg";
    server_.Script("/long.jpg",
                   {ScriptedReply::Status("HTTP/1.1 301 Moved",
                                          "Location: " + longName + "\r\nContent-Length: 0\r\n")});
    server_.Script(longName, {ScriptedReply::Ok("PICTURE")});
    CurrentProject.FollowRedirect301 = true;
    CurrentProject.FollowRedirect302 = true;
    Queue(server_.Url("/a.jpg"));
    Queue(server_.Url("/long.jpg"));
    test::RunQueue();

    const std::string log = ErrorLog();
    EXPECT_NE(log.find("Redirection not followed - too many attempts: /"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Couldn't create a file to store"), std::string::npos) << log;
    EXPECT_TRUE(StoredFiles().empty());
}

// Creating a numbered name stops at the first failure another number cannot mend.
TEST_F(HostileServerTest, NumberedNamesStopAtAFailureNoNumberMends) {
    std::string file;
    const std::string tooLong = "/" + std::string(300, 'n') + ".jpg";
    EXPECT_EQ(OpenTargetFile("127.0.0.1", tooLong, "", file, 0), -1);
    // A name just short enough whose numbered forms are not.
    const std::string edge(251, 'e');
    test::WriteFileBytes(dir_.File(edge + ".jpg"), "taken");
    EXPECT_EQ(OpenTargetFile("127.0.0.1", "/" + edge + ".jpg", "", file, 0), -1);
    // A taken name still gets the next free number.
    int fd = OpenTargetFile("127.0.0.1", "/" + std::string(10, 'e') + ".jpg", "", file, 0);
    ASSERT_GE(fd, 0);
    ::close(fd);
    fd = OpenTargetFile("127.0.0.1", "/" + std::string(10, 'e') + ".jpg", "", file, 0);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(file, dir_.File(std::string(10, 'e') + "_01.jpg"));
}

// ---------------------------------------------------------------------------------------------
// A picture counts only when its body ended by the framing of its own reply, over plain TCP and
// over TLS (the parameter), with and without kept connections.

class HostileTransferTest : public HostileServerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        HostileServerTest::SetUp();
        keepAliveBefore_ = KeepAliveForRun();
        if (!Tls()) return;
        if (!test::TestCertificates::Installed()) GTEST_SKIP() << "openssl is not installed";
        std::string error;
        const test::TestCertificates* certificates = test::TestCertificates::Shared(error);
        ASSERT_NE(certificates, nullptr) << error;
        ASSERT_TRUE(server_.UseTls(certificates->Valid()));
        CurrentPreferences.CaFile = certificates->AuthorityFile();
    }
    void TearDown() override {
        CloseKeptConnection(Slots[0], true);
        SetKeepAliveForRun(keepAliveBefore_);
        ClearCookieJar();
        HostileServerTest::TearDown();
    }
    static bool Tls() { return GetParam(); }

    bool keepAliveBefore_ = false;
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HostileTransferTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// Half the announced length, then the close, and ranges ignored: every attempt is incomplete,
// the ones that start over included.
TEST_P(HostileTransferTest, HalfPictureIsIncompleteOnEveryAttempt) {
    const std::string whole(4000, 'h');
    ScriptedReply half = ScriptedReply::Ok(whole);
    half.truncateAt = half.bytes.size() - whole.size() / 2;
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keep-alive" : "close");
        SetKeepAliveForRun(keep);
        const std::string name = keep ? "/kept.jpg" : "/closed.jpg";
        server_.Script(name, {half});
        Queue(server_.Url(name));
        test::RunQueue();
        EXPECT_EQ(server_.RequestCount(name), CurrentProject.MaxRetries);
    }
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 0u);
    EXPECT_EQ(Count(ErrorLog(), "Incomplete transfer"), 2u * CurrentProject.MaxRetries)
        << ErrorLog();
}

// Without a length the close ends the body; over TLS only its closing alert does, and a stream
// that just stops is a broken transfer.
TEST_P(HostileTransferTest, BodyWithoutLengthEndsOnlyByACleanClose) {
    const std::string body(3000, 'b');
    ScriptedReply closed = Bytes(Raw("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n", body));
    ScriptedReply cut = closed;
    cut.truncateAt = cut.bytes.size();
    server_.Script("/closed.jpg", {closed});
    server_.Script("/cut.jpg", {cut});
    Queue(server_.Url("/closed.jpg"));
    Queue(server_.Url("/cut.jpg"));
    test::RunQueue();

    EXPECT_EQ(test::ReadFileBytes(dir_.File("closed.jpg")), body);
    // Plain TCP cannot tell a cut from a close.
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), Tls() ? 1u : 2u);
    EXPECT_EQ(Count(ErrorLog(), "Incomplete transfer (connection broken)."),
              Tls() ? CurrentProject.MaxRetries : 0u)
        << ErrorLog();
}

// 100 Continue and 103 Early Hints come before the real reply; they are skipped.
TEST_P(HostileTransferTest, InterimRepliesAreSkipped) {
    const std::string body = "PICTURE";
    const std::vector<std::string> interims = {
        "HTTP/1.1 100 Continue\r\n\r\n",
        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.js>; rel=preload\r\n\r\n",
    };
    std::vector<std::string> names;
    for (bool keep : {false, true}) {
        SetKeepAliveForRun(keep);
        for (size_t i = 0; i < interims.size(); ++i) {
            const std::string name = (keep ? "/kept" : "/closed") + std::to_string(i) + ".jpg";
            ScriptedReply r;
            r.bytes = interims[i] + "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n" +
                      (keep ? "" : "Connection: close\r\n") + "\r\n" + body;
            r.keepOpen = keep;
            server_.Script(name, {r});
            Queue(server_.Url(name));
            names.push_back(name.substr(1));
        }
        test::RunQueue();
    }
    for (const std::string& name : names) {
        EXPECT_EQ(test::ReadFileBytes(dir_.File(name)), body) << name;
    }
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), names.size());
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

// Header floods are refused as broken replies; an empty body is never a picture.
TEST_P(HostileTransferTest, HeaderFloodsAndEmptyBodiesStoreNothing) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n";
    std::string manyLines;
    for (int i = 0; i < 100000; ++i) manyLines += "X-Flood: x\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;
    } cases[] = {
        {"/long-line.jpg",
         head + "X-Flood: " + std::string(1u << 20, 'x') + "\r\nContent-Length: 7\r\n\r\nPICTURE",
         "Broken reply"},
        {"/many-lines.jpg", head + manyLines, "Broken reply"},
        {"/many-lines-body.jpg", head + manyLines + "Content-Length: 7\r\n\r\nPICTURE",
         "Broken reply"},
        {"/empty-length.jpg", Raw(head + "Content-Length: 0\r\n", ""), "Empty body"},
        {"/empty-close.jpg", Raw(head, ""), "Empty body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Script(c.name, {Bytes(c.bytes)});
        Queue(server_.Url(c.name));
        test::RunQueue();
        EXPECT_NE(ErrorLog().find(c.logged), std::string::npos) << ErrorLog();
    }
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 0u);
    EXPECT_TRUE(StoredFiles().empty());
}

// Header lines longer than 4 KiB arrive whole: a cookie of 4096 bytes goes back as it came; a
// field too long for the reader is dropped whole, and the rest of its reply is used.
TEST_P(HostileTransferTest, LongHeaderLinesArriveWholeOrAreDroppedWhole) {
    CurrentPreferences.KeepCookies = true;
    ClearCookieJar();
    const std::string cookie = "big=" + std::string(4092, 'v');
    server_.Script("/one.jpg",
                   {ScriptedReply::Ok("ONE", "image/jpeg", "Set-Cookie: " + cookie + "\r\n")});
    server_.Script("/two.jpg", {ScriptedReply::Ok("TWO")});
    server_.Script("/three.jpg",
                   {ScriptedReply::Ok("THREE", "image/jpeg",
                                      "X-Huge: " + std::string(100 * 1024, 'z') + "\r\n")});
    for (const char* name : {"/one.jpg", "/two.jpg", "/three.jpg"}) Queue(server_.Url(name));
    test::RunQueue();

    std::string second;
    for (const auto& r : server_.Requests())
        if (test::RequestTarget(r) == "/two.jpg") second = r;
    EXPECT_NE(second.find("\r\nCookie: " + cookie + "\r\n"), std::string::npos)
        << second.substr(0, 200);
    EXPECT_EQ(test::ReadFileBytes(dir_.File("three.jpg")), "THREE");
    EXPECT_EQ(Count(ErrorLog(), "Header field too long; dropped: X-Huge"), 1u) << ErrorLog();
}

// A server that answers "Connection: close" with keep-alive and leaves the socket open: the
// body's length ends it, not the time-out.
TEST_P(HostileTransferTest, BodyAtItsLengthIsCompleteWhenTheServerKeepsTheConnection) {
    SetKeepAliveForRun(false);
    ScriptedReply open = Bytes(
        "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 7\r\n"
        "Connection: keep-alive\r\n\r\nPICTURE");
    open.keepOpen = true;
    server_.Script("/open.jpg", {open});
    test::JobItem job;
    job.url = server_.Url("/open.jpg");
    job.timeoutMs = 60000;
    ASSERT_TRUE(test::RunJob(job)) << "the job waited for a close that never came";
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_NE(server_.Requests()[0].find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(dir_.File("open.jpg")), "PICTURE");
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

}  // namespace
}  // namespace kvx

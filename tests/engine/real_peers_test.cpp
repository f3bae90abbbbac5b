// Whole retrievals against Debian's nginx and tinyproxy on loopback, started the way the command
// line starts them: the project and preferences filled in, the queue seeded where a test needs
// it, the RetrievalManager run to its end. What is checked is what a user would find: the files
// in the target folder, byte for byte and with their times, and the requests the peers logged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "model/queue.h"
#include "engine/thread_slot.h"
#include "platform/sync.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/apache_server.h"
#include "support/nginx_server.h"
#include "support/peer_results.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/tinyproxy_server.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using test::FilesUnder;
using test::LogLines;
using test::ModificationTime;
using test::NginxServer;
using test::RandomBytes;
using test::ReadFileBytes;
using test::TinyproxyServer;

// Values that AbortReason() is compared with after a run: the first when the series ended at its
// stop value, the second when the server kept refusing the login.
constexpr int kStringStopValueReached = 97;
constexpr int kStringCredentials = 384;

// 2021-03-04 05:06:07 UTC: what nginx sends as Last-Modified and the stored file must carry.
constexpr time_t kServedTime = 1614834367;

// Holds one nginx and one target folder per test. Tests register files and directives on nginx_
// first, then start it, then describe the work with SetSeries or the queue, and last call
// Retrieve().
class RealPeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so it must
        // cope with a server that was never started.
        if (!NginxServer::Installed()) {
            GTEST_SKIP() << NginxServer::kBinary
                         << " is not installed (Debian package nginx; scripts/setup installs it)";
        }
        NewProject();
        // The reason of an earlier run would otherwise still be there for a test that reads it.
        ClearAbortReason();
        GlobalLockGuard lock(GlobalLock());
        CurrentPreferences = UserPreferences{};
        // A refused connection would otherwise pause each job for five seconds.
        CurrentPreferences.CheckDisconnect = false;
        Project& p = CurrentProject;
        p.TargetFolder = target_.path();
        p.TimeoutMinutes = 1;
        // Files land directly in the target folder under their own names; the static pictures test
        // turns mirroring on for itself.
        p.RestoreDirectories = false;
    }

    void TearDown() override {
        QueueClear();
        // Preferences are global; the proxy settings of RealProxyTest would otherwise carry over
        // into later tests.
        GlobalLockGuard lock(GlobalLock());
        CurrentPreferences = UserPreferences{};
    }

    void StartNginx() {
        std::string error;
        ASSERT_TRUE(nginx_.Start(error)) << error;
    }

    // The counter series of the site URL: from..stop-1, one position per '@' of the template.
    void SetSeries(const std::string& path, const std::string& templateText, int32_t from,
                   int32_t stop, bool pictures) {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        // The URL points at the running server, so nginx is started before this call.
        p.SiteUrl = nginx_.Url(path);
        p.Template = templateText;
        p.Counter = from;
        p.UseStopValue = true;
        // The stop value itself is not fetched: /old@.jpg with from 0 and stop 2 requests old0.jpg
        // and old1.jpg. With from equal to stop the series is empty.
        p.StopValue = stop;
        // True stores what the series URLs return as pictures; false reads them as pages and
        // stores the pictures they link to.
        p.SiteUrlIsPicture = pictures;
    }

    // Only the queue gives work: the counter is at its stop value from the start.
    void QueueOnly() { SetSeries("/unused@.jpg", "@", 0, 0, true); }

    void Retrieve() { test::RetrieveToEnd(); }

    std::string Stored(const std::string& name) const { return target_.File(name); }
    // Gives an empty string when no log was written, so it can be streamed into any failure
    // message. The error_code overload keeps exists() from throwing.
    std::string ErrorLog() const {
        std::error_code ignored;
        return fs::exists(Stored("Error.log"), ignored) ? ReadFileBytes(Stored("Error.log")) : "";
    }

    test::ScopedConfigHome config_;
    test::ScriptedDialogs dialogs_;
    test::TempDir target_;
    NginxServer nginx_;
};

TEST_F(RealPeersTest, StaticPicturesAreStoredByteForByteWithTheServersTime) {
    // Sizes around the 1024-byte read-ahead and the 4096-byte body buffer, and one of many reads.
    const std::vector<size_t> sizes = {1, 1023, 4096, 4097, 300000};
    // The index doubles as the random seed. The checks below call RandomBytes again with the same
    // size and seed and rely on getting the same bytes.
    for (size_t i = 0; i < sizes.size(); ++i) {
        nginx_.AddFile("gallery/pic" + std::to_string(i) + ".jpg",
                       RandomBytes(sizes[i], static_cast<uint32_t>(i)), kServedTime);
    }
    StartNginx();
    SetSeries("/gallery/pic@.jpg", "@", 0, static_cast<int32_t>(sizes.size()), true);
    {
        // SetSeries takes the lock by itself, so this block comes after it, and the braces release
        // the lock before the run begins.
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.RestoreDirectories = true;
    }
    Retrieve();

    // The site's own host gets no folder; the server's folder is mirrored.
    std::vector<std::string> expected;
    for (size_t i = 0; i < sizes.size(); ++i) {
        expected.push_back("gallery/pic" + std::to_string(i) + ".jpg");
    }
    // Comparing the whole listing also rules out an Error.log or any other stray file.
    EXPECT_EQ(FilesUnder(target_.path()), expected) << ErrorLog();
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string path = Stored(expected[i]);
        EXPECT_EQ(ReadFileBytes(path), RandomBytes(sizes[i], static_cast<uint32_t>(i)))
            << expected[i] << " (" << sizes[i] << " bytes)";
        EXPECT_EQ(ModificationTime(path), kServedTime) << expected[i];
    }
    EXPECT_EQ(CurrentProject.SessionPictures, sizes.size());
    // As many 200 replies as pictures: none was fetched twice.
    EXPECT_EQ(LogLines(nginx_.AccessLog(), {"200 \"GET /gallery/pic"}).size(), sizes.size())
        << nginx_.AccessLog();
}

TEST_F(RealPeersTest, PartialFileFromAnEarlierAttemptIsContinuedWithARange) {
    const std::string bytes = RandomBytes(100000, 7);
    nginx_.AddFile("big.jpg", bytes, kServedTime);
    StartNginx();
    QueueOnly();
    const uint32_t kept = 40000;
    const std::string partial = Stored("big.jpg");
    // These are the true first 40000 bytes, so the result matches the served file only if the rest
    // is appended at exactly that offset.
    test::WriteFileBytes(partial, bytes.substr(0, kept));
    // The last two arguments are the resume record: how many bytes are already on disk and in
    // which file.
    ASSERT_TRUE(QueueAdd(nginx_.Url("/big.jpg"), "", ItemKind::Picture, 1, nullptr, nullptr, kept,
                         partial));
    Retrieve();

    EXPECT_EQ(FilesUnder(target_.path()), std::vector<std::string>{"big.jpg"}) << ErrorLog();
    EXPECT_TRUE(ReadFileBytes(partial) == bytes) << "the continued file differs from the served";
    EXPECT_EQ(ModificationTime(partial), kServedTime);
    const std::string log = nginx_.AccessLog();
    // Offsets in a range count from 0, so bytes=40000- asks for everything after the 40000 bytes
    // kept, and the 206 reply carries 100000 - 40000 = 60000 bytes.
    EXPECT_EQ(LogLines(log, {"206 \"GET /big.jpg", "range=\"bytes=40000-\"",
                             "bytes=" + std::to_string(bytes.size() - kept)})
                  .size(),
              1u)
        << log;
    // A second request would mean the file was also fetched whole.
    EXPECT_EQ(LogLines(log, {"\"GET /big.jpg"}).size(), 1u) << log;
}

TEST_F(RealPeersTest, PermanentAndTemporaryRedirectsAreFollowed) {
    nginx_.AddFile("pictures/first.jpg", RandomBytes(5000, 1));
    nginx_.AddFile("pictures/second.jpg", RandomBytes(6000, 2));
    // No file is registered under the old names, so the pictures can be reached only by following
    // the redirects.
    nginx_.AddServerDirectives("location = /old0.jpg { return 301 /pictures/first.jpg; }");
    nginx_.AddServerDirectives("location = /old1.jpg { return 302 /pictures/second.jpg; }");
    StartNginx();
    SetSeries("/old@.jpg", "@", 0, 2, true);
    Retrieve();

    // The stored name comes from the redirect's target: old0.jpg is saved as first.jpg.
    EXPECT_EQ(FilesUnder(target_.path()), (std::vector<std::string>{"first.jpg", "second.jpg"}))
        << ErrorLog();
    EXPECT_TRUE(ReadFileBytes(Stored("first.jpg")) == RandomBytes(5000, 1));
    EXPECT_TRUE(ReadFileBytes(Stored("second.jpg")) == RandomBytes(6000, 2));
    const std::string log = nginx_.AccessLog();
    EXPECT_EQ(LogLines(log, {"301 \"GET /old0.jpg"}).size(), 1u) << log;
    EXPECT_EQ(LogLines(log, {"302 \"GET /old1.jpg"}).size(), 1u) << log;
    EXPECT_EQ(LogLines(log, {"200 \"GET /pictures/"}).size(), 2u) << log;
}

TEST_F(RealPeersTest, BasicAuthenticationWithThePasswordFile) {
    const std::string picture = RandomBytes(8000, 3);
    nginx_.AddFile("private/pic0.jpg", picture);
    // Basic authentication joins login and password with a colon and the server splits at the
    // first one, so the colon inside this password has to arrive as part of it.
    const std::string passwords = nginx_.AddPrivateFile(
        "private.passwd", test::ApacheServer::HtpasswdShaLine("alice", "s3cret:with colon"));
    nginx_.AddServerDirectives(
        "location /private/ { auth_basic \"Korvexambler test area\"; "
        "auth_basic_user_file " +
        passwords + "; }");
    StartNginx();

    struct Case {
        const char* password;
        bool stored;
    };
    for (const Case& c : {Case{"s3cret:with colon", true}, Case{"wrong", false}}) {
        SCOPED_TRACE(std::string("password ") + c.password);
        // The second case needs a fresh project and no abort reason from the first. NewProject
        // also drops the fixture's settings, which is why the target folder is set again below.
        NewProject();
        ClearAbortReason();
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.TargetFolder = target_.path();
            CurrentProject.RestoreDirectories = false;
            CurrentProject.UseServerAuth = true;
            CurrentProject.AuthLogin = "alice";
            CurrentProject.AuthPassword = c.password;
            CurrentProject.NumThreads = 1;
        }
        SetSeries("/private/pic@.jpg", "@", 0, 1, true);
        Retrieve();
        const std::string stored = Stored("pic0.jpg");
        std::error_code ignored;
        EXPECT_EQ(fs::exists(stored, ignored), c.stored) << ErrorLog();
        if (c.stored) {
            EXPECT_TRUE(ReadFileBytes(stored) == picture);
            // Reaching the stop value is the normal end of a series, and it is reported as an
            // abort reason too.
            EXPECT_EQ(AbortReason(), kStringStopValueReached);
        } else {
            // The server keeps refusing: the retrieval ends with the credentials message.
            EXPECT_EQ(AbortReason(), kStringCredentials);
        }
        // Without this the picture stored by the first case would still be there when the second
        // checks that nothing was stored.
        fs::remove(stored, ignored);
    }
    const std::string log = nginx_.AccessLog();
    EXPECT_EQ(LogLines(log, {"200 \"GET /private/pic0.jpg"}).size(), 1u) << log;
    // Only a lower bound, as the count depends on how often the client asks before it gives up.
    EXPECT_GE(LogLines(log, {"401 \"GET /private/pic0.jpg"}).size(), 2u) << log;
}

TEST_F(RealPeersTest, GzipCompressedPageHasItsPicturesStored) {
    // A page far larger than one read, so that the compressed stream spans many of them, with
    // links at its start, in its middle (an anchor to a picture) and at its end.
    std::string page = "<html><body><img src=\"img/a.jpg\">\n";
    for (int row = 0; row < 1500; ++row) {
        // The changing numbers keep the rows from being identical, so the page does not shrink to
        // almost nothing; row 2, for instance, gets 15838 % 10007 = 5831.
        page += "<p>Row " + std::to_string(row) + ": " + std::to_string(row * 7919 % 10007) +
                " of the gallery's description</p>\n";
        if (row == 700) page += "<a href=\"img/b.jpg\">the second picture</a>\n";
    }
    // This link starts at the server's root, while the other two are resolved against the page's
    // folder; all three must end up in /gallery/img/.
    page += "<img src=\"/gallery/img/c.jpg\"></body></html>\n";
    nginx_.AddFile("gallery/index1.html", page);
    for (const char* name : {"a", "b", "c"}) {
        // The name's letter is the seed, so the pictures have different contents and a mix-up
        // would be noticed.
        nginx_.AddFile(std::string("gallery/img/") + name + ".jpg", RandomBytes(3000, name[0]));
    }
    nginx_.AddServerDirectives("gzip on; gzip_types text/html; gzip_min_length 1;");
    StartNginx();
    SetSeries("/gallery/index@.html", "@", 1, 2, false);
    Retrieve();

    // The page itself is not in the list: it is only read for its links.
    EXPECT_EQ(FilesUnder(target_.path()), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}))
        << ErrorLog();
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_TRUE(ReadFileBytes(Stored(std::string(name) + ".jpg")) == RandomBytes(3000, name[0]))
            << name;
    }
    EXPECT_EQ(CurrentProject.SessionPages, 1u);
    const std::string log = nginx_.AccessLog();
    // The page really came compressed, and much smaller than it is.
    auto pageLines = LogLines(log, {"200 \"GET /gallery/index1.html", "enc=\"gzip\""});
    // Must be an ASSERT, as the next line reads element 0.
    ASSERT_EQ(pageLines.size(), 1u) << log;
    // The last bytes= of the line is the reply's size; 6 skips that word, and stoul stops at the
    // first character that is no digit.
    EXPECT_LT(std::stoul(pageLines[0].substr(pageLines[0].rfind("bytes=") + 6)), page.size() / 2);
}

// The same retrievals through tinyproxy: UseProxy with ProxyUrl and ProxyPort.
class RealProxyTest : public RealPeersTest {
protected:
    void SetUp() override {
        RealPeersTest::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        if (!TinyproxyServer::Installed()) {
            GTEST_SKIP()
                << TinyproxyServer::kBinary
                << " is not installed (Debian package tinyproxy; scripts/setup installs it)";
        }
        std::string error;
        ASSERT_TRUE(proxy_.Start(error)) << error;
        GlobalLockGuard lock(GlobalLock());
        CurrentPreferences.UseProxy = true;
        CurrentPreferences.ProxyUrl = "127.0.0.1";
        // Read after Start(), together with the other proxy settings, so that the jobs are pointed
        // at a running proxy.
        CurrentPreferences.ProxyPort = proxy_.port();
    }

    TinyproxyServer proxy_;
};

TEST_F(RealProxyTest, RequestsGoThroughTheProxyToNginx) {
    nginx_.AddFile("via/one.jpg", RandomBytes(20000, 11), kServedTime);
    nginx_.AddFile("via/page1.html", "<html><img src=\"two.jpg\"></html>");
    nginx_.AddFile("via/two.jpg", RandomBytes(30000, 12));
    StartNginx();
    SetSeries("/via/page@.html", "@", 1, 2, false);
    // Covers the three ways a request can arise: one.jpg from the queue, page1.html from the
    // series and two.jpg from a link in that page.
    ASSERT_TRUE(QueueAdd(nginx_.Url("/via/one.jpg"), "", ItemKind::Picture, 0));
    Retrieve();

    EXPECT_EQ(FilesUnder(target_.path()), (std::vector<std::string>{"one.jpg", "two.jpg"}))
        << ErrorLog();
    EXPECT_TRUE(ReadFileBytes(Stored("one.jpg")) == RandomBytes(20000, 11));
    EXPECT_TRUE(ReadFileBytes(Stored("two.jpg")) == RandomBytes(30000, 12));
    EXPECT_EQ(ModificationTime(Stored("one.jpg")), kServedTime);
    // Every request nginx saw came through tinyproxy, and tinyproxy saw each one.
    const std::string log = nginx_.AccessLog();
    EXPECT_EQ(LogLines(log, {"\"GET /via/"}).size(), 3u) << log;
    // The same count as without the tinyproxy mark, so no request went to nginx directly.
    EXPECT_EQ(LogLines(log, {"\"GET /via/", "tinyproxy"}).size(), 3u) << log;
    const std::string proxyLog = proxy_.Log();
    for (const char* path : {"/via/one.jpg", "/via/page1.html", "/via/two.jpg"}) {
        // A client sends a proxy the full URL, host and port included, so that is what to look for
        // in its log.
        EXPECT_NE(proxyLog.find(nginx_.Url(path)), std::string::npos) << path << "\n" << proxyLog;
    }
}

TEST_F(RealProxyTest, ProxyRefusalIsLoggedAndNotRetried) {
    StartNginx();
    QueueOnly();
    // The proxy forwards to 127.0.0.1 only and answers 403 for any other host.
    const std::string refused = "http://127.0.0.2:" + std::to_string(nginx_.port()) + "/x.jpg";
    ASSERT_TRUE(QueueAdd(refused, "", ItemKind::Picture, 0));
    Retrieve();

    // The body of the 403 reply must not be saved as x.jpg; the log is the only file left behind.
    EXPECT_EQ(FilesUnder(target_.path()), std::vector<std::string>{"Error.log"});
    const std::string errors = ErrorLog();
    EXPECT_NE(errors.find("): Server returned negative reply: HTTP/1.1 403 Filtered"),
              std::string::npos)
        << errors;
    // A repeated attempt would have added a second such line to the proxy's log.
    EXPECT_EQ(LogLines(proxy_.Log(), {"refused on filtered domain \"127.0.0.2\""}).size(), 1u)
        << "one attempt expected\n"
        << proxy_.Log();
    EXPECT_EQ(nginx_.AccessLog(), "");
}

}  // namespace
}  // namespace kvx

// Whole retrievals over TLS and IPv6 against real peers on loopback: Debian's nginx with
// certificates made here by openssl (valid, expired, for another name, from an unknown
// authority), tinyproxy's CONNECT tunnel with and without credentials, Apache's Digest over
// TLS, nginx on [::1]; and scripted peers that watch the wire for anything sent in the clear.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diag/trace_log.h"
#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "engine/kept_connection.h"
#include "model/queue.h"
#include "engine/url_list.h"
#include "http/auth.h"
#include "platform/sync.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/apache_server.h"
#include "support/http_test_server.h"
#include "support/loopback_peer.h"
#include "support/nginx_server.h"
#include "support/peer_results.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/tinyproxy_server.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using test::CertificateFiles;
using test::FilesUnder;
using test::HasIpv6Loopback;
using test::LogLines;
using test::NginxServer;
using test::RandomBytes;
using test::ReadFileBytes;
using test::TestCertificates;
using test::TinyproxyServer;

// Drives whole retrievals through the global project, preferences and queue, then judges them by
// the files stored, the job's Error.log and the logs or recorded bytes of the peers. The fixture
// resets that global state before and after a test, and its helpers start a server and describe
// the work as a counter series or as queue entries. A test sets up its peers first, since URLs
// need their ports, then changes settings under the global lock, runs test::RetrieveToEnd() and
// reads the results. Tests that make several passes share one target folder and process-wide
// state, so a pass has to clear what the next one would misread.
class TlsPeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::Installed()) {
            GTEST_SKIP() << NginxServer::kBinary
                         << " is not installed (Debian package nginx; scripts/setup installs it)";
        }
        if (!TestCertificates::Installed()) {
            GTEST_SKIP() << TestCertificates::kOpenssl
                         << " is not installed (Debian package openssl)";
        }
        std::string error;
        // A certificate set that cannot be had is a fatal failure here, and gtest then does not
        // run the test body. That is what lets Certificates() dereference the pointer without a
        // check of its own.
        certificates_ = TestCertificates::Shared(error);
        ASSERT_NE(certificates_, nullptr) << error;
        NewProject();
        ClearAbortReason();
        GlobalLockGuard lock(GlobalLock());
        // A proxy's challenge of an earlier test would be answered at once.
        ProxyAuthState = AuthState{};
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.CheckDisconnect = false;
        // The authority that signed the test certificates has to be named as trusted. Without this
        // line even Valid() is refused as "unknown issuer", which is the last case of the
        // certificate test below.
        CurrentPreferences.CaFile = certificates_->AuthorityFile();
        Project& p = CurrentProject;
        p.TargetFolder = target_.path();
        p.TimeoutMinutes = 1;
        p.RestoreDirectories = false;
    }

    // gtest calls this even when SetUp skipped or failed, so it touches only globals and never
    // certificates_. Preferences such as a proxy or the acceptance of unverified certificates
    // would otherwise reach whatever test runs next in this process.
    void TearDown() override {
        QueueClear();
        GlobalLockGuard lock(GlobalLock());
        ProxyAuthState = AuthState{};
        CurrentPreferences = UserPreferences{};
    }

    static const TestCertificates& Certificates() { return *certificates_; }

    // A null tls leaves the server on plain HTTP. The certificate is handed over before the start,
    // and the function returns void because ASSERT_TRUE needs that.
    static void Start(NginxServer& server, const CertificateFiles* tls = nullptr) {
        if (tls) server.UseTls(tls->certificate, tls->key);
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
    }

    // The counter series of the site URL: from..stop-1.
    static void SetSeries(const std::string& siteUrl, int32_t from, int32_t stop, bool pictures) {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        p.SiteUrl = siteUrl;
        // The place in the site URL where the counter is put: "/p/page@.html" with counter 1
        // becomes "/p/page1.html".
        p.Template = "@";
        p.Counter = from;
        p.UseStopValue = true;
        p.StopValue = stop;
        p.SiteUrlIsPicture = pictures;
    }
    // Only the queue gives work.
    static void QueueOnly() { SetSeries("http://127.0.0.1:9/unused@.jpg", 0, 0, true); }

    std::string Stored(const std::string& name) const { return target_.File(name); }
    // A missing log reads as empty text, so a test can compare or print it without first asking
    // whether any error was written. The error_code overload keeps exists() from throwing.
    std::string ErrorLog() const {
        std::error_code ignored;
        return fs::exists(Stored("Error.log"), ignored) ? ReadFileBytes(Stored("Error.log")) : "";
    }

    // Static so that the static Certificates() can reach it. A SetUp that gets past its skips
    // assigns it anew before the body uses it.
    static inline const TestCertificates* certificates_ = nullptr;

    test::ScopedConfigHome config_;
    test::ScriptedDialogs dialogs_;
    // gtest builds a new fixture object for each test, so a test starts with its own folder.
    // Passes of a loop inside one test share it, which is why several loops below delete their
    // files at the end.
    test::TempDir target_;
};

TEST_F(TlsPeersTest, SeriesOverHttpsIsStoredByteForByteAndResumesTheSession) {
    NginxServer nginx;
    // The sizes include a single byte, one less than 1024, one more than 4096 and a body far
    // larger than those. The index serves as the seed of RandomBytes, so the check below can make
    // the same bytes again instead of keeping them.
    const std::vector<size_t> sizes = {1, 1023, 4097, 300000, 20000};
    for (size_t i = 0; i < sizes.size(); ++i) {
        nginx.AddFile("gallery/pic" + std::to_string(i) + ".jpg",
                      RandomBytes(sizes[i], static_cast<uint32_t>(i)));
    }
    Start(nginx, &Certificates().Valid());
    SetSeries(nginx.Url("/gallery/pic@.jpg"), 0, static_cast<int32_t>(sizes.size()), true);
    {
        // One connection after the other, so that each can resume the session of the last.
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.NumThreads = 1;
    }
    const bool keepAlive = KeepAliveForRun();
    // With keep-alive on, one connection could carry several files and there would be little to
    // resume. The setting belongs to the process and not to the project, so the old value is put
    // back directly after the run, before any assertion can leave the test.
    SetKeepAliveForRun(false);
    test::RetrieveToEnd();
    SetKeepAliveForRun(keepAlive);

    std::vector<std::string> expected;
    for (size_t i = 0; i < sizes.size(); ++i)
        expected.push_back("pic" + std::to_string(i) + ".jpg");
    // The list must match exactly, so this also shows that no Error.log was written.
    ASSERT_EQ(FilesUnder(target_.path()), expected) << ErrorLog();
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_TRUE(ReadFileBytes(Stored(expected[i])) ==
                    RandomBytes(sizes[i], static_cast<uint32_t>(i)))
            << expected[i];
    }
    const std::string log = nginx.AccessLog();
    EXPECT_EQ(LogLines(log, {"200 \"GET /gallery/pic", "tls=TLSv1.3"}).size(), sizes.size()) << log;
    // The first connection has no earlier session to resume, so five files give four resumed ones.
    EXPECT_EQ(LogLines(log, {"200 \"GET /gallery/pic", "reused=r"}).size(), sizes.size() - 1)
        << log;
}

// Three threads, one connection per file: the cache keeps several TLS 1.3 tickets per server, and
// a TLS 1.2 session for as long as the server takes it, so every connection but each thread's
// first (which may find none yet) resumes a session.
TEST_F(TlsPeersTest, EveryThreadsConnectionsResumeWithTicketsOfTheirOwn) {
    for (const char* protocol : {"TLSv1.2", "TLSv1.3"}) {
        SCOPED_TRACE(protocol);
        NginxServer nginx;
        // Ten files use the counter values 0 to 9, so the names p0.jpg to p9.jpg need no second
        // digit.
        constexpr int kFiles = 10;  // one digit of the counter
        constexpr int kThreads = 3;
        for (int i = 0; i < kFiles; ++i) {
            nginx.AddFile("t/p" + std::to_string(i) + ".jpg",
                          RandomBytes(2000, static_cast<uint32_t>(i)));
        }
        nginx.UseTlsProtocols(protocol);
        Start(nginx, &Certificates().Valid());
        SetSeries(nginx.Url("/t/p@.jpg"), 0, kFiles, true);
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.NumThreads = kThreads;
        }
        const bool keepAlive = KeepAliveForRun();
        SetKeepAliveForRun(false);
        test::RetrieveToEnd();
        SetKeepAliveForRun(keepAlive);

        const std::string log = nginx.AccessLog();
        ASSERT_EQ(LogLines(log, {"200 \"GET /t/p", std::string("tls=") + protocol}).size(),
                  static_cast<size_t>(kFiles))
            << ErrorLog() << log;
        // A lower bound, because a thread's first connection may or may not find a session already
        // left by another thread. With 10 files and 3 threads at least 7 connections must be
        // resumed, and up to 9 can be.
        EXPECT_GE(LogLines(log, {"200 \"GET /t/p", "reused=r"}).size(),
                  static_cast<size_t>(kFiles - kThreads))
            << log;
        QueueClear();
        // The second protocol stores files of the same names in the same folder. Removing them
        // makes that pass begin with an empty folder, as the first did.
        for (int i = 0; i < kFiles; ++i) fs::remove(Stored("p" + std::to_string(i) + ".jpg"));
    }
}

TEST_F(TlsPeersTest, CertificateThatDoesNotVerifyFailsEachItemOnceWithItsReason) {
    struct Case {
        const char* name;
        const CertificateFiles& files;
        bool trustAuthority;
        const char* reason;
    };
    // The first three cases trust the test authority and differ in the certificate served. The
    // last turns this round: the certificate is good, but no authority file is set, so its issuer
    // is unknown to the job.
    const Case cases[] = {
        {"expired", Certificates().Expired(), true, "expired"},
        {"wrong name", Certificates().WrongName(), true, "name mismatch"},
        {"unknown issuer", Certificates().UnknownIssuer(), true, "unknown issuer"},
        {"authority not trusted", Certificates().Valid(), false, "unknown issuer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NginxServer nginx;
        nginx.AddFile("pic0.jpg", RandomBytes(100, 1));
        nginx.AddFile("pic1.jpg", RandomBytes(100, 2));
        Start(nginx, &c.files);
        // A new project drops the folder and the other fields set in SetUp, so they are set again
        // below before the run.
        NewProject();
        ClearAbortReason();
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.TargetFolder = target_.path();
            CurrentProject.RestoreDirectories = false;
            // Three attempts are allowed so that the count below means something: if a refusal
            // were retried, two items could log up to six lines instead of two.
            CurrentProject.MaxRetries = 3;
            CurrentPreferences.CaFile = c.trustAuthority ? Certificates().AuthorityFile() : "";
        }
        SetSeries(nginx.Url("/pic@.jpg"), 0, 2, true);
        test::RetrieveToEnd();

        EXPECT_EQ(FilesUnder(target_.path()), std::vector<std::string>{"Error.log"});
        const std::string errors = ErrorLog();
        // Once per item: another attempt cannot mend a certificate.
        EXPECT_EQ(
            LogLines(errors, {std::string("Certificate refused (") + c.reason + "): 127.0.0.1"})
                .size(),
            2u)
            << errors;
        EXPECT_EQ(nginx.AccessLog(), "") << "no request may follow a refused certificate";
        // The lines are counted over the whole log, so refusals of this case must not be left for
        // the next. Two of the cases even expect the same reason.
        fs::remove(Stored("Error.log"));
    }
}

TEST_F(TlsPeersTest, UnverifiedCertificateIsAcceptedOnlyByThePreferenceAndWarnedEachTime) {
    NginxServer nginx;
    nginx.AddFile("pic0.jpg", RandomBytes(3000, 1));
    nginx.AddFile("pic1.jpg", RandomBytes(3000, 2));
    Start(nginx, &Certificates().WrongName());
    SetSeries(nginx.Url("/pic@.jpg"), 0, 2, true);
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentPreferences.AcceptUnverifiedCertificates = true;
    }
    test::RetrieveToEnd();

    // Error.log stands beside the pictures here: accepting the certificate lets the files through
    // but does not silence the warning.
    EXPECT_EQ(FilesUnder(target_.path()),
              (std::vector<std::string>{"Error.log", "pic0.jpg", "pic1.jpg"}));
    EXPECT_TRUE(ReadFileBytes(Stored("pic1.jpg")) == RandomBytes(3000, 2));
    EXPECT_EQ(LogLines(ErrorLog(), {"Certificate does not verify, accepted by preference (name "
                                    "mismatch): 127.0.0.1"})
                  .size(),
              2u)
        << ErrorLog();
}

TEST_F(TlsPeersTest, PagesLinkPicturesAcrossSchemesBothWays) {
    NginxServer plain, secure;
    // Both servers run before their pages are written, because each page contains the other
    // server's URL and with it the other's port.
    Start(plain);
    Start(secure, &Certificates().Valid());
    plain.AddFile("p/page1.html",
                  "<html><img src=\"" + secure.Url("/s/a.jpg") + "\"><img src=\"b.jpg\"></html>");
    plain.AddFile("p/b.jpg", RandomBytes(2000, 'b'));
    plain.AddFile("p/c.jpg", RandomBytes(2000, 'c'));
    secure.AddFile("s/page2.html",
                   "<html><img src=\"" + plain.Url("/p/c.jpg") + "\"><img src=\"d.jpg\"></html>");
    secure.AddFile("s/a.jpg", RandomBytes(2000, 'a'));
    secure.AddFile("s/d.jpg", RandomBytes(2000, 'd'));
    SetSeries(plain.Url("/p/page@.html"), 1, 2, false);
    // The series covers only page1.html on the plain server. The page on the TLS server comes in
    // through the queue, so one run follows links from HTTP to HTTPS and from HTTPS to HTTP.
    ASSERT_TRUE(QueueAdd(secure.Url("/s/page2.html"), "", ItemKind::HtmlPage, 0));
    test::RetrieveToEnd();

    ASSERT_EQ(FilesUnder(target_.path()),
              (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}))
        << ErrorLog();
    for (char name : {'a', 'b', 'c', 'd'}) {
        EXPECT_TRUE(ReadFileBytes(Stored(std::string(1, name) + ".jpg")) == RandomBytes(2000, name))
            << name;
    }
    // Three requests are page2.html, d.jpg beside it and a.jpg, which the plain page links. The
    // plain server below likewise serves page1.html, b.jpg and c.jpg.
    EXPECT_EQ(LogLines(secure.AccessLog(), {"200 \"GET /s/", "tls=TLS"}).size(), 3u)
        << secure.AccessLog();
    EXPECT_EQ(LogLines(plain.AccessLog(), {"200 \"GET /p/", "tls=- "}).size(), 3u)
        << plain.AccessLog();
}

TEST_F(TlsPeersTest, PartialFileIsContinuedWithARangeOverTls) {
    NginxServer nginx;
    const std::string bytes = RandomBytes(100000, 7);
    nginx.AddFile("big.jpg", bytes);
    Start(nginx, &Certificates().Valid());
    QueueOnly();
    const uint32_t kept = 40000;
    const std::string partial = Stored("big.jpg");
    test::WriteFileBytes(partial, bytes.substr(0, kept));
    // The queue entry carries both the number of bytes already held and the path of the partial
    // file. The job then asks for the bytes from offset 40000 on and appends the remaining 60000
    // to the 40000 on disk.
    ASSERT_TRUE(
        QueueAdd(nginx.Url("/big.jpg"), "", ItemKind::Picture, 1, nullptr, nullptr, kept, partial));
    test::RetrieveToEnd();

    EXPECT_EQ(FilesUnder(target_.path()), std::vector<std::string>{"big.jpg"}) << ErrorLog();
    EXPECT_TRUE(ReadFileBytes(partial) == bytes) << "the continued file differs from the served";
    // Equal bytes alone would also result from fetching the file afresh. The 206 line with its
    // range shows that only the rest was asked for.
    EXPECT_EQ(
        LogLines(nginx.AccessLog(), {"206 \"GET /big.jpg", "range=\"bytes=40000-\"", "tls=TLS"})
            .size(),
        1u)
        << nginx.AccessLog();
}

TEST_F(TlsPeersTest, RedirectFromHttpsToHttpIsFollowedOnlyWhenAllowed) {
    NginxServer plain, secure;
    plain.AddFile("new.jpg", RandomBytes(4000, 5));
    Start(plain);
    // The redirect target contains the plain server's port, so that server is started first, and
    // the directive has to be in place before the TLS server starts.
    secure.AddServerDirectives("location = /old0.jpg { return 302 " + plain.Url("/new.jpg") +
                               "; }");
    Start(secure, &Certificates().Valid());
    // The refusing pass comes first. In the other order, new.jpg from the allowed pass would still
    // be in the folder and the check for its absence would fail.
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        ClearAbortReason();
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentPreferences.AllowHttpsToHttpRedirect = allowed;
        }
        SetSeries(secure.Url("/old@.jpg"), 0, 1, true);
        test::RetrieveToEnd();
        const std::string errors = ErrorLog();
        std::error_code ignored;
        EXPECT_EQ(fs::exists(Stored("new.jpg"), ignored), allowed) << errors;
        EXPECT_EQ(
            LogLines(errors, {"Redirect from HTTPS to HTTP refused: " + plain.Url("/new.jpg")})
                .size(),
            allowed ? 0u : 1u)
            << errors;
        // Otherwise the allowed pass would find the refusal logged by the pass before it and miss
        // its expected count of zero.
        fs::remove(Stored("Error.log"), ignored);
    }
    // The log covers both passes, so a single request means the refused redirect never reached the
    // plain server at all.
    EXPECT_EQ(LogLines(plain.AccessLog(), {"\"GET /new.jpg"}).size(), 1u) << plain.AccessLog();
}

TEST_F(TlsPeersTest, TinyproxyTunnelCarriesTlsWithAndWithoutProxyCredentials) {
    if (!TinyproxyServer::Installed()) {
        GTEST_SKIP() << TinyproxyServer::kBinary
                     << " is not installed (Debian package tinyproxy; scripts/setup installs it)";
    }
    NginxServer nginx;
    nginx.AddFile("t/pic0.jpg", RandomBytes(50000, 20));
    nginx.AddFile("t/pic1.jpg", RandomBytes(60000, 21));
    Start(nginx, &Certificates().Valid());
    for (bool withCredentials : {false, true}) {
        SCOPED_TRACE(withCredentials ? "proxy credentials" : "no credentials");
        TinyproxyServer proxy;
        if (withCredentials) proxy.AddDirectives("BasicAuth tunnel s3cret");
        std::string error;
        ASSERT_TRUE(proxy.Start(error)) << error;
        ClearAbortReason();
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentPreferences.UseProxy = true;
            CurrentPreferences.ProxyUrl = "127.0.0.1";
            CurrentPreferences.ProxyPort = proxy.port();
            // Login and password are filled in for both passes; only this switch and the proxy's
            // own BasicAuth line differ between them.
            CurrentPreferences.UseProxyAuth = withCredentials;
            CurrentPreferences.ProxyLogin = "tunnel";
            CurrentPreferences.ProxyPassword = "s3cret";
        }
        SetSeries(nginx.Url("/t/pic@.jpg"), 0, 2, true);
        test::RetrieveToEnd();

        EXPECT_EQ(FilesUnder(target_.path()), (std::vector<std::string>{"pic0.jpg", "pic1.jpg"}))
            << ErrorLog() << proxy.Log();
        EXPECT_TRUE(ReadFileBytes(Stored("pic1.jpg")) == RandomBytes(60000, 21));
        const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(nginx.port());
        // With credentials the proxy's challenge comes first (once, or once per item when both
        // start before the first answer is known).
        const size_t requests = LogLines(proxy.Log(), {"Request", connect}).size();
        if (withCredentials) {
            // Two tunnels and at least one challenged CONNECT make three. Without credentials
            // there is no challenge, and the two pictures take exactly two.
            EXPECT_GE(requests, 3u) << proxy.Log();
        } else {
            EXPECT_EQ(requests, 2u) << proxy.Log();
        }
        EXPECT_EQ(LogLines(proxy.Log(), {"Established connection to host \"127.0.0.1\""}).size(),
                  2u)
            << proxy.Log();
        // The files of the first pass would satisfy the checks of the second even if its retrieval
        // stored nothing.
        for (const std::string& name : FilesUnder(target_.path())) fs::remove(Stored(name));
    }
    // The server saw origin-form requests inside TLS, and never the proxy's credentials.
    const std::string log = nginx.AccessLog();
    // nginx lives through both passes, so two pictures in each give four lines.
    EXPECT_EQ(LogLines(log, {"200 \"GET /t/pic", "tls=TLS", "proxyauth=\"-\""}).size(), 4u) << log;
}

TEST_F(TlsPeersTest, DigestAuthenticationOverTls) {
    if (!test::ApacheServer::Installed()) GTEST_SKIP() << "apache2 with its modules is needed";
    test::ApacheServer apache("Korvexambler TLS area", {{"carol", "d1gest pass"}});
    apache.UseTls(Certificates().Valid().certificate, Certificates().Valid().key);
    const std::string picture = RandomBytes(7000, 9);
    apache.AddFile("digest/pic0.jpg", picture);
    std::string error;
    ASSERT_TRUE(apache.Start(error)) << error;
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.UseServerAuth = true;
        CurrentProject.AuthLogin = "carol";
        CurrentProject.AuthPassword = "d1gest pass";
    }
    SetSeries("https://127.0.0.1:" + std::to_string(apache.port()) + "/digest/pic@.jpg", 0, 1,
              true);
    // The trace gets a folder of its own, since a file in target_ would show up in the exact
    // listing below.
    test::TempDir traceDir;
    trace::SetTracePath(traceDir.File("trace.txt"));
    test::RetrieveToEnd();
    trace::SetTracePath("");

    EXPECT_EQ(FilesUnder(target_.path()), std::vector<std::string>{"pic0.jpg"})
        << ErrorLog() << apache.ErrorLog();
    EXPECT_TRUE(ReadFileBytes(Stored("pic0.jpg")) == picture);
    // The trace names the TLS version, cipher and certificate of each connection, never the
    // password.
    const std::string traced = ReadFileBytes(traceDir.File("trace.txt"));
    // Digest can be answered only after a challenge has brought the nonce, so one picture takes
    // two exchanges, and the trace is expected to name a connection for each. The text "TLSv1."
    // leaves the minor version open.
    EXPECT_EQ(LogLines(traced, {"TLS with 127.0.0.1:" + std::to_string(apache.port()) + ": TLSv1.",
                                "subject /CN=valid.korvexambler.test"})
                  .size(),
              2u)
        << traced;
    EXPECT_EQ(traced.find("d1gest pass"), std::string::npos);
}

TEST_F(TlsPeersTest, Ipv6LiteralsReachNginxOnTheIpv6Loopback) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    NginxServer plain, secure;
    plain.AlsoListenOnIpv6();
    secure.AlsoListenOnIpv6();
    for (int i = 0; i < 3; ++i) {
        plain.AddFile("v6/pic" + std::to_string(i) + ".jpg", RandomBytes(5000, 30 + i));
    }
    secure.AddFile("v6/secure.jpg", RandomBytes(6000, 40));
    Start(plain);
    Start(secure, &Certificates().Valid());
    // The host of the site URL decides where files go: pictures from [::1] are stored under v6/
    // directly, while those of other hosts go below a folder named after the host.
    SetSeries(plain.UrlAt("[::1]", "/v6/pic@.jpg"), 0, 3, true);
    // Another spelling of ::1 is another host: its picture goes into that host's folder, named
    // safely, and the certificate's IP entry still matches.
    ASSERT_TRUE(
        QueueAdd(secure.UrlAt("[0:0:0:0:0:0:0:1]", "/v6/secure.jpg"), "", ItemKind::Picture, 0));
    ASSERT_TRUE(QueueAdd(plain.UrlAt("localhost", "/v6/pic0.jpg"), "", ItemKind::Picture, 0));
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.RestoreDirectories = true;
    }
    test::RetrieveToEnd();

    // In the folder name of the IPv6 literal the colons have become underscores. The same server
    // reached as localhost counts as a third host, so pic0.jpg is stored twice.
    EXPECT_EQ(FilesUnder(target_.path()),
              (std::vector<std::string>{"[0_0_0_0_0_0_0_1]/v6/secure.jpg", "localhost/v6/pic0.jpg",
                                        "v6/pic0.jpg", "v6/pic1.jpg", "v6/pic2.jpg"}))
        << ErrorLog();
    EXPECT_TRUE(ReadFileBytes(Stored("v6/pic2.jpg")) == RandomBytes(5000, 32));
    EXPECT_TRUE(ReadFileBytes(Stored("[0_0_0_0_0_0_0_1]/v6/secure.jpg")) == RandomBytes(6000, 40));
    // Three pictures of the series and one asked for through localhost.
    EXPECT_EQ(LogLines(plain.AccessLog(), {"\"GET /v6/pic"}).size(), 4u) << plain.AccessLog();

    // A proxy given as an IPv6 literal: nginx on [::1] answers the absolute URL itself.
    for (const char* proxyHost : {"[::1]", "::1"}) {
        SCOPED_TRACE(proxyHost);
        ClearAbortReason();
        for (const std::string& name : FilesUnder(target_.path())) fs::remove(Stored(name));
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.RestoreDirectories = false;
            CurrentPreferences.UseProxy = true;
            CurrentPreferences.ProxyUrl = proxyHost;
            CurrentPreferences.ProxyPort = plain.port();
            // nginx is no proxy and ignores Proxy-Connection: close.
            CurrentPreferences.CloseConnectionBySelf = true;
        }
        SetSeries(plain.Url("/v6/pic@.jpg"), 0, 1, true);
        test::RetrieveToEnd();
        EXPECT_EQ(FilesUnder(target_.path()), std::vector<std::string>{"pic0.jpg"}) << ErrorLog();
    }
    // A request sent to a proxy carries the absolute URL in its request line, unlike the
    // origin-form lines counted above. One line per spelling of the proxy shows that both runs
    // went through it.
    EXPECT_EQ(LogLines(plain.AccessLog(), {"\"GET " + plain.Url("/v6/pic0.jpg")}).size(), 2u)
        << plain.AccessLog();
}

// A scripted proxy that asks for Digest credentials before it opens a tunnel: the answer goes
// into the next CONNECT, with the tunnel's authority as its URI, and into nothing else.
TEST_F(TlsPeersTest, ProxyDigestChallengeToConnectIsAnswered) {
    test::HttpTestServer proxy;
    // The script is keyed by the CONNECT target, to which the https URL's default port has been
    // added. The 403 after the challenge ends the exchange before any TLS, so nothing has to
    // listen on port 443.
    proxy.Script(
        "127.0.0.1:443",
        {test::ScriptedReply::Status(
             "HTTP/1.1 407 Proxy Authentication Required",
             "Proxy-Authenticate: Digest realm=\"tunnels\", nonce=\"n0nce\", qop=\"auth\"\r\n"),
         test::ScriptedReply::Status("HTTP/1.1 403 Forbidden")});
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.MaxRetries = 1;
        CurrentPreferences.UseProxy = true;
        CurrentPreferences.ProxyUrl = "127.0.0.1";
        CurrentPreferences.ProxyPort = proxy.port();
        CurrentPreferences.UseProxyAuth = true;
        CurrentPreferences.ProxyLogin = "pu";
        CurrentPreferences.ProxyPassword = "proxy secret";
    }
    SetSeries("https://127.0.0.1/pic@.jpg", 0, 1, true);
    test::RetrieveToEnd();

    const std::vector<std::string> requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u) << "the challenge does not use up the only attempt";
    // No challenge is known yet, so the first CONNECT goes out without credentials. This relies on
    // SetUp having cleared ProxyAuthState.
    EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[1].rfind("CONNECT 127.0.0.1:443 HTTP/1.1\r\n", 0), 0u) << requests[1];
    // Only the fixed beginning of the header is compared. With qop="auth" the rest holds a client
    // nonce and a response computed from it.
    EXPECT_NE(requests[1].find("Proxy-Authorization: Digest username=\"pu\", realm=\"tunnels\", "
                               "nonce=\"n0nce\", uri=\"127.0.0.1:443\""),
              std::string::npos)
        << requests[1];
    EXPECT_EQ(requests[1].find("proxy secret"), std::string::npos);
    EXPECT_NE(ErrorLog().find("Proxy refused the tunnel: HTTP/1.1 403 Forbidden"),
              std::string::npos)
        << ErrorLog();
}

// Scripted peers in place of servers, recording the first bytes each connection carried: every
// way an https URL can reach the job must open with a TLS record, never a plain request.
TEST_F(TlsPeersTest, NoHttpsUrlEverProducesAPlainTextRequest) {
    enum class Way { SiteUrl, Redirect, ListedUrl, Proxy };
    for (Way way : {Way::SiteUrl, Way::Redirect, Way::ListedUrl, Way::Proxy}) {
        SCOPED_TRACE(static_cast<int>(way));
        std::string proxyRequest, firstBytes;
        // The peer fills proxyRequest and firstBytes by reference while the job runs, so the test
        // reads them only after WaitFinished().
        test::LoopbackPeer peer([&](test::PeerLink& link) {
            if (way == Way::Proxy) {
                // The request may arrive in pieces, so reading goes on to the blank line that ends
                // the headers. An empty read ends the script, leaving firstBytes empty for the
                // size check below to catch.
                while (proxyRequest.find("\r\n\r\n") == std::string::npos) {
                    std::string more = link.ReadSome(4096);
                    if (more.empty()) return;
                    proxyRequest += more;
                }
                link.Send("HTTP/1.1 200 Connection established\r\n\r\n");
            }
            // A TLS record header is five bytes long, and a plain request would show its method in
            // the same space. The handshake is not answered, so no picture is expected from this
            // test.
            firstBytes = link.ReadSome(5);
        });
        const std::string url = "https://127.0.0.1:" + std::to_string(peer.port()) + "/a.jpg";
        test::HttpTestServer redirecting;
        NewProject();
        ClearAbortReason();
        QueueClear();
        test::TempDir lists;
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.TargetFolder = target_.path();
            // One attempt each (the peer takes one connection); the redirect target inherits
            // the attempt count of the redirected item, so it needs room for one more.
            CurrentProject.MaxRetries = way == Way::Redirect ? 2 : 1;
            // The cookie is a marker: the job is told to send it, yet it must not appear in the
            // CONNECT request, which the proxy reads unencrypted.
            CurrentProject.Cookie = "secret=1";
            CurrentProject.SendCookie = true;
            CurrentPreferences.UseProxy = way == Way::Proxy;
            CurrentPreferences.ProxyUrl = "127.0.0.1";
            CurrentPreferences.ProxyPort = peer.port();
        }
        switch (way) {
            case Way::SiteUrl:
                // Cuts the five characters of "a.jpg" and puts the counter in their place, so the
                // job asks the same peer for /0.jpg.
                SetSeries(url.substr(0, url.size() - 5) + "@.jpg", 0, 1, true);
                break;
            case Way::Proxy:
                // The peer plays the proxy here and claims the tunnel is open, so the port in the
                // URL is only a name in the CONNECT line and no connection to it is made.
                SetSeries("https://127.0.0.1:443/@.jpg", 0, 1, true);
                break;
            case Way::Redirect:
                redirecting.Script("/old.jpg",
                                   {test::ScriptedReply::Status("HTTP/1.1 302 Found",
                                                                "Location: " + url + "\r\n")});
                QueueOnly();
                ASSERT_TRUE(QueueAdd(redirecting.Url("/old.jpg"), "", ItemKind::Picture, 0));
                break;
            case Way::ListedUrl:
                // The URL stands between other words, so the loader has to pick it out of the
                // text; the returned count of 1 confirms that it did.
                test::WriteFileBytes(lists.File("urls.txt"), "see " + url + " here\n");
                QueueOnly();
                ASSERT_EQ(LoadUrlsFromFile(lists.File("urls.txt")), 1);
                break;
        }
        test::RetrieveToEnd();
        ASSERT_TRUE(peer.WaitFinished());

        if (way == Way::Proxy) {
            // Searching backwards from position 0 can match only at the very start, so this checks
            // the request line and the Host header as a prefix.
            EXPECT_EQ(
                proxyRequest.rfind("CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n", 0),
                0u)
                << proxyRequest;
            EXPECT_EQ(proxyRequest.find("secret"), std::string::npos) << proxyRequest;
        }
        // A TLS handshake record: content type 22, version 3.x.
        ASSERT_GE(firstBytes.size(), 3u);
        EXPECT_EQ(firstBytes[0], '\x16');
        EXPECT_EQ(firstBytes[1], '\x03');
        EXPECT_EQ(firstBytes.find("GET"), std::string::npos);
    }
}

}  // namespace
}  // namespace kvx

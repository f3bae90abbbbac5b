// The program itself against nginx over TLS and IPv6: the test authority in the trust path
// through SSL_CERT_FILE, as for every OpenSSL program, or through --ca-file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test_util.h"
#include "support/http_test_server.h"
#include "support/nginx_server.h"
#include "support/peer_results.h"
#include "support/loopback_peer.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace kvx::test {
namespace {

// Gives each test its own folder, certificates and nginx serving four pictures. SetUp does not
// start nginx, because a test first chooses TLS or IPv6 and then calls Start. Run starts the real
// program as a child, so the environment and options act as they do for a user.
class HttpsRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (!NginxServer::Installed() || !TestCertificates::Installed()) {
            GTEST_SKIP() << "nginx and openssl are needed (scripts/setup installs them)";
        }
        std::string error;
        ASSERT_TRUE(certificates_.Make(error)) << error;
        for (int i = 0; i < 4; ++i) {
            // Size and content differ for each picture, so a mix-up between two files is noticed.
            // ExpectSeriesStored makes the bytes again with the same arguments, such as 30002 and
            // 52 for pic2, so both places must change together.
            nginx_.AddFile("pic" + std::to_string(i) + ".jpg", RandomBytes(30000 + i, 50 + i));
        }
    }

    // run over the series pic0..pic3 of url into the folder out, with env.
    CliResult Run(const std::string& url, const std::string& out,
                  const std::vector<std::string>& env, std::vector<std::string> extra = {}) {
        // The stop value is not fetched: counter 0 with stop 4 gives pictures 0 to 3.
        std::vector<std::string> args{"run",       "--url", url,        "--pictures",
                                      "--counter", "0",     "--stop",   "4",
                                      "--retries", "2",     "--target", out};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> all = env;
        // Points the child at a configuration folder inside dir_, so the settings of whoever runs
        // the tests play no part. Being last, it also wins over a value in env.
        all.push_back("XDG_CONFIG_HOME=" + dir_.File("config"));
        return RunProgram(KVX_CLI_PROGRAM, args, all);
    }

    void ExpectSeriesStored(const std::string& out) {
        // The list must match exactly, so an extra file such as Error.log fails too. The assertion
        // leaves only this helper, not the calling test.
        ASSERT_EQ(FilesUnder(out),
                  (std::vector<std::string>{"pic0.jpg", "pic1.jpg", "pic2.jpg", "pic3.jpg"}));
        for (int i = 0; i < 4; ++i) {
            // Comparing inside EXPECT_TRUE keeps a failure from printing some 30000 random bytes.
            EXPECT_TRUE(ReadFileBytes(out + "/pic" + std::to_string(i) + ".jpg") ==
                        RandomBytes(30000 + i, 50 + i))
                << i;
        }
    }

    TempDir dir_;
    TestCertificates certificates_;
    NginxServer nginx_;
};

TEST_F(HttpsRunTest, SeriesOverHttpsWithTheAuthorityInTheTrustPath) {
    nginx_.UseTls(certificates_.Valid().certificate, certificates_.Valid().key);
    std::string error;
    ASSERT_TRUE(nginx_.Start(error)) << error;

    CliResult viaEnvironment = Run(nginx_.Url("/pic@.jpg"), dir_.File("env"),
                                   {"SSL_CERT_FILE=" + certificates_.AuthorityFile()});
    EXPECT_EQ(viaEnvironment.status, 0) << viaEnvironment.err << viaEnvironment.out;
    ExpectSeriesStored(dir_.File("env"));

    // This run sets no SSL_CERT_FILE and names the authority by option instead. It also reaches
    // the server as localhost, so the certificate has to hold for that name.
    CliResult viaOption = Run(nginx_.UrlAt("localhost", "/pic@.jpg"), dir_.File("option"), {},
                              {"--ca-file", certificates_.AuthorityFile()});
    EXPECT_EQ(viaOption.status, 0) << viaOption.err << viaOption.out;
    ExpectSeriesStored(dir_.File("option"));
}

// A certificate that does not verify fails every item with status 8, each named once on
// standard error with its URL and reason; nothing is stored and nginx serves nothing.
TEST_F(HttpsRunTest, CertificatesThatDoNotVerifyFailEveryItemWithStatus8) {
    struct Case {
        const char* name;
        const CertificateFiles& files;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"another name", certificates_.WrongName(), "Certificate refused (name mismatch): 127.0.0.1"},
        {"expired", certificates_.Expired(), "Certificate refused (expired): 127.0.0.1"},
        {"unknown issuer", certificates_.UnknownIssuer(), "Certificate refused ("},
        {"self-signed", certificates_.SelfSigned(), "Certificate refused ("},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NginxServer nginx;
        for (int i = 0; i < 4; ++i) nginx.AddFile("pic" + std::to_string(i) + ".jpg", "x");
        nginx.UseTls(c.files.certificate, c.files.key);
        std::string error;
        ASSERT_TRUE(nginx.Start(error)) << error;
        const std::string out = dir_.File("out" + std::to_string(round++));

        CliResult r = Run(nginx.Url("/pic@.jpg"), out,
                          {"SSL_CERT_FILE=" + certificates_.AuthorityFile()});
        EXPECT_EQ(r.status, 8) << r.out << r.err;
        EXPECT_NE(r.out.find("Stored 0, pages read 0, dropped by your rules 0, failed 4 "
                             "(certificate 4), left in the queue 0\n"),
                  std::string::npos)
            << r.out;
        for (int i = 0; i < 4; ++i) {
            const std::string line = "korvexambler-cli: failed " +
                                     nginx.Url("/pic" + std::to_string(i) + ".jpg") +
                                     " (certificate): " + c.reason;
            EXPECT_EQ(LogLines(r.err, {line}).size(), 1u) << line << "\nstderr:\n" << r.err;
        }
        EXPECT_EQ(Lines(r.err).size(), 4u) << "one line per item, none per attempt:\n" << r.err;
        EXPECT_EQ(FilesUnder(out), std::vector<std::string>{"Error.log"});
        EXPECT_EQ(nginx.AccessLog(), "");
    }
}

// A redirect from https to http is refused, and a proxy that refuses the tunnel or keeps
// failing it fails the items: status 8, each item named once with its class.
TEST_F(HttpsRunTest, RefusedRedirectsAndTunnelsGiveStatus8) {
    HttpTestServer plain;
    nginx_.UseTls(certificates_.Valid().certificate, certificates_.Valid().key);
    nginx_.AddServerDirectives("location /down/ { return 302 " + plain.Url("/pic.jpg") + "; }\n");
    std::string error;
    ASSERT_TRUE(nginx_.Start(error)) << error;
    const std::vector<std::string> trust{"SSL_CERT_FILE=" + certificates_.AuthorityFile()};

    CliResult down = Run(nginx_.Url("/down/pic@.jpg"), dir_.File("down"), trust, {"--no-proxy"});
    EXPECT_EQ(down.status, 8) << down.out << down.err;
    EXPECT_NE(down.out.find("failed 4 (redirect refused or looping 4), left in the queue 0\n"),
              std::string::npos)
        << down.out;
    EXPECT_EQ(LogLines(down.err, {" (redirect refused or looping): Redirect from HTTPS to HTTP "
                                  "refused: " + plain.Url("/pic.jpg")})
                  .size(),
              4u)
        << down.err;
    EXPECT_TRUE(plain.Requests().empty());

    struct Case {
        const char* name;
        const char* reply;
        std::string account;
        std::string reason;
    };
    const std::string authority = "127.0.0.1:" + std::to_string(nginx_.port());
    const std::vector<Case> cases{
        {"refused", "HTTP/1.1 403 Forbidden", "failed 4 (refused reply 4)",
         " (refused reply): Proxy refused the tunnel: HTTP/1.1 403 Forbidden"},
        {"failing", "HTTP/1.1 502 Bad Gateway", "failed 4 (retry limit 4)",
         " (retry limit): Proxy refused the tunnel: HTTP/1.1 502 Bad Gateway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer proxy;
        proxy.Script(authority,
                     {ScriptedReply::Status(c.reply, "Content-Length: 0\r\n")});
        CliResult r = Run(nginx_.Url("/pic@.jpg"), dir_.File(c.name), trust,
                          {"--proxy", "127.0.0.1:" + std::to_string(proxy.port())});
        EXPECT_EQ(r.status, 8) << r.out << r.err;
        EXPECT_NE(r.out.find(c.account + ", left in the queue 0\n"), std::string::npos) << r.out;
        EXPECT_EQ(LogLines(r.err, {c.reason}).size(), 4u) << r.err;
        EXPECT_EQ(Lines(r.err).size(), 4u) << r.err;
        EXPECT_GE(proxy.RequestCount(authority), 4u);
    }
    EXPECT_EQ(LogLines(nginx_.AccessLog(), {"GET /pic"}).size(), 0u) << "no tunnel was opened";
}

TEST_F(HttpsRunTest, SeriesFromTheIpv6Loopback) {
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    nginx_.AlsoListenOnIpv6();
    std::string error;
    ASSERT_TRUE(nginx_.Start(error)) << error;
    // An IPv6 address needs brackets in a URL to set its colons apart from the port. UseTls is not
    // called, so this series runs over plain HTTP.
    CliResult r = Run(nginx_.UrlAt("[::1]", "/pic@.jpg"), dir_.File("v6"), {});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    ExpectSeriesStored(dir_.File("v6"));
}

TEST_F(HttpsRunTest, SchemesTheProgramDoesNotSpeakAreUsageErrors) {
    // nginx is not started here; the URL alone must lead to status 2.
    for (const char* url : {"ftp://127.0.0.1/p@.jpg", "file:///tmp/p@.jpg"}) {
        CliResult r = Run(url, dir_.File("none"), {});
        EXPECT_EQ(r.status, 2) << url << "\n" << r.err;
        EXPECT_NE(r.err.find("scheme"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace kvx::test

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

TEST_F(HttpsRunTest, CertificateForAnotherNameFailsEveryItemAndStoresNothing) {
    nginx_.UseTls(certificates_.WrongName().certificate, certificates_.WrongName().key);
    std::string error;
    ASSERT_TRUE(nginx_.Start(error)) << error;

    CliResult r = Run(nginx_.Url("/pic@.jpg"), dir_.File("out"),
                      {"SSL_CERT_FILE=" + certificates_.AuthorityFile()});
    // Failed items do not change the exit status: the run went through its series to the end.
    EXPECT_EQ(r.status, 0) << r.err;
    // Each item once, its reason on the terminal (the error log's lines) and in the log.
    EXPECT_EQ(LogLines(r.err, {"Certificate refused (name mismatch): 127.0.0.1"}).size(), 4u)
        << r.out << "\nstderr:\n" << r.err;
    EXPECT_EQ(FilesUnder(dir_.File("out")), std::vector<std::string>{"Error.log"});
    EXPECT_EQ(
        LogLines(ReadFileBytes(dir_.File("out/Error.log")), {"Certificate refused (name"}).size(),
        4u);
    // The certificate is refused during the handshake, before any HTTP request is sent, so nginx
    // has nothing to log.
    EXPECT_EQ(nginx_.AccessLog(), "");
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

/*
 * Runs check-request in-process and pins its output and exit status: 0 when the sample requests
 * pass, 1 when a warning is printed, 2 for a command line it refuses. Reports and warnings are
 * expected in the captured out text, while a refusal leaves that empty and explains itself in err.
 * The sample requests in the expected text show how presets, options and the stored proxy shape
 * what would be sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_test_util.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

TEST(CheckRequestCommand, MinimumPresetIsOkAndPrintsPlainLineFeeds) {
    CliResult r = RunCliWith({"check-request", "--preset", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compares the whole output, so a carriage return, a missing blank line or an extra field
    // fails the test.
    EXPECT_EQ(r.out,
              "Check results for entered HTTP configuration:\n\n"
              "Sample request for an HTML page:\n"
              "GET /path/to/page.html HTTP/1.0\nHost: www.example.com:8081\n"
              "Connection: close\n\n"
              "Sample request for a picture:\n"
              "GET /path/to/picture.jpg HTTP/1.0\nHost: www.example.org:8081\n"
              "Connection: close\n\n"
              "HTTP request seems OK.\n");
}

TEST(CheckRequestCommand, OptionsShapeTheSampleRequests) {
    // Preset 0 sends neither Host nor Connection, so the fields expected below come from the
    // options. With a proxy the request line carries the full address and the connection field is
    // named Proxy-Connection.
    CliResult r =
        RunCliWith({"check-request", "--preset", "0", "--http", "1.1", "--host", "--connection",
                    "keep-alive", "--user-agent", "kvx/1", "--cookie", "a=b", "--referer",
                    "http://ref/", "--auto-referer", "--proxy", "127.0.0.1:3128"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("GET http://www.example.com:8081/path/to/page.html HTTP/1.1\n"
                         "Referer: http://ref/\nUser-Agent: kvx/1\n"
                         "Host: www.example.com:8081\nProxy-Connection: keep-alive\n"
                         "Cookie: a=b\n\n"),
              std::string::npos)
        << r.out;
    // The picture request names the page as its referrer, while the page request above keeps the
    // one given by --referer.
    EXPECT_NE(r.out.find("Referer: http://www.example.com/path/to/page.html\n"), std::string::npos)
        << r.out;
}

TEST(CheckRequestCommand, MissingFieldsWarnWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        bool hostWarning, connectionWarning;
    };
    // With --no-host alone only Host is warned about, so the default settings must already send
    // Connection.
    for (const Case& c : {Case{{"--preset", "0"}, true, true}, Case{{"--no-host"}, true, false},
                          Case{{"--preset", "1", "--no-connection"}, false, true}}) {
        std::vector<std::string> args{"check-request"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = RunCliWith(args);
        SCOPED_TRACE(args.back());
        EXPECT_EQ(r.status, 1) << r.err;
        // Comparing with the flag checks both ways: an expected warning must appear and an
        // unexpected one must not.
        EXPECT_EQ(r.out.find("WARNING: \"Host:\"") != std::string::npos, c.hostWarning) << r.out;
        EXPECT_EQ(r.out.find("WARNING: \"Connection:\"") != std::string::npos, c.connectionWarning)
            << r.out;
        EXPECT_NE(r.out.find("obligatory by some servers.\n"), std::string::npos) << r.out;
    }
}

TEST(CheckRequestCommand, StoredProxyHoldsUnlessRefused) {
    ScopedConfigHome home;
    UserPreferences prefs;
    prefs.UseProxy = true;
    prefs.ProxyUrl = "127.0.0.1";
    prefs.ProxyPort = 8080;
    SettingsStore::SaveUserPreferences(prefs);

    CliResult stored = RunCliWith({"check-request"});
    EXPECT_NE(stored.out.find("GET http://www.example.com:8081/"), std::string::npos) << stored.out;
    CliResult direct = RunCliWith({"check-request", "--no-proxy"});
    EXPECT_NE(direct.out.find("GET /path/to/page.html HTTP/1.1\n"), std::string::npos)
        << direct.out;
}

TEST(CheckRequestCommand, UsageErrors) {
    for (std::vector<std::string> args : {
             // A proxy needs a host and a port from 1 to 65535. The 20-digit port exceeds even 64
             // bits, so an overflow must be refused, not wrapped into range. Opposite switches are
             // an error; the last one does not win.
             std::vector<std::string>{"--http", "2.0"},
             {"--preset", "x"},
             {"--proxy", "127.0.0.1"},
             {"--proxy", ":80"},
             {"--proxy", "h:0"},
             {"--proxy", "h:65536"},
             {"--proxy", "h:99999999999999999999"},
             {"--proxy", "h:80x"},
             {"--host", "--no-host"},
             {"--cookie", "a", "--no-cookie"},
         }) {
        args.insert(args.begin(), "check-request");
        CliResult r = RunCliWith(args);
        EXPECT_EQ(r.status, 2) << args[1] << " " << args.back() << "\nout: " << r.out;
        EXPECT_FALSE(r.err.empty());
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
}  // namespace kvx::test

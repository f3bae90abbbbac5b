/*
 * Checks what holds for the command line as a whole: version, help, and the status and message
 * when arguments are missing or unknown or output fails. All but one test run in-process.
 */
#include <gtest/gtest.h>

#include "cli/cli_test_util.h"

namespace kvx::test {
namespace {

TEST(CliBasics, VersionNamesProgramAndBuild) {
    for (const char* option : {"--version", "-V"}) {
        CliResult r = RunCliWith({option});
        EXPECT_EQ(r.status, 0);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(r.out.rfind("Korvexambler 1.9.2 build ", 0), 0u) << r.out;
    }
}

// Usage first, then one short line per subcommand.
TEST(CliBasics, HelpListsUsageAndOneLinePerSubcommand) {
    CliResult r = RunCliWith({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: korvexambler-cli", 0), 0u) << r.out;
    for (const char* line : {"  run                         Retrieve a picture series\n",
                             "  urls                        Print the next URLs of the counter "
                             "series\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
    for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(CliBasics, NoArgumentsGiveAShortHint) {
    CliResult r = RunCliWith({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Try 'korvexambler-cli --help'"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 2u) << r.err;
}

// A script must learn that its output was lost.
TEST(CliBasics, WriteErrorOnStandardOutputFails) {
    // Writes to /dev/full fail for lack of space. This needs a real child process, as RunCliWith
    // captures output in a string stream.
    CliResult r =
        RunProgram(KVX_CLI_PROGRAM, {"urls", "--url", "http://h/p@.jpg"}, {}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << r.err;
}

TEST(CliBasics, UnknownOptionIsUsageError) {
    CliResult r = RunCliWith({"--no-such-option"});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
    // The first line feed is also the last character, which means exactly one finished line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line on stderr";
}

}  // namespace
}  // namespace kvx::test

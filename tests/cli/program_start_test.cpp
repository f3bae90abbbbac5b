// What every command gets from the program's start: the trace file of the "tracefile" setting
// and the interface language of the Locale folder beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/cli_test_util.h"
#include "diag/trace_log.h"
#include "platform/settings_store.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

TEST(ProgramStart, TracefileSettingStartsTheTrace) {
    TempDir dir;
    const std::string trace = dir.File("trace.txt");
    ASSERT_TRUE(SettingsStore::WriteText("tracefile", trace));
    CliResult r = RunCliWith({"urls", "--url", "http://h/p@.jpg", "--count", "1"});
    SettingsStore::DeleteValue("tracefile");
    trace::SetTracePath("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadFileBytes(trace).find(" Application started.\n"), std::string::npos)
        << ReadFileBytes(trace);
}

// --trace FILE and --verbose trace one run; afterwards the setting's trace (none here) holds.
TEST(ProgramStart, TraceAndVerboseForOneRun) {
    TempDir dir;
    HttpTestServer server;
    server.Script("/p1.jpg", {ScriptedReply::Ok("one")});
    const std::string trace = dir.File("run-trace.txt");
    CliResult r =
        RunCliWith({"run", "--url", server.Url("/p@.jpg"), "--pictures", "--counter", "1", "--stop",
                    "2", "--no-proxy", "-o", dir.File("pictures"), "--trace", trace, "-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string record = " GetReplyType(HTTP/1.1 200 OK";
    EXPECT_NE(ReadFileBytes(trace).find(record), std::string::npos) << ReadFileBytes(trace);
    EXPECT_NE(r.err.find(record), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(record), std::string::npos) << "the trace goes to standard error";
    EXPECT_FALSE(trace::Enabled());
}

// The program is copied beside a Locale folder with a German file, as an installation has it.
TEST(ProgramStart, GermanLocaleSpeaksGerman) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("bin/Locale"));
    const std::string program = dir.File("bin/korvexambler-cli");
    std::filesystem::copy_file(KVX_CLI_PROGRAM, program);
    std::filesystem::copy_file(KVX_CLI_TEST_DATA "/de.lng", dir.File("bin/Locale/de.lng"));
    const std::vector<std::string> german{"LANG=de_DE.UTF-8", "LC_ALL", "LC_MESSAGES",
                                          "XDG_CONFIG_HOME=" + dir.File("config")};

    CliResult refused =
        RunProgram(program, {"run", "--url", "http://h/p@.jpg", "--mask", "*"}, german);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("Diese Maske"), std::string::npos) << refused.err;

    CliResult ended = RunProgram(program,
                                 {"run", "--url", "http://127.0.0.1:9/p@.jpg", "--pictures",
                                  "--counter", "1", "--stop", "1", "--target", dir.File("p")},
                                 german);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_NE(ended.out.find("Zählerstopwert erreicht!"), std::string::npos) << ended.out;

    CliResult english = RunProgram(program, {"run", "--url", "http://h/p@.jpg", "--mask", "*"},
                                   {"LANG=C", "LC_ALL", "LC_MESSAGES"});
    EXPECT_NE(english.err.find("This mask will block"), std::string::npos) << english.err;
}

}  // namespace
}  // namespace kvx::test

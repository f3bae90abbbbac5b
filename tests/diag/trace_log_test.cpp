/*
 * Tests the trace log by setting a path, writing through KVX_TRACE and reading the file back. The
 * path is shared state that outlasts a test, so the fixture clears it each time. One test calls
 * the masking of credentials directly, without a file.
 */
#include "diag/trace_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace kvx::test {
namespace {

class TraceLogTest : public ::testing::Test {
protected:
    // GoogleTest runs this before dir_ is destroyed, so tracing is off by the time the directory
    // goes.
    void TearDown() override { trace::SetTracePath(""); }
    TempDir dir_;
};

TEST_F(TraceLogTest, OffBuildsNothingAndCreatesNoFile) {
    trace::SetTracePath("");
    int evaluated = 0;
    // Counts its own calls, to show that the macro does not even evaluate the pieces of a message
    // while tracing is off.
    auto piece = [&] {
        ++evaluated;
        return "x";
    };
    KVX_TRACE("message " << piece());
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(TraceLogTest, RecordIsFileColonLineSpaceMessageLinefeed) {
    std::string path = dir_.File("trace.txt");
    trace::SetTracePath(path);
    // Must stay directly above the trace call: the record carries that call's line number, and
    // anything put between the two would break the comparison.
    int line = __LINE__ + 1;
    KVX_TRACE("Application started.");
    EXPECT_EQ(ReadFileBytes(path),
              "trace_log_test.cpp:" + std::to_string(line) + " Application started.\n");
}

TEST_F(TraceLogTest, PiecesChainAndTruthValuesAreDigits) {
    std::string path = dir_.File("trace.txt");
    trace::SetTracePath(path);
    KVX_TRACE("Should update auth struct? " << true << " " << false << " " << 42);
    std::string text = ReadFileBytes(path);
    EXPECT_NE(text.find(" Should update auth struct? 1 0 42\n"), std::string::npos) << text;
}

TEST_F(TraceLogTest, RequestKeepsItsLineEndsAndDeletedFileComesBack) {
    std::string path = dir_.File("trace.txt");
    trace::SetTracePath(path);
    KVX_TRACE("GET / HTTP/1.0\r\nHost: h\r\n\r\n");
    // The message ends with its own blank line, and the record's line feed follows it, hence the
    // third \n in a row.
    EXPECT_NE(ReadFileBytes(path).find("GET / HTTP/1.0\r\nHost: h\r\n\r\n\n"), std::string::npos);
    std::filesystem::remove(path);
    KVX_TRACE("again");
    EXPECT_NE(ReadFileBytes(path).find(" again\n"), std::string::npos);
}

TEST(TraceMask, CredentialsAndCookiesAreMasked) {
    // The scheme word stays readable and the rest of the line is masked. A cookie has no scheme,
    // so its whole value goes. Masking stops at the line end, and other headers pass unchanged.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Authorization: Basic dXNlcjpwdw==", "Authorization: Basic ********"},
        {"Proxy-Authorization: Digest username=\"u\", response=\"x\"",
         "Proxy-Authorization: Digest ********"},
        {"GET / HTTP/1.1\r\nAuthorization: Basic abc\r\nCookie: sid=123\r\n\r\n",
         "GET / HTTP/1.1\r\nAuthorization: Basic ********\r\nCookie: ********\r\n\r\n"},
        {"User-Agent: a\r\nReferer: http://h/\r\n", "User-Agent: a\r\nReferer: http://h/\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trace::MaskCredentials(c.in), c.out) << "input: " << c.in;
    }
}

TEST_F(TraceLogTest, PlantedLinkIsNotFollowed) {
    std::string victim = dir_.File("victim.txt");
    WriteFileBytes(victim, "mine");
    std::string path = dir_.File("trace.txt");
    // A link now stands where the trace file would be created; opening it in the usual way would
    // append to the victim.
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    trace::SetTracePath(path);
    KVX_TRACE("appended?");
    EXPECT_EQ(ReadFileBytes(victim), "mine");
}

}  // namespace
}  // namespace kvx::test

// A run killed with SIGKILL in the middle of a series, then run again with --continue: every
// picture ends up stored once and whole, and what the first run had stored is not fetched again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_test_util.h"
#include "model/project.h"
#include "model/project_file.h"
#include "support/http_test_server.h"
#include "support/retrieval_helpers.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

constexpr int kPictures = 300;

std::string Name(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "pic%d.jpg", n);
    return name;
}

std::string Body(int n) {
    std::string body(6000, static_cast<char>('a' + n % 26));
    return body + "picture " + std::to_string(n);
}

class ContinueRunTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(EndLeftoverRetrieval());
        NewProject();
    }
    size_t BodiesSent() const {
        size_t n = 0;
        for (int i = 1; i <= kPictures; ++i) n += server.BodiesSent("/gallery/" + Name(i));
        return n;
    }
    int CompleteOnDisk() const {
        int n = 0;
        for (int i = 1; i <= kPictures; ++i) n += ReadFileBytes(Folder() + Name(i)) == Body(i);
        return n;
    }
    std::string Listing() const {
        std::string all;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            all += e.path().string() + " " +
                   (e.is_regular_file() ? std::to_string(e.file_size()) : std::string("dir")) +
                   "\n";
        return all;
    }
    std::string Folder() const { return dir.File("pictures/gallery/"); }

    TempDir dir;
    HttpTestServer server;
};

TEST_F(ContinueRunTest, KilledRunContinuesWithoutDuplicatesOrLeftovers) {
    for (int i = 1; i <= kPictures; ++i) {
        ScriptedReply reply = ScriptedReply::Ranged(Body(i));
        reply.pieceSize = 1500;
        reply.pause = std::chrono::milliseconds(20);  // about 0.1 s a picture
        server.Script("/gallery/" + Name(i), {reply});
    }
    ProjectFileContents c;
    c.record.SiteUrl = server.Url("/gallery/pic@.jpg");
    c.record.SiteUrlIsPicture = true;
    c.record.Counter = 1;
    c.record.UseStopValue = true;
    c.record.StopValue = kPictures + 1;
    c.record.NumThreads = 5;
    c.record.RestoreDirectories = true;
    c.record.TargetFolder = dir.File("pictures");
    std::string bytes;
    ASSERT_TRUE(EncodeProjectFile(c, bytes));
    const std::string project = dir.File("series.kvx");
    WriteFileBytes(project, bytes);

    const std::string errPath = dir.File("err.txt");
    const pid_t child = SpawnProgram(KVX_CLI_PROGRAM, {"run", project, "--quiet"}, errPath);
    ASSERT_GT(child, 0);

    // Killed in the middle of the series, with transfers running.
    const bool someStored =
        WaitFor([&] { return CompleteOnDisk() >= 40; }, std::chrono::seconds(30));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(someStored) << "the run stored too little: " << ReadFileBytes(errPath)
                            << server.Requests().size() << " requests, "
                            << server.Requests().front() << Listing();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    const int completeAtKill = CompleteOnDisk();
    ASSERT_LT(completeAtKill, kPictures);
    const size_t bodiesBefore = BodiesSent();

    CliResult r = RunCliWith({"run", "--continue", project});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" already complete), pages read 0, dropped by your rules 0, failed 0, "
                         "left in the queue 0\n"),
              std::string::npos)
        << r.out;

    // Every picture once, whole, under its own name; no numbered copy, no partial file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.File("pictures"))) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 1; i <= kPictures; ++i) expected.push_back(Name(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(CompleteOnDisk(), kPictures);
    // What the first run had stored whole came back as "complete" without its bytes; only the
    // pictures it had not finished were sent again (the cut ones only from where they stopped).
    EXPECT_LE(BodiesSent() - bodiesBefore, static_cast<size_t>(kPictures - completeAtKill));
}

}  // namespace
}  // namespace kvx::test

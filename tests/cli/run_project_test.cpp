// The run command with a project file: the options over a loaded project, --save, and the
// project kept up to date by the run. Scripted jobs stand in for the retrieval job.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test_util.h"
#include "engine/dispatcher.h"
#include "engine/masks.h"
#include "engine/queue.h"
#include "project/project.h"
#include "project/project_file.h"
#include "support/retrieval_helpers.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

class RunProjectTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(EndLeftoverRetrieval());
        ::unsetenv("KVX_PASSWORD");
        NewProject();
    }

    // A project of the sandbox: a counter series up to a stop value, a queue and a mask.
    std::string WriteProject() {
        ProjectFileContents c;
        c.record.SiteUrl = "http://127.0.0.1:9/pic@.jpg";
        c.record.SiteUrlIsPicture = true;
        c.record.HexCounter = true;
        c.record.Counter = 0x10;
        c.record.UseStopValue = true;
        c.record.StopValue = 0x12;
        c.record.TargetFolder = dir.File("pictures");
        c.record.Referer = "http://127.0.0.1:9/";
        c.record.TotalPictures = 7;
        c.queue = {{"http://127.0.0.1:9/queued.jpg", "", ItemKind::Picture, 0}};
        c.masks = {"*.gif"};
        std::string bytes;
        EXPECT_TRUE(EncodeProjectFile(c, bytes));
        const std::string path = dir.File("p.kvx");
        WriteFileBytes(path, bytes);
        return path;
    }

    static ProjectFileContents Read(const std::string& path) {
        ProjectFileContents c;
        EXPECT_EQ(ReadProjectFile(path, c), ProjectReadResult::Ok) << path;
        return c;
    }

    TempDir dir;
};

TEST_F(RunProjectTest, SaveWritesTheLoadedProjectWithTheOptionsOverIt) {
    const std::string project = WriteProject();
    const std::string before = ReadFileBytes(project);
    const std::string out = dir.File("out.kvx");
    ::setenv("KVX_PASSWORD", "pw-from-env", 1);
    CliResult r = RunCliWith(
        {"run", project, "--threads", "2", "--counter", "1f", "--user", "anna", "--save", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(project), before) << "the loaded file is not touched";

    ProjectFileContents c = Read(out);
    EXPECT_EQ(c.record.SiteUrl, "http://127.0.0.1:9/pic@.jpg");
    EXPECT_TRUE(c.record.SiteUrlIsPicture) << "kept without --pictures";
    EXPECT_TRUE(c.record.HexCounter) << "kept without --hex";
    EXPECT_EQ(c.record.Counter, 0x1f) << "--counter read in the project's base";
    EXPECT_EQ(c.record.NumThreads, 2);
    EXPECT_EQ(c.record.TotalPictures, 7u);
    EXPECT_EQ(c.record.AuthLogin, "anna");
    EXPECT_EQ(c.record.AuthPassword, "pw-from-env");
    EXPECT_EQ(ReadFileBytes(out).find("pw-from-env"), std::string::npos);
    ASSERT_EQ(c.queue.size(), 1u);
    EXPECT_EQ(c.queue[0].url, "http://127.0.0.1:9/queued.jpg");
    EXPECT_EQ(c.masks, std::vector<std::string>{"*.gif"});
}

TEST_F(RunProjectTest, SaveOfAProjectBuiltFromOptions) {
    const std::string out = dir.File("new.kvx");
    CliResult r = RunCliWith({"run", "--url", "http://127.0.0.1:9/a@.jpg", "--pictures", "--mask",
                              "*.png", "--save", out});
    ASSERT_EQ(r.status, 0) << r.err;
    ProjectFileContents c = Read(out);
    EXPECT_EQ(c.record.SiteUrl, "http://127.0.0.1:9/a@.jpg");
    EXPECT_TRUE(c.record.SiteUrlIsPicture);
    EXPECT_EQ(c.masks, std::vector<std::string>{"*.png"});

    // A text that the reader would refuse is not written.
    r = RunCliWith({"run", "--url", "http://127.0.0.1:9/a@.jpg", "--referer",
                    "http://127.0.0.1:9/" + std::string(100, 'r'), "--save", dir.File("x.kvx")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Referer is too long"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.kvx")));

    r = RunCliWith(
        {"run", "--url", "http://127.0.0.1:9/a@.jpg", "--save", dir.File("missing/x.kvx")});
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("Could not open project file:\n" + dir.File("missing/x.kvx")),
              std::string::npos)
        << r.err;
}

TEST_F(RunProjectTest, RunKeepsTheProjectFileUpToDate) {
    const std::string project = WriteProject();
    SetRetrieverForTests(EndScriptedJob);
    CliResult r = RunCliWith({"run", project, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Reached the stopping value of the counter!"), std::string::npos);

    ProjectFileContents c = Read(project);
    EXPECT_EQ(c.record.Counter, 0x12) << "the counter moved on";
    EXPECT_TRUE(c.queue.empty()) << "the queued item was handed out";
    EXPECT_EQ(c.masks, std::vector<std::string>{"*.gif"});
    EXPECT_EQ(c.lastItem, 62);

    // Without a project file nothing is written anywhere.
    const auto entries = [&] {
        return std::distance(std::filesystem::directory_iterator(dir.path()),
                             std::filesystem::directory_iterator());
    };
    const auto count = entries();
    r = RunCliWith({"run", "--url", "http://127.0.0.1:9/x@.jpg", "--stop", "2", "--target",
                    dir.File("pictures"), "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(entries(), count);
}

TEST_F(RunProjectTest, ProjectThatCannotBeLoadedDoesNotRun) {
    const std::string project = dir.File("bad.kvx");
    WriteFileBytes(project, "Korvexambler Project File 1.0\r\n");
    bool ran = false;
    SetRetrieverForTests([&](int slot) {
        ran = true;
        EndScriptedJob(slot);
    });
    CliResult r = RunCliWith({"run", project, "--quiet"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Project file corrupt:\n" + project), std::string::npos) << r.err;
    EXPECT_FALSE(ran);
    EXPECT_EQ(ReadFileBytes(project), "Korvexambler Project File 1.0\r\n");
}

}  // namespace
}  // namespace kvx::test

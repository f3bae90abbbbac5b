// The run command with a project file: the options over a loaded project, --save, and the
// project kept up to date by the run, and a run killed in the middle. Scripted jobs stand in
// for the retrieval job except in the last one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_test_util.h"
#include "engine/dispatcher.h"
#include "model/masks.h"
#include "model/queue.h"
#include "model/project.h"
#include "model/project_file.h"
#include "support/http_test_server.h"
#include "support/retrieval_helpers.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

// RunCliWith runs the command inside the test process, which is how a scripted job can set a
// test's local variable, so one test's environment variable, loaded project or jobs could reach
// the next. Googletest builds a new fixture for each test, so each gets its own directory.
class RunProjectTest : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, and before dir is destroyed, so leftover retrieval is dealt
    // with while its folder still exists.
    void TearDown() override {
        EXPECT_TRUE(EndLeftoverRetrieval());
        ::unsetenv("KVX_PASSWORD");
        NewProject();
    }

    // A project of the sandbox: a counter series up to a stop value, a queue and a mask.
    std::string WriteProject() {
        // The values are picked to be recognised later: 7 pictures, one queued item and one mask
        // must survive a save, while a run has to use up the counter and the queue.
        ProjectFileContents c;
        c.record.SiteUrl = "http://127.0.0.1:9/pic@.jpg";
        c.record.SiteUrlIsPicture = true;
        c.record.HexCounter = true;
        // The stop value is where the counter comes to rest, so 0x10 with stop 0x12 leaves a short
        // series that ends with the counter at 0x12.
        c.record.Counter = 0x10;
        c.record.UseStopValue = true;
        c.record.StopValue = 0x12;
        c.record.TargetFolder = dir.File("pictures");
        c.record.Referer = "http://127.0.0.1:9/";
        c.record.TotalPictures = 7;
        c.queue = {{"http://127.0.0.1:9/queued.jpg", "", ItemKind::Picture, 0}};
        c.masks = {"*.gif"};
        std::string bytes;
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns a string. Read has the same limit, so both carry on after a
        // failure.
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
    // The user comes from an option and the password from the environment. The counter 1f is only
    // a number in base 16, so it also proves that the loaded HexCounter is applied before
    // --counter is parsed.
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
    // Read gives the password back in clear, yet the raw bytes must not contain it.
    EXPECT_EQ(ReadFileBytes(out).find("pw-from-env"), std::string::npos);
    // The queued item is still there, so --save wrote the project without handing out its work.
    ASSERT_EQ(c.queue.size(), 1u);
    EXPECT_EQ(c.queue[0].url, "http://127.0.0.1:9/queued.jpg");
    EXPECT_EQ(c.masks, std::vector<std::string>{"*.gif"});
}

// A project file that cannot be written is named with the system's reason.
TEST_F(RunProjectTest, SaveThatFailsSaysWhy) {
    // path is given to --save, and reason is the text expected after that path on stderr.
    struct Case {
        std::string path, reason;
    };
    // In the first case the folder is absent, so the reason names the folder and not the file. In
    // the second the target is itself an existing directory.
    const Case cases[] = {
        {dir.File("missing/new.kvx"), dir.File("missing") + ": No such file or directory"},
        {dir.path(), "Is a directory"},
    };
    for (const Case& c : cases) {
        CliResult r = RunCliWith({"run", "--url", "http://127.0.0.1:9/a@.jpg", "--save", c.path});
        EXPECT_EQ(r.status, 6) << c.path;
        EXPECT_NE(r.err.find("korvexambler-cli: " + c.path + ": " + c.reason + "\n"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(RunProjectTest, SaveOfAProjectBuiltFromOptions) {
    // No project file is named here, so the saved project comes from the options alone.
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
    // The address part is 19 characters, and 19 + 100 gives the 119 in the message. The refusal
    // has status 2, unlike the 6 of a failed write, and comes before the output file is created.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Referer is 119 bytes long; a project file holds at most 99"), std::string::npos) << r.err;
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
    // Has to be set before RunCliWith, or the run would use the real retrieval job.
    SetRetrieverForTests(EndScriptedJob);
    CliResult r = RunCliWith({"run", project, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "a quiet run that stored everything says nothing";
    EXPECT_EQ(r.err, "");

    ProjectFileContents c = Read(project);
    // Started at 0x10 with stop 0x12: the file that was loaded is rewritten with the new position,
    // so a later run would go on from there.
    EXPECT_EQ(c.record.Counter, 0x12) << "the counter moved on";
    EXPECT_TRUE(c.queue.empty()) << "the queued item was handed out";
    EXPECT_EQ(c.masks, std::vector<std::string>{"*.gif"});
    EXPECT_EQ(c.lastItem, 62);

    // Without a project file nothing is written anywhere.
    const auto entries = [&] {
        // directory_iterator does not descend, so only entries directly in dir are counted and a
        // file inside pictures would not change the number.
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
    // Only the heading line is present, with no project data after it.
    WriteFileBytes(project, "Korvexambler Project File 1.0\r\n");
    bool ran = false;
    // Still ends the job, so a run started by mistake can finish and reach the check on ran.
    SetRetrieverForTests([&](int slot) {
        ran = true;
        EndScriptedJob(slot);
    });
    CliResult r = RunCliWith({"run", project, "--quiet"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Project file corrupt:\n" + project), std::string::npos) << r.err;
    EXPECT_FALSE(ran);
    // A file that was refused must not be overwritten with an empty or partly read project.
    EXPECT_EQ(ReadFileBytes(project), "Korvexambler Project File 1.0\r\n");
}

// Kills a real run in the middle of a throttled series, then runs the project again: the file
// was never torn, and every picture ends up stored complete.
TEST_F(RunProjectTest, KilledRunLeavesAProjectThatFinishesTheSeries) {
    // The server lives in the test process, so it outlasts the killed child and serves the second
    // run too.
    HttpTestServer server;
    std::vector<std::string> bodies;
    for (int i = 1; i <= 4; ++i) {
        // Each body has its own fill letter and ending, so a cut or mixed file matches none of
        // them. With "picture 1" a body is 16009 bytes, sent as 17 pieces; 17 pauses of 40 ms make
        // 680 ms.
        std::string body(16000, static_cast<char>('a' + i));
        body += "picture " + std::to_string(i);
        ScriptedReply reply = ScriptedReply::Ok(body);
        reply.pieceSize = 1000;
        reply.pause = std::chrono::milliseconds(40);  // about 0.7 s a picture
        server.Script("/pic" + std::to_string(i) + ".jpg", {reply});
        bodies.push_back(body);
    }
    ProjectFileContents c;
    c.record.SiteUrl = server.Url("/pic@.jpg");
    c.record.SiteUrlIsPicture = true;
    c.record.Counter = 1;
    c.record.UseStopValue = true;
    c.record.StopValue = 5;
    // One thread keeps the pictures strictly one after another, which the timing of the kill
    // relies on.
    c.record.NumThreads = 1;
    c.record.TargetFolder = dir.File("pictures");
    c.record.Referer = server.Url("/");
    c.record.SendReferer = true;
    std::string bytes;
    ASSERT_TRUE(EncodeProjectFile(c, bytes));
    const std::string project = dir.File("series.kvx");
    WriteFileBytes(project, bytes);

    // A real process is needed, since SIGKILL sent to an in-process run would end the tests
    // themselves.
    const pid_t child = SpawnProgram(KVX_CLI_PROGRAM, {"run", project, "--quiet"});
    // Must come before the kill: kill with -1 would signal every process the user may signal, and
    // with 0 the test's own group.
    ASSERT_GT(child, 0);

    // Killed once the first picture is complete, in the middle of the second.
    const std::string first = dir.File("pictures/pic1.jpg");
    // Compares the whole content, because the file may already exist while it is still being
    // filled.
    bool firstDone = WaitFor([&] { return ReadFileBytes(first) == bodies[0]; });
    // 300 ms is less than half of the 680 ms a picture takes, so the second one is under way but
    // not complete.
    if (firstDone) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGKILL);
    // The child is killed and reaped whether or not the first picture arrived; the ASSERTs wait
    // until after that, so a failure leaves no process behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(firstDone) << "the run stored no picture";
    // A child that ended by itself would make the rest of the test prove nothing about
    // interruption.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    ProjectFileContents afterKill;
    ASSERT_EQ(ReadProjectFile(project, afterKill), ProjectReadResult::Ok);
    EXPECT_EQ(afterKill.lastItem, 62);

    // No scripted retriever is set, so this run fetches from the server, starting from the file
    // that the killed run left.
    CliResult r = RunCliWith({"run", project, "--quiet"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Contents are collected, not names, so a picture may be stored under any name and an extra
    // partial file does no harm.
    std::vector<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File("pictures"))) {
        stored.push_back(ReadFileBytes(entry.path().string()));
    }
    for (size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_NE(std::find(stored.begin(), stored.end(), bodies[i]), stored.end())
            << "picture " << i + 1 << " is not stored complete";
    }
    // Pictures 1 to 4 are scripted and the stop value is 5, so the counter rests on the first
    // number that is not fetched.
    EXPECT_EQ(Read(project).record.Counter, 5);
}

}  // namespace
}  // namespace kvx::test

// The run command with scripted jobs in place of the retrieval job: its exit statuses, Ctrl-C,
// what it prints and how the options reach the project and the preferences.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_app.h"
#include "cli/cli_test_util.h"
#include "engine/dispatcher.h"
#include "model/masks.h"
#include "engine/run_account.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "http/reply.h"
#include "platform/paths.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/http_test_server.h"
#include "support/peer_results.h"
#include "support/retrieval_helpers.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

using namespace std::chrono_literals;

// These tests call the run command inside the test process, usually through RunCliWith, and judge
// it by the exit status and the text on standard output and standard error. Most install a job
// with SetRetrieverForTests first, so the dispatcher hands real items to a scripted job that can
// fail, wait or look at the engine's global state. The last group installs none and lets the
// retrieval job talk to a loopback HttpTestServer, which acts as the site or as a proxy. The
// engine, the settings store and the environment are shared by the whole process, so whatever a
// test changes there has to be undone before the next one.
class RunCommandTest : public ::testing::Test {
protected:
    // A password left in the caller's environment would satisfy --user or --proxy-user, and the
    // UsageErrors cases that expect a refusal naming the variable would fail.
    void SetUp() override {
        ::unsetenv("KVX_PASSWORD");
        ::unsetenv("KVX_PROXY_PASSWORD");
    }
    // gtest calls this even when a test left early through a failed ASSERT, so the tests can set
    // the password variables without clearing them themselves.
    void TearDown() override {
        // A retrieval that outlives its test would go on using the engine's global state during
        // the next one, so it is ended here and a failure to end it counts against this test.
        EXPECT_TRUE(EndLeftoverRetrieval());
        ::unsetenv("KVX_PASSWORD");
        ::unsetenv("KVX_PROXY_PASSWORD");
    }

    // The site's URL and the sandbox's target folder, unless extra names another.
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        std::vector<std::string> args{"run", "--url", "http://127.0.0.1:9/page@.html"};
        // Only the long spelling is recognised. A test that passes -o through extra would end up
        // with two target folders on the command line.
        if (std::find(extra.begin(), extra.end(), "--target") == extra.end()) {
            args.insert(args.end(), {"--target", dir.File("pictures")});
        }
        // The extra words go last, so args.back() is the final word of the case; UsageErrors uses
        // it to label its failures.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // Runs on another thread so that the test can press Ctrl-C meanwhile.
    std::future<CliResult> RunAsync(std::vector<std::string> args) {
        // std::launch::async is needed because the default policy may put the call off until
        // get(), and the test would then wait for a run that never began. The words are captured
        // by copy since the parameter is gone once this function returns.
        return std::async(std::launch::async, [args] { return RunCliWith(args); });
    }

    // gtest builds a new fixture for each test, so each one gets its own folder, which stays until
    // after TearDown.
    TempDir dir;
};

// Stands for a job that failed in a way the engine counts. The counter goes up before the job
// ends, so the new count is already there when the dispatcher sees the slot finish.
void CountFailure(std::atomic<uint32_t>& counter, int slot) {
    counter.fetch_add(1);
    EndScriptedJob(slot);
}

TEST_F(RunCommandTest, ExitStatusTellsHowTheRetrievalEnded) {
    struct Case {
        const char* name;
        std::function<void(int)> job;
        std::vector<std::string> extra;
        int status;
        std::string message;
    };
    const std::vector<Case> cases{
        {"stop value",
         EndScriptedJob,
         {"--counter", "1", "--stop", "3"},
         0,
         "Reached the stopping value of the counter!"},
        {"disconnection",
         [](int slot) { CountFailure(SuccessiveFailures, slot); },
         {},
         3,
         "Disconnection detected!"},
        {"credentials",
         [](int slot) { CountFailure(AuthFailureCount, slot); },
         {},
         4,
         "You should supply your credentials to access the resources on this server.\n"
         "The server requires authentication (login and password)."},
        {"target folder",
         EndScriptedJob,
         {"--target", dir.File("missing/pictures")},
         5,
         "Can't create the folder to store retrieved files!\nkorvexambler-cli: " +
             dir.File("missing/pictures") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRetrieverForTests(c.job);
        CliResult r = RunCliWith(Args(c.extra));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(", left in the queue 0\n"), std::string::npos) << r.out;
        // A failed run's message is an error message.
        const std::string& where = c.status == 0 ? r.out : r.err;
        EXPECT_NE(where.find(c.message + "\n"), std::string::npos) << r.out << r.err;
    }
}

// Every case must be refused with status 2 and a message that tells the user which input was
// wrong. The expected texts are fragments, so the wording around them may change.
TEST_F(RunCommandTest, UsageErrors) {
    WriteFileBytes(dir.File("folder-not-file"), "");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"run", "--target", dir.File("p")}, "Fill in the URL slot"},
        {Args({"--threads", "6"}), "--threads"},
        {Args({"--proxy", "host"}), "expected HOST:PORT"},
        {Args({"--queue", dir.File("absent.txt")}), "cannot read \"" + dir.File("absent.txt") +
                                                       "\": No such file or directory"},
        {Args({"--user", "anna"}), "KVX_PASSWORD"},
        {Args({"--proxy-user", "anna"}), "KVX_PROXY_PASSWORD"},
        {{"run", "--url", "http://127.0.0.1:9/page.html"},
         "would be \"http://127.0.0.1:@/page.html\""},
        // The mask dialog's refusals, in its words.
        {Args({"--mask", "*"}), "This mask will block any URL from being queued for retrieval."},
        {Args({"--mask", "*.jpg", "--mask", "http://*"}), "--mask \"http://*\": This mask will"},
        {Args({"--mask", "img/*"}), "always start with \"http://\".\nThe mask you entered"},
        {Args({"--mask", ""}), "Please enter the mask."},
        {Args({"--mask", "http://h/" + std::string(1100, 'x')}), "at most 1023 characters"},
        // Numbers are read strictly, and the option is named.
        {Args({"--threads", "3x"}), "--threads: expected a whole number from 1 to 5, got \"3x\""},
        {Args({"--retries", "70000"}), "--retries: expected a whole number from 0 to 65535"},
        {Args({"--timeout", "-1"}), "--timeout: expected a whole number"},
        {Args({"--speed-limit", "1e3"}), "--speed-limit: expected a whole number"},
        {Args({"--counter", "12abc"}), "--counter: expected a whole number from 0 to 4294967295"},
        {Args({"--counter", " 5"}), "--counter: expected a whole number"},
        {Args({"--increment", "1.5"}), "--increment: expected a whole number from -2147483648"},
        {Args({"--stop", "99999999999"}), "--stop: expected a whole number"},
        {Args({"--hex", "--counter", "fg"}), "--counter: expected a hexadecimal number"},
        // URLs are checked before anything is looked up.
        {{"run", "--url", "pictures@"}, "--url \"pictures@\": it names no scheme"},
        {{"run", "--url", "ftp://h/p@.jpg"}, "the scheme \"ftp\" is not one the program speaks"},
        {{"run", "--url", "http://exa mple.com/p@.jpg"}, "holds characters a host name cannot"},
        {{"run", "--url", "http:///p@.jpg"}, "it names no host"},
        {{"run", "--url", "http://h:0/p@.jpg"}, "the port must be a number from 1 to 65535"},
        {{"run", "--url", "http://h:99999/p@.jpg"}, "the port must be a number from 1 to 65535"},
        {{"run", "--url", "http://h:/p@.jpg"}, "the port must be a number from 1 to 65535"},
    };
    // A case that is accepted by mistake then runs the scripted job instead of connecting to the
    // address in its URL.
    SetRetrieverForTests(EndScriptedJob);
    for (const Case& c : cases) {
        CliResult r = RunCliWith(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args.back() << ": " << r.err;
        // The status alone would not show a retrieval that was started and left behind; the next
        // case would then meet a manager that is still active.
        EXPECT_FALSE(RetrievalManagerActive());
    }
}

TEST_F(RunCommandTest, CtrlCOnceStopsQuietly) {
    SetRetrieverForTests(EndScriptedJob);
    // The five --hold options name every thread, as --threads accepts 1 to 5. No stop value is
    // given, so the interrupt is what has to end this run.
    auto run =
        RunAsync(Args({"--hold", "1", "--hold", "2", "--hold", "3", "--hold", "4", "--hold", "5"}));
    // An interrupt sent before the retrieval has begun would test something else, so the test
    // waits until the engine reports that it is retrieving.
    ASSERT_TRUE(WaitFor([] { return Retrieving.load(); }));
    cli::InterruptRun();
    // get() alone would wait without a limit; this way a run that ignores the interrupt is
    // reported after 15 seconds.
    ASSERT_EQ(run.wait_for(15s), std::future_status::ready);
    CliResult r = run.get();
    EXPECT_EQ(r.status, 1);
    // The abort message belongs to the second Ctrl-C, as the next test shows. After one press the
    // run still ends with status 1, but with no transfer cut off.
    EXPECT_EQ(r.out.find("Retrieval aborted"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("stopping: the running transfers finish; press Ctrl-C again to abort"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Transfers cut off: 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("to continue next time, run the same command with --continue, or "
                         "write these settings to a project first (--save FILE)"),
              std::string::npos)
        << r.err;
}

TEST_F(RunCommandTest, CtrlCTwiceAbortsTheTransfers) {
    // The job uses both counters by reference, so they are declared before the future. Locals are
    // destroyed in reverse order, and the future's destructor waits for the run, so the counters
    // outlive the jobs even when an ASSERT fails.
    std::atomic<int> started{0}, aborted{0};
    SetRetrieverForTests([&](int slot) {
        started.fetch_add(1);
        ConnectedJobUntilAborted(slot, aborted);
    });
    auto run = RunAsync(Args({"--threads", "2"}));
    // Both threads must be inside their jobs before the first press; a job that had not started
    // would make the two counts of 2 below fail.
    ASSERT_TRUE(WaitFor([&] { return started.load() == 2; }));
    cli::InterruptRun();
    // The second press waits until the first has become a stop request, so the test covers a stop
    // followed by an abort and not two presses at once.
    ASSERT_TRUE(WaitFor([] { return StopRequested.load(); }));
    cli::InterruptRun();
    ASSERT_EQ(run.wait_for(15s), std::future_status::ready);
    CliResult r = run.get();
    EXPECT_EQ(r.status, 1);
    // This count comes from the jobs, while the "Transfers cut off" line is the program's own; the
    // two have to agree.
    EXPECT_EQ(aborted.load(), 2);
    EXPECT_NE(r.out.find("Retrieval aborted by user.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Transfers cut off: 2\n"), std::string::npos) << r.out;
}

// On a terminal the status lines of the threads used, the last error-log entries, statistics,
// queue size and state are redrawn in place.
TEST_F(RunCommandTest, LiveViewRedrawsInPlace) {
    // The job keeps its slot for 1.5 seconds so that the view is redrawn while the status text and
    // the log entry are both there. If it ended at once, the run could be over before a redraw
    // showed them.
    SetRetrieverForTests([](int slot) {
        LogError(slot, "Scripted failure", {});
        ShowThreadStatus(slot, "Retrieving (50 of 100: 50.00%)", "/p.jpg");
        std::this_thread::sleep_for(1500ms);
        EndScriptedJob(slot);
    });
    std::vector<std::string> args = Args({"--threads", "1", "--counter", "1", "--stop", "2"});
    // argv holds pointers into the strings of args, so args must stay unchanged until RunCli
    // returns. RunCli is called directly here to hand it streams that count as a terminal.
    std::vector<const char*> argv{"korvexambler-cli"};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    std::istringstream in;
    std::ostringstream out, err;
    cli::CliStreams io{in, out, err, false, true};
    EXPECT_EQ(cli::RunCli(static_cast<int>(argv.size()), argv.data(), io), 0) << err.str();

    std::string text = out.str();
    // The sequence ESC[2K clears a line before it is written again, so a shorter text leaves no
    // remains of a longer one.
    EXPECT_NE(text.find("\x1b[2K1: Retrieving (50 of 100: 50.00%) /p.jpg\n"
                        "\x1b[2K! Thread 1 (HTML page, http://127.0.0.1:9/page1.html from "),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("2: "), std::string::npos) << "only the thread the run uses";
    EXPECT_NE(text.find("\x1b[2KWorking\n"), std::string::npos) << text;
    // ESC[5A moves the cursor up five lines: one thread status, one log entry, the statistics, the
    // queue size and the state. Another thread or log entry in this test would change the number.
    EXPECT_NE(text.find("\x1b[5A"), std::string::npos) << "redrawn over its five lines";
    EXPECT_NE(text.find("\x1b[2KIdle\n"), std::string::npos) << "the last view shows the end";
}

// Without a terminal the error log's entries stay in the log: standard error names each item
// that failed for good, once, however many attempts it made.
TEST_F(RunCommandTest, FailedItemsArePrintedOnceEach) {
    SetRetrieverForTests([](int slot) {
        LogError(slot, "Scripted failure", "(first attempt)");
        LogError(slot, "Scripted failure", "(last attempt)");
        AccountFailed(FailureClass::RetryLimit, "http://anna:secret@127.0.0.1:9/p.jpg",
                      LastFailure(slot));
        {
            GlobalLockGuard lock(GlobalLock());
            Slots[static_cast<size_t>(slot)].busy = false;
        }
        SlotSemaphore->Release(1, nullptr);
    });
    CliResult r = RunCliWith(Args({"--threads", "1", "--counter", "1", "--stop", "3"}));
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out.rfind("Pgs:", 0), 0u) << "the summary goes to standard output: " << r.out;
    EXPECT_EQ(r.err,
              "korvexambler-cli: failed http://anna:********@127.0.0.1:9/p.jpg (retry limit): Scripted "
              "failure (last attempt)\n"
              "korvexambler-cli: failed http://anna:********@127.0.0.1:9/p.jpg (retry limit): Scripted "
              "failure (last attempt)\n");
    EXPECT_NE(r.out.find("\nStored 0, pages read 0, dropped by your rules 0, failed 2 (retry "
                         "limit 2), left in the queue 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Error log: " + dir.File("pictures") + "/Error.log\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFileBytes(dir.File("pictures/Error.log")).find("secret"), std::string::npos);
}

TEST_F(RunCommandTest, OptionsReachTheProjectAndThisRunsPreferences) {
    // The addresses stand inside a sentence on purpose: --queue has to pick them out of ordinary
    // text.
    WriteFileBytes(dir.File("urls.txt"),
                   "see http://127.0.0.1:9/a.jpg and http://127.0.0.1:9/b.jpg\n");
    ::setenv("KVX_PASSWORD", "server secret", 1);
    ::setenv("KVX_PROXY_PASSWORD", "proxy secret", 1);
    // Project and preferences are copied from within the first job, while the run's own values are
    // in force. After the run the preferences of this run need no longer be there.
    Project seen;
    UserPreferences prefs;
    std::vector<std::string> urls;
    size_t masks = 0;
    SetRetrieverForTests([&](int slot) {
        {
            // The dispatcher works on the same globals from other threads, so they are read under
            // the global lock. The inner block releases it before EndScriptedJob is called.
            GlobalLockGuard lock(GlobalLock());
            // An empty list marks the first job, so the address must be added after this check;
            // otherwise the snapshot would never be taken.
            if (urls.empty()) {
                seen = CurrentProject;
                prefs = CurrentPreferences;
                masks = MasksCount();
            }
            urls.push_back(Slots[static_cast<size_t>(slot)].url);
        }
        EndScriptedJob(slot);
    });
    CliResult r = RunCliWith(Args({"--pictures",
                                   "--threads",
                                   "1",
                                   "--retries",
                                   "9",
                                   "--timeout",
                                   "7",
                                   "--referer",
                                   "http://r/",
                                   "--preset",
                                   "3",
                                   "--cookie",
                                   "a=b",
                                   "--flat",
                                   "--queue",
                                   dir.File("urls.txt"),
                                   "--mask",
                                   "*/a.jpg",
                                   "--mask",
                                   "*/b.jpg",
                                   "--only-matching",
                                   "--user",
                                   "anna",
                                   "--proxy",
                                   "127.0.0.1:3128",
                                   "--proxy-user",
                                   "bob",
                                   "--speed-limit",
                                   "5000",
                                   "--close-by-self",
                                   "--no-check-disconnect",
                                   "--counter",
                                   "4",
                                   "--stop",
                                   "5"}));
    EXPECT_EQ(r.status, 0) << r.err;
    // Queued addresses come before the series, and --counter 4 with --stop 5 adds exactly one
    // page. page4.html matches neither mask and is still retrieved despite --only-matching.
    EXPECT_EQ(urls,
              (std::vector<std::string>{"http://127.0.0.1:9/a.jpg", "http://127.0.0.1:9/b.jpg",
                                        "http://127.0.0.1:9/page4.html"}));
    EXPECT_TRUE(seen.SiteUrlIsPicture);
    EXPECT_EQ(seen.NumThreads, 1);
    EXPECT_EQ(seen.MaxRetries, 9);
    EXPECT_EQ(seen.TimeoutMinutes, 7);
    EXPECT_EQ(seen.Referer, "http://r/");
    // Giving a value also turns its switch on: --referer sets SendReferer, --cookie sets
    // SendCookie, --user sets UseServerAuth, and the proxy options set UseProxy and UseProxyAuth.
    EXPECT_TRUE(seen.SendReferer);
    EXPECT_EQ(seen.UserAgent.find("Opera"), 0u) << seen.UserAgent;
    EXPECT_TRUE(seen.SendCookie);
    EXPECT_EQ(seen.Cookie, "a=b");
    EXPECT_FALSE(seen.RestoreDirectories);
    EXPECT_TRUE(seen.OnlyMatchingMasks);
    EXPECT_EQ(masks, 2u);
    EXPECT_TRUE(seen.UseServerAuth);
    EXPECT_EQ(seen.AuthLogin, "anna");
    EXPECT_EQ(seen.AuthPassword, "server secret");
    EXPECT_TRUE(prefs.UseProxy);
    // HOST:PORT is split at the colon into the host text and a numeric port.
    EXPECT_EQ(prefs.ProxyUrl, "127.0.0.1");
    EXPECT_EQ(prefs.ProxyPort, 3128);
    EXPECT_TRUE(prefs.UseProxyAuth);
    EXPECT_EQ(prefs.ProxyLogin, "bob");
    EXPECT_EQ(prefs.ProxyPassword, "proxy secret");
    EXPECT_EQ(prefs.SpeedLimit, 5000);
    EXPECT_TRUE(prefs.CloseConnectionBySelf);
    EXPECT_FALSE(prefs.CheckDisconnect);
    // This run's preferences are not stored.
    EXPECT_FALSE(SettingsStore::FindText("ProxyUrl").has_value());
    // Both passwords contain the word "secret", so one search of each stream covers them both.
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
}

// A URL file alone is a run of its addresses; the ones that cannot be retrieved are skipped
// with a warning naming their line.
TEST_F(RunCommandTest, QueueWithoutUrlRetrievesJustTheQueue) {
    WriteFileBytes(dir.File("urls.txt"),
                   "http://127.0.0.1:9/a.jpg\n"
                   "http://127.0.0.1:99999/b.jpg\n"
                   "<a href=\"http://127.0.0.1:9/c.jpg\">c</a> http://a,b/d.jpg\n"
                   "https://[::1]:9/e.jpg\r\n" + std::string("http://127.0.0.1:9/") +
                       std::string(1100, 'f') + "\n");
    std::vector<std::string> urls;
    SetRetrieverForTests([&](int slot) {
        {
            GlobalLockGuard lock(GlobalLock());
            urls.push_back(Slots[static_cast<size_t>(slot)].url);
        }
        EndScriptedJob(slot);
    });
    CliResult r = RunCliWith(
        {"run", "-i", dir.File("urls.txt"), "--threads", "1", "-o", dir.File("pictures")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(urls,
              (std::vector<std::string>{"http://127.0.0.1:9/a.jpg", "http://127.0.0.1:9/c.jpg",
                                        "https://[::1]:9/e.jpg"}));
    EXPECT_NE(r.err.find(dir.File("urls.txt") + ":2: skipped \"http://127.0.0.1:99999/b.jpg\": the "
                                                "port must be"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(":3: skipped \"http://a,b/d.jpg\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(":4:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(":5: skipped \"http://127.0.0.1:9/fff"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("longer than 1023 bytes"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("stopping value"), std::string::npos) << r.out;

    WriteFileBytes(dir.File("none.txt"), "no addresses here\n");
    CliResult none = RunCliWith({"run", "--queue", dir.File("none.txt")});
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("the files hold no address"), std::string::npos) << none.err;
}

TEST_F(RunCommandTest, HelpNamesTheExitStatuses) {
    CliResult r = RunCliWith({"run", "--help"});
    EXPECT_EQ(r.status, 0);
    std::string flowed;  // the words without the line breaks of the wrapping
    for (const std::string& line : Lines(r.out)) {
        // Indentation is removed and the lines are joined with single blanks, so a phrase is found
        // even where the wrapping splits it. Empty lines give npos and are skipped, since substr
        // would throw on it.
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos) flowed += line.substr(first) + " ";
    }
    for (const char* piece :
         {"0 ended by itself", "1 stopped or aborted by the user", "3 disconnection detected",
          "4 the server kept refusing", "5 the target folder", "8 ended by itself, but some",
          "KVX_PASSWORD"}) {
        EXPECT_NE(flowed.find(piece), std::string::npos) << piece;
    }
    // Usage first, the options in their groups, every line within 80 columns.
    EXPECT_EQ(r.out.rfind("Usage: korvexambler-cli run", 0), 0u) << r.out;
    size_t last = 0;
    for (const char* group : {"Series:", "What to retrieve:", "Where to store:", "Requests:",
                              "Proxy and login:", "Output:"}) {
        // The newlines on both sides make the heading match only as a line of its own, not as
        // words inside a description.
        const size_t at = r.out.find(std::string("\n") + group + "\n");
        EXPECT_NE(at, std::string::npos) << group;
        // Each heading must stand after the one before it. A missing heading gives npos, the
        // largest value, so the headings after it fail this check too.
        EXPECT_GT(at, last) << group << " in its place";
        last = at;
    }
    for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 80u) << line;
}

// ---- With the retrieval job, against the loopback test server ----

TEST_F(RunCommandTest, RetrievesThePicturesOfAPage) {
    HttpTestServer server;
    server.Script("/page1.html",
                  {ScriptedReply::Ok("<img src=\"one.jpg\"> <img src=\"two.jpg\">", "text/html")});
    server.Script("/one.jpg", {ScriptedReply::Ok("first picture")});
    server.Script("/two.jpg", {ScriptedReply::Ok("second picture")});
    CliResult r = RunCliWith({"run", "--url", server.Url("/page@.html"), "--counter", "1", "--stop",
                              "2", "--flat", "--no-proxy", "--target", dir.File("pictures")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nStored 2, pages read 1, dropped by your rules 0, failed 0, left in "
                         "the queue 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFileBytes(dir.File("pictures/one.jpg")), "first picture");
    EXPECT_EQ(ReadFileBytes(dir.File("pictures/two.jpg")), "second picture");
}

// Stored preferences hold also where the settings folder cannot be written.
TEST_F(RunCommandTest, ReadOnlySettingsStoreGivesTheStoredProxy) {
    HttpTestServer proxy;
    // A client sends the full address to an HTTP proxy, so the script is keyed by it. Names under
    // .invalid never resolve, which means the picture can only have come through the proxy.
    proxy.Script("http://pictures.invalid/p1.jpg", {ScriptedReply::Ok("one")});
    ASSERT_TRUE(SettingsStore::WriteSwitch("UseProxy", true));
    ASSERT_TRUE(SettingsStore::WriteText("ProxyUrl", "127.0.0.1"));
    ASSERT_TRUE(SettingsStore::WriteNumber("ProxyPort", proxy.port()));
    CliResult r;
    {
        // The values are stored before this guard and deleted after its block, when the store can
        // be written again. Left in place, they would send later tests through a proxy that is
        // gone.
        ScopedReadOnlyStore readOnly(paths::ConfigDir());
        r = RunCliWith({"run", "--url", "http://pictures.invalid/p@.jpg", "--pictures", "--counter",
                        "1", "--stop", "2", "--target", dir.File("pictures")});
    }
    for (const char* name : {"UseProxy", "ProxyUrl", "ProxyPort"}) SettingsStore::DeleteValue(name);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFileBytes(dir.File("pictures/p1.jpg")), "one");
    EXPECT_EQ(proxy.RequestCount("http://pictures.invalid/p1.jpg"), 1u);
}

// With no proxy named by the options or the store, the environment's is used; a login for the
// site comes from the netrc file when the options name none.
TEST_F(RunCommandTest, EnvironmentProxyAndNetrcLogin) {
    HttpTestServer proxy;
    // The first request is answered with a challenge and the second with the picture, so the run
    // succeeds only if it repeats the request after the 401.
    proxy.Script("http://pictures.invalid/p1.jpg",
                 {ScriptedReply::Status("HTTP/1.1 401 Unauthorized",
                                        "WWW-Authenticate: Basic realm=\"r\"\r\n"
                                        "Content-Length: 0\r\n"),
                  ScriptedReply::Ok("one")});
    const std::string netrc = dir.File("netrc");
    WriteFileBytes(netrc, "machine pictures.invalid login anna password s3cret\n");
    ASSERT_EQ(::chmod(netrc.c_str(), 0600), 0);
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    CliResult r =
        RunCliWith({"run", "--url", "http://pictures.invalid/p@.jpg", "--pictures", "--counter",
                    "1", "--stop", "2", "--netrc-file", netrc, "-o", dir.File("pictures")});
    CliResult direct = RunCliWith(Args({"--no-proxy", "--counter", "1", "--stop", "1"}));
    ::unsetenv("http_proxy");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFileBytes(dir.File("pictures/p1.jpg")), "one");
    const std::vector<std::string> requests = proxy.Requests();
    // This is an ASSERT because the next check reads requests[1], which does not exist if the
    // login was never tried.
    ASSERT_EQ(requests.size(), 2u);
    // Basic authentication sends login and password joined by a colon in base64, so this value is
    // the encoded pair from the netrc file.
    EXPECT_NE(requests[1].find("Authorization: Basic YW5uYTpzM2NyZXQ=\r\n"), std::string::npos)
        << requests[1] << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(proxy.Requests().size(), 2u) << "--no-proxy keeps the environment's proxy out";
}

// What a script learns from the status and the summary of a real retrieval: 0 only when every
// item was stored or dropped by a rule the user set; every failure names its item once.
TEST_F(RunCommandTest, StatusAndAccountOfEveryEnding) {
    HttpTestServer server;
    const auto status = [](const std::string& line, const std::string& headers = {}) {
        return ScriptedReply::Status(line, headers + "Content-Length: 0\r\n");
    };
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        server.Script("/ok/p" + n + ".jpg", {ScriptedReply::Ok("picture " + n)});
        server.Script("/nf/p" + n + ".jpg", {status("HTTP/1.1 404 Not Found")});
        server.Script("/fb/p" + n + ".jpg", {status("HTTP/1.1 403 Forbidden")});
        server.Script("/err/p" + n + ".jpg", {status("HTTP/1.1 500 Internal Server Error")});
        server.Script("/file/p" + n + ".jpg",
                      {status("HTTP/1.1 302 Found", "Location: file:///etc/passwd\r\n")});
        server.Script("/data/p" + n + ".jpg",
                      {status("HTTP/1.1 302 Found", "Location: data:image/png;base64,AA\r\n")});
        server.Script("/loop/p" + n + ".jpg", {status("HTTP/1.1 307 Temporary Redirect",
                                                      "Location: /loop/q" + n + ".jpg\r\n")});
        server.Script("/loop/q" + n + ".jpg", {status("HTTP/1.1 308 Permanent Redirect",
                                                      "Location: /loop/p" + n + ".jpg\r\n")});
        server.Script("/self/p" + n + ".jpg", {status("HTTP/1.1 307 Temporary Redirect",
                                                      "Location: /self/p" + n + ".jpg\r\n")});
    }
    server.Script("/mixed/p1.jpg", {ScriptedReply::Ok("one")});
    server.Script("/page1.html",
                  {ScriptedReply::Ok("<img src=\"ok/p1.jpg\"> <img src=\"b.gif\">", "text/html")});
    // A target whose pictures and error log cannot be written, even by root: a file stands where
    // the mirrored folder goes, a folder where the log goes.
    std::filesystem::create_directories(dir.File("blocked/Error.log"));
    WriteFileBytes(dir.File("blocked/ok"), "x");
    const std::string series = "--pictures";
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> extra;
        int status;
        std::string account;
        std::string reason;  // of every failed item's line
        size_t failedLines;
        std::string target = "out";  // or "blocked"
    };
    const std::vector<Case> cases{
        {"all stored", "/ok/p@.jpg", {series}, 0,
         "Stored 3, pages read 0, dropped by your rules 0, failed 0, left in the queue 0", "", 0},
        {"masks drop a link", "/page@.html", {"--stop", "2", "--mask", "*.gif"}, 0,
         "Stored 1, pages read 1, dropped by your rules 1, failed 0, left in the queue 0", "", 0},
        {"only the matching pictures", "/page@.html",
         {"--stop", "2", "--mask", "*.jpg", "--only-matching"}, 0,
         "Stored 1, pages read 1, dropped by your rules 1, failed 0, left in the queue 0", "", 0},
        {"404 not retried", "/nf/p@.jpg", {series}, 8,
         "Stored 0, pages read 0, dropped by your rules 0, failed 3 (not found or forbidden 3), "
         "left in the queue 0",
         " (not found or forbidden): Server returned negative reply: HTTP/1.1 404 Not Found", 3},
        {"403 not retried", "/fb/p@.jpg", {series}, 8,
         "Stored 0, pages read 0, dropped by your rules 0, failed 3 (not found or forbidden 3), "
         "left in the queue 0",
         " (not found or forbidden): Server returned negative reply: HTTP/1.1 403 Forbidden", 3},
        {"one picture of three there", "/mixed/p@.jpg", {series}, 8,
         "Stored 1, pages read 0, dropped by your rules 0, failed 2 (not found or forbidden 2), "
         "left in the queue 0",
         " (not found or forbidden): Server returned negative reply: HTTP/1.1 404 Not Found", 2},
        {"server errors to the retry limit", "/err/p@.jpg", {series}, 8,
         "Stored 0, pages read 0, dropped by your rules 0, failed 3 (retry limit 3), left in the "
         "queue 0",
         " (retry limit): Server returned negative reply: HTTP/1.1 500 Internal Server Error", 3},
        {"redirect to file:", "/file/p@.jpg", {series}, 8,
         "Stored 0, pages read 0, dropped by your rules 0, failed 3 (redirect refused or looping "
         "3), left in the queue 0",
         " (redirect refused or looping): Unsupported URL scheme: file:///etc/passwd", 3},
        {"redirect to data:", "/data/p@.jpg", {series}, 8,
         "Stored 0, pages read 0, dropped by your rules 0, failed 3 (redirect refused or looping "
         "3), left in the queue 0",
         " (redirect refused or looping): Unsupported URL scheme: data:image/png;base64,AA", 3},
        {"307 and 308 in a circle", "/loop/p@.jpg", {series}, 8,
         "Stored 0, pages read 0, dropped by your rules 0, failed 3 (redirect refused or looping "
         "3), left in the queue 0",
         " (redirect refused or looping): Redirection not followed - it loops back to: /loop/p", 3},
        {"307 to itself", "/self/p@.jpg", {series}, 8,
         "Stored 0, pages read 0, dropped by your rules 0, failed 3 (redirect refused or looping "
         "3), left in the queue 0",
         " (redirect refused or looping): Redirection not followed - too many attempts: /self/p",
         3},
        {"unwritable target", "/ok/p@.jpg", {series}, 8,
         "Stored 0, pages read 0, dropped by your rules 0, failed 3 (storage 3), left in the queue "
         "0",
         " (storage): Couldn't create a file to store ", 3, "blocked"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target =
            c.target == "blocked" ? dir.File("blocked") : dir.File("out" + std::to_string(round++));
        std::vector<std::string> args{"run",       "--url", server.Url(c.url), "--counter", "1",
                                      "--retries", "2",     "--no-proxy",      "--target",  target};
        if (std::find(c.extra.begin(), c.extra.end(), "--stop") == c.extra.end()) {
            args.insert(args.end(), {"--stop", "4"});
        }
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        CliResult r = RunCliWith(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find("\n" + c.account + "\n"), std::string::npos) << r.out;
        const std::vector<std::string> failed = LogLines(r.err, {"korvexambler-cli: failed "});
        EXPECT_EQ(failed.size(), c.failedLines) << r.err;
        for (const std::string& line : failed) {
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        }
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
    }
}

// --quiet: nothing at all when every item was stored; otherwise each failed item and the account
// on standard error, and still nothing on standard output.
TEST_F(RunCommandTest, QuietIsQuiet) {
    HttpTestServer server;
    server.Script("/p1.jpg", {ScriptedReply::Ok("one")});
    server.Script("/p2.jpg", {ScriptedReply::Ok("two")});
    const std::vector<std::string> base{"run", "--url", server.Url("/p@.jpg"), "--pictures",
                                        "--counter", "1", "--no-proxy", "-q", "--target"};
    std::vector<std::string> ok = base;
    ok.insert(ok.end(), {dir.File("ok"), "--stop", "3"});
    CliResult r = RunCliWith(ok);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(dir.File("ok/p2.jpg")), "two");

    std::vector<std::string> missing = base;
    missing.insert(missing.end(), {dir.File("missing"), "--stop", "4"});
    r = RunCliWith(missing);
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvexambler-cli: failed " + server.Url("/p3.jpg") +
                         " (not found or forbidden): Server returned negative reply: HTTP/1.1 "
                         "404 Not Found\n"
                         "korvexambler-cli: Stored 2, pages read 0, dropped by your rules 0, "
                         "failed 1 (not found or forbidden 1), left in the queue 0\n");
}

TEST_F(RunCommandTest, RefusedCredentialsEndWithStatus4) {
    HttpTestServer server;
    server.ScriptDefault(ScriptedReply::Status("HTTP/1.1 401 Unauthorized",
                                               "WWW-Authenticate: Basic realm=\"demo\"\r\n"
                                               "Content-Length: 0\r\n"));
    ::setenv("KVX_PASSWORD", "wrong", 1);
    // The server refuses every request, with or without a login, and there is no stop value, so
    // only the count of refusals can end this run.
    CliResult r = RunCliWith({"run", "--url", server.Url("/p@.jpg"), "--pictures", "--threads", "1",
                              "--user", "anna", "--no-proxy", "--target", dir.File("pictures")});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("The server requires authentication"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kvx::test

// The dispatcher, the Start / Stop / Abort control and the timer, with scripted jobs in place of
// the retrieval job.
#include "engine/dispatcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "engine/abort_reason.h"
#include "model/queue.h"
#include "engine/retrieval_control.h"
#include "engine/thread_slot.h"
#include "http/connection.h"
#include "http/reply.h"
#include "model/counter_urls.h"
#include "model/project.h"
#include "model/project_file.h"
#include "platform/settings_store.h"
#include "support/http_test_server.h"
#include "support/retrieval_helpers.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

using namespace std::chrono_literals;
using test::ConnectedJobUntilAborted;
using test::EndScriptedJob;
using test::WaitFor;

// Answers HoldBox from one flag per slot. The flags are atomic because a test may change one while
// a retrieval is running.
class HoldingFrontEnd : public test::RecordingFrontEnd {
public:
    bool HoldBox(int slot) override { return holds[static_cast<size_t>(slot)].load(); }
    std::array<std::atomic<bool>, kSlotCount> holds{};
};

// What the scripted jobs saw, in launch order.
struct JobLog {
    // Jobs of several slots log at the same time, so both vectors change together under this
    // mutex. Tests read the vectors directly only after the manager has ended; before that they
    // use Count.
    std::mutex mutex;
    std::vector<std::string> urls;
    std::vector<int> slots;

    // Called from the job itself before EndScriptedJob, while the slot still holds the URL of this
    // job.
    void Add(int slot) {
        std::lock_guard guard(mutex);
        urls.push_back(Slots[static_cast<size_t>(slot)].url);
        slots.push_back(slot);
    }
    size_t Count() {
        std::lock_guard guard(mutex);
        return urls.size();
    }
};

// The dispatcher, the Start and Stop control and the timer work on global state, so this fixture
// puts project, preferences, abort reason and stop flag back to known values before each test. The
// temporary folder, dialogs and front end live as long as one test.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        NewProject();
        CurrentPreferences = UserPreferences{};
        CurrentProject.SiteUrl = "http://127.0.0.1:9/page@.html";
        CurrentProject.TargetFolder = dir.File("pictures");
        CurrentProject.Referer = "http://127.0.0.1:9/index.html";
        // Start saves a modified project; with a name it does not ask for one.
        CurrentProject.FileName = dir.File("test.kvx");
        ClearAbortReason();
        StopRequested = false;
        SetConnectionProbe(nullptr);
    }
    // The order matters: the retrieval has to end before its queue is emptied and its slots' flags
    // are reset, and a pending autosave has to finish before the temporary folder it writes to is
    // destroyed. EndLeftoverRetrieval covers a test that left early through a failed ASSERT.
    void TearDown() override {
        EXPECT_TRUE(test::EndLeftoverRetrieval()) << "a retrieval did not end";
        WaitForAutosave();
        SetConnectionProbe(nullptr);
        QueueClear();
        for (ThreadSlot& s : Slots) s.abortRequested = false;
    }

    // Starts through the control, as the button does, and waits for the manager to end.
    void RunToEnd() {
        // A failed ASSERT in this helper returns from the helper only, so the test body goes on
        // with its own checks. The time limit turns a hanging retrieval into a failure.
        ASSERT_EQ(StartRetrieval(), StartResult::Started);
        ASSERT_TRUE(JoinRetrievalManager(60s)) << "the retrieval did not end by itself";
    }

    // Picks the boxes by caption: the messages that end a retrieval carry the program's name,
    // while the boxes of a refused or completed start have captions of their own and are left out.
    std::vector<std::string> EndMessages() const {
        std::vector<std::string> texts;
        for (const auto& box : dialogs.boxes) {
            if (box.caption == "Korvexambler 1.9.2") texts.push_back(box.text);
        }
        return texts;
    }

    test::TempDir dir;
    test::ScriptedDialogs dialogs;
    HoldingFrontEnd frontEnd;
    JobLog log;
};

// The limit is n / 2 + 2n in integer arithmetic, with n first brought into 1 to 5. Three threads
// give 1 + 6 = 7; 0 counts as 1 and gives 2; 9 counts as 5 and gives 2 + 10 = 12.
TEST(DispatcherValues, LimitsAndGuards) {
    struct Case {
        int32_t threads;
        uint32_t limit;
    };
    for (Case c :
         {Case{1, 2}, Case{2, 5}, Case{3, 7}, Case{4, 10}, Case{5, 12}, Case{0, 2}, Case{9, 12}}) {
        EXPECT_EQ(DisconnectionLimit(c.threads), c.limit) << "threads " << c.threads;
    }
    // Minutes become milliseconds, 5 * 60000 = 300000. A product that does not fit is held at the
    // nearest end of the 32-bit range instead of overflowing.
    EXPECT_EQ(SlotTimeoutMs(5), 300000);
    EXPECT_EQ(SlotTimeoutMs(INT32_MAX), INT32_MAX);
    EXPECT_EQ(SlotTimeoutMs(INT32_MIN), INT32_MIN);
    EXPECT_EQ(AbortedRetryCount(5), 6);
    EXPECT_EQ(AbortedRetryCount(65534), 65535);
    EXPECT_EQ(AbortedRetryCount(65535), 65535) << "must not wrap to 0";
}

// The queue is emptied first, links a page queues meanwhile are retrieved too, then the counter
// runs to its stop value and the retrieval ends with the counter's message.
TEST_F(DispatcherTest, QueueFirstThenCounterUntilStopValue) {
    // One worker makes the launch order fixed, so the log can be compared entry by entry.
    CurrentProject.NumThreads = 1;
    CurrentProject.Counter = 1;
    CurrentProject.UseStopValue = true;
    CurrentProject.StopValue = 4;
    ASSERT_TRUE(QueueAdd("http://127.0.0.1:9/q1.jpg", "", ItemKind::Picture, 0));
    ASSERT_TRUE(QueueAdd("http://127.0.0.1:9/q2.html", "", ItemKind::HtmlPage, 0));
    SetRetrieverForTests([this](int slot) {
        log.Add(slot);
        // The link is queued before EndScriptedJob. After the job's end the manager could find the
        // queue empty and go on to the counter, and linked.jpg would no longer come before
        // page1.html.
        if (Slots[static_cast<size_t>(slot)].url.ends_with("q2.html")) {
            QueueAdd("linked.jpg", "http://127.0.0.1:9/q2.html", ItemKind::Picture, 0);
        }
        EndScriptedJob(slot);
    });

    RunToEnd();

    std::vector<std::string> expected{"http://127.0.0.1:9/q1.jpg",
                                      "http://127.0.0.1:9/q2.html",
                                      "linked.jpg",
                                      "http://127.0.0.1:9/page1.html",
                                      "http://127.0.0.1:9/page2.html",
                                      "http://127.0.0.1:9/page3.html"};
    EXPECT_EQ(log.urls, expected);
    // The stop value itself is not retrieved: pages 1, 2 and 3 are handed out and the counter is
    // left standing at 4.
    EXPECT_EQ(CurrentProject.Counter, 4);
    EXPECT_TRUE(CurrentProject.Modified);
    EXPECT_FALSE(Retrieving.load());
    EXPECT_FALSE(StopRequested.load());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Reached the stopping value of the counter!");
    EXPECT_EQ(dialogs.boxes[0].caption, "Korvexambler 1.9.2");
    EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Warning);
    EXPECT_EQ(frontEnd.Get().restores, 0);
    struct stat st {};
    EXPECT_EQ(::stat(CurrentProject.TargetFolder.c_str(), &st), 0) << "target folder created";
}

// Failures in a row beyond n / 2 + 2n stop the retrieval; the jobs already running may add a few
// more, never more than n - 1.
TEST_F(DispatcherTest, TooManyFailuresInARowStop) {
    struct Case {
        const char* name;
        // The global count that the scripted job raises in place of a real failure; the dispatcher
        // compares it with the limit.
        std::atomic<uint32_t>* counter;
        int32_t threads;
        std::string message;
    };
    const std::vector<Case> cases{
        {"connection failures", &SuccessiveFailures, 1, "Disconnection detected!"},
        {"connection failures", &SuccessiveFailures, 3, "Disconnection detected!"},
        {"connection failures", &SuccessiveFailures, 5, "Disconnection detected!"},
        {"credential refusals", &AuthFailureCount, 3, UiText(384)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(c.threads));
        // All cases run in one fixture, so the boxes of the case before have to go or EndMessages
        // would return them too.
        dialogs.boxes.clear();
        CurrentProject.NumThreads = c.threads;
        CurrentProject.Counter = 0;
        std::atomic<uint32_t> jobs{0};
        SetRetrieverForTests([&jobs, &c](int slot) {
            jobs.fetch_add(1);
            c.counter->fetch_add(1);
            EndScriptedJob(slot);
        });
        RunToEnd();
        uint32_t limit = DisconnectionLimit(c.threads);
        // With five threads the limit is 12, so 13 to 17 jobs may run. The test never resets the
        // failure counts itself, so the lower bound would also fail if a start kept the failures
        // of the case before.
        EXPECT_GE(jobs.load(), limit + 1);
        EXPECT_LE(jobs.load(), limit + static_cast<uint32_t>(c.threads));
        EXPECT_EQ(EndMessages(), std::vector<std::string>{c.message});
    }
}

// A hold is not the end of the work: with every slot held the manager can launch nothing, yet it
// has to stay and wait until a slot is released or the user stops it.
TEST_F(DispatcherTest, AllSlotsOnHoldNeverEndsUntilStopped) {
    CurrentProject.NumThreads = 3;
    for (auto& h : frontEnd.holds) h = true;
    SetRetrieverForTests([this](int slot) {
        log.Add(slot);
        EndScriptedJob(slot);
    });
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(WaitFor([] { return Retrieving.load(); }));
    // Leaves time in which a manager that mistook the holds for an empty queue would end, or a job
    // would be launched against them.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(RetrievalManagerActive());
    EXPECT_FALSE(StopRequested.load());
    EXPECT_EQ(log.Count(), 0u);

    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Stopping);
    ASSERT_TRUE(JoinRetrievalManager(10s));
    EXPECT_TRUE(EndMessages().empty()) << "a stop by the user ends silently";
    // No URL was taken from the counter while there was no slot to give it to, so a later start
    // would miss none.
    EXPECT_EQ(CurrentProject.Counter, 0);
}

TEST_F(DispatcherTest, HeldSlotsGetNoJobs) {
    CurrentProject.NumThreads = 3;
    CurrentProject.UseStopValue = true;
    CurrentProject.StopValue = 4;
    frontEnd.holds[0] = true;
    frontEnd.holds[2] = true;
    SetRetrieverForTests([this](int slot) {
        log.Add(slot);
        EndScriptedJob(slot);
    });
    RunToEnd();
    // The counter values 0 to 3 make four jobs, and the expected vector is four times slot 1, the
    // only one without a hold.
    EXPECT_EQ(log.slots, std::vector<int>(4, 1));
}

// Never more workers than n at a time, and all n are used.
TEST_F(DispatcherTest, SemaphoreBoundsConcurrentJobs) {
    CurrentProject.NumThreads = 3;
    CurrentProject.UseStopValue = true;
    CurrentProject.StopValue = 15;
    std::atomic<int> running{0}, peak{0};
    SetRetrieverForTests([&](int slot) {
        int now = running.fetch_add(1) + 1;
        // Raises peak to now without a lock. A failed exchange reloads seen with the current peak,
        // and the loop ends as soon as that is at least now, so a higher value from another job is
        // never overwritten.
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        // Keeps the jobs alive long enough to overlap; with instant jobs the peak might stay below
        // 3 although three slots are available.
        std::this_thread::sleep_for(30ms);
        // The count goes down before the slot is given up. The other way round, a new job could
        // start while this one was still counted, and the peak could read 4 with only three
        // workers.
        running.fetch_sub(1);
        EndScriptedJob(slot);
    });
    RunToEnd();
    EXPECT_EQ(peak.load(), 3);
}

TEST_F(DispatcherTest, FirstPressStopsSecondPressAborts) {
    CurrentProject.NumThreads = 3;
    std::atomic<int> started{0}, aborted{0};
    SetRetrieverForTests([&](int slot) {
        started.fetch_add(1);
        ConnectedJobUntilAborted(slot, aborted);
    });
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    // All three jobs have to be running before the first press, since none is handed out after it
    // and the counts below expect exactly three.
    ASSERT_TRUE(WaitFor([&] { return started.load() == 3; }));

    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Stopping);
    // Time for a stop that wrongly aborted the jobs, or a manager that did not wait for them, to
    // show itself.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(RetrievalManagerActive()) << "a stop lets the running jobs finish";
    EXPECT_EQ(aborted.load(), 0);

    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Aborting);
    ASSERT_TRUE(JoinRetrievalManager(10s));
    EXPECT_EQ(aborted.load(), 3);
    EXPECT_EQ(started.load(), 3) << "no job is handed out after the stop";
    EXPECT_EQ(EndMessages(), std::vector<std::string>{"Retrieval aborted by user."});
    // With the manager gone, a further press is neither a stop nor an abort.
    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::NotRunning);
}

TEST_F(DispatcherTest, SecondPressReachesAJobNotYetConnected) {
    CurrentProject.NumThreads = 1;
    std::atomic<bool> started{false}, gate{false};
    std::atomic<int> aborted{0};
    SetRetrieverForTests([&](int slot) {
        started = true;
        // Holds the job at a point where its slot has no connection yet, while both presses are
        // made.
        WaitFor([&] { return gate.load(); });
        ConnectedJobUntilAborted(slot, aborted);
    });
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));

    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Stopping);
    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Aborting);
    // Waits until the abort's watchdog pass is over before the gate opens. The pass has then met a
    // slot without a connection for certain, and the job can learn of the abort only from what was
    // left behind for it.
    JoinWatchdog();
    gate = true;
    ASSERT_TRUE(JoinRetrievalManager(10s));
    EXPECT_EQ(aborted.load(), 1);
}

TEST_F(DispatcherTest, EndMessageRestoresATrayWindowFirst) {
    CurrentPreferences.MinimizeToTray = true;
    CurrentProject.UseStopValue = true;
    // With the counter at 0 this allows a single job, after which the one end message needs the
    // one restore checked below.
    CurrentProject.StopValue = 1;
    SetRetrieverForTests(EndScriptedJob);
    RunToEnd();
    EXPECT_EQ(frontEnd.Get().restores, 1);
    EXPECT_EQ(EndMessages().size(), 1u);
}

TEST_F(DispatcherTest, UncreatableTargetFolderStartsNothing) {
    // The parent folder does not exist and only the last part of a path is created. RunToEnd still
    // sees Started, because the folder is made by the manager, which then ends with its message
    // before any job.
    CurrentProject.TargetFolder = dir.File("missing/pictures");
    SetRetrieverForTests([this](int slot) {
        log.Add(slot);
        EndScriptedJob(slot);
    });
    RunToEnd();
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(EndMessages(),
              std::vector<std::string>{"Can't create the folder to store retrieved files!"});
}

TEST_F(DispatcherTest, EnsureTargetFolder) {
    test::WriteFileBytes(dir.File("file"), "x");
    ASSERT_EQ(::mkdir(dir.File("existing").c_str(), 0755), 0);
    struct Case {
        std::string folder;
        bool ok;
    };
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    // One missing level is created, with or without a closing slash, but not two levels as in a/b.
    // A plain file of that name and an empty name fail as well.
    for (const Case& c : {Case{dir.File("existing"), true}, Case{dir.File("new"), true},
                          Case{dir.File("new2/"), true}, Case{dir.File("a/b"), false},
                          Case{dir.File("file"), false}, Case{"", false}}) {
        CurrentProject.TargetFolder = c.folder;
        EXPECT_EQ(EnsureTargetFolder(), c.ok) << "folder \"" << c.folder << "\"";
    }
    struct stat st {};
    EXPECT_EQ(::stat(dir.File("new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The working directory belongs to the whole process. If the check moved it, a relative target
    // folder would mean another place from then on.
    char after[PATH_MAX];
    ASSERT_NE(::getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

// A connection probe for the tests below; false stands for not connected.
bool Offline() { return false; }

TEST_F(DispatcherTest, ConnectionProbe) {
    EXPECT_TRUE(IsOnline()) << "no probe: assumed online";
    SetConnectionProbe(Offline);
    EXPECT_FALSE(IsOnline());
    // The refusal comes before a manager is started, so there is nothing to join afterwards.
    EXPECT_EQ(StartRetrieval(), StartResult::NotOnline);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Can't start retrieval - you're not connected to Internet!");
    EXPECT_EQ(dialogs.boxes[0].caption, "Connection to Internet not detected");
    EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Warning);
    EXPECT_FALSE(RetrievalManagerActive());

    // The probe still answers false here, so this shows that the preference overrides it.
    CurrentPreferences.DoNotTestConnection = true;
    EXPECT_TRUE(IsOnline());
}

TEST_F(DispatcherTest, StartRefusesAnEmptySiteUrl) {
    CurrentProject.SiteUrl.clear();
    EXPECT_EQ(StartRetrieval(), StartResult::NoSiteUrl);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Fill in the URL slot to start retrieval.");
    EXPECT_EQ(dialogs.boxes[0].caption, "No URL specified for retrieval.");
    EXPECT_FALSE(RetrievalManagerActive());
}

TEST_F(DispatcherTest, StartFillsTargetFolderAndReferer) {
    CurrentProject.TargetFolder.clear();
    CurrentProject.Referer.clear();
    CurrentProject.SendReferer = false;
    // With every slot on hold the manager stays alive without fetching anything, which lets the
    // second start below meet a running one.
    for (auto& h : frontEnd.holds) h = true;
    // Both expected values are worked out before the start, which fills in the two empty fields of
    // the project.
    std::string expectedFolder = MakeTargetFolderName();
    std::string expectedReferer = MakeDefaultReferer();
    ASSERT_FALSE(expectedFolder.empty());
    // The generated folder is relative: run it inside the sandbox.
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);

    StartResult result = StartRetrieval();
    EXPECT_EQ(result, StartResult::Started);
    EXPECT_EQ(CurrentProject.TargetFolder, expectedFolder);
    EXPECT_EQ(CurrentProject.Referer, expectedReferer);
    EXPECT_TRUE(CurrentProject.SendReferer);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes[0].caption, "No target folder specified.");
    EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Information);
    // The first manager is still waiting on the held slots, so this start has to be refused
    // without disturbing it.
    EXPECT_EQ(StartRetrieval(), StartResult::StillRunning) << "one manager at a time";
    ASSERT_TRUE(WaitFor([] { return Retrieving.load(); }));
    StopOrAbortRetrieval();
    EXPECT_TRUE(JoinRetrievalManager(10s));
    // Only after the manager has ended: it uses the relative folder from its own thread, and
    // changing back earlier could make it create the folder outside the sandbox.
    ASSERT_EQ(::chdir(before), 0);
}

// The watchdog's pass, slot by slot: inactivity beyond the minutes or an abort request end a
// transfer that has a connection; an abort also keeps the item from returning to the queue.
TEST_F(DispatcherTest, WatchdogPass) {
    CurrentProject.NumThreads = 5;
    // At the highest possible MaxRetries the count of an aborted item is held at 65535. One more
    // would wrap to 0 and make the item look new.
    CurrentProject.MaxRetries = 65535;
    struct Case {
        const char* name;
        uint32_t idleMs;
        bool abortRequested;
        bool connection;
        bool ended;
        uint16_t retryCount;
    };
    // One row per slot, for a pass with a limit of one minute: 120000 ms of silence is over it,
    // 59000 ms is not. The fourth row has both an abort request and a long silence, yet keeps its
    // timeout and retry count because it has no connection to end.
    const Case cases[kSlotCount] = {
        {"active", 0, false, true, false, 3},
        {"inactive", 120000, false, true, true, 3},
        {"abort", 0, true, true, true, 65535},
        {"abort without connection", 120000, true, false, false, 3},
        {"idle for under a minute", 60000 - 1000, false, true, false, 3},
    };
    uint32_t now = TickCount32();
    for (int i = 0; i < kSlotCount; ++i) {
        ThreadSlot& s = Slots[static_cast<size_t>(i)];
        s.busy = true;
        s.retryCount = 3;
        s.timeoutMs = 60000;
        // Unsigned arithmetic keeps this right even if the tick count wrapped a moment ago: the
        // later difference to now is idleMs again.
        s.lastActivity = now - cases[i].idleMs;
        s.abortRequested = cases[i].abortRequested;
        s.connection.reset();
        if (cases[i].connection) {
            // The socket is never opened; the pass only has to find it and set its timeout.
            s.connection = std::make_unique<CHTTPConnection>();
            s.connection->socket = std::make_unique<ConnectionSocket>();
        }
    }
    InactivityWatchdog(1);
    for (int i = 0; i < kSlotCount; ++i) {
        SCOPED_TRACE(cases[i].name);
        ThreadSlot& s = Slots[static_cast<size_t>(i)];
        // A timeout of -1 marks an ended transfer, in the slot and in its socket alike; a transfer
        // left alone keeps its value.
        EXPECT_EQ(s.timeoutMs == -1, cases[i].ended);
        if (s.connection) {
            EXPECT_EQ(s.connection->socket->timeoutMs.load() == -1, cases[i].ended);
        }
        EXPECT_EQ(s.retryCount, cases[i].retryCount);
        EXPECT_EQ(s.abortRequested.load(), cases[i].abortRequested) << "kept until relaunch";
    }

    // Zero minutes (the user's abort) ends every transfer, even one that just reported.
    for (ThreadSlot& s : Slots) {
        // Fresh activity and no abort request remove both reasons of the first pass, so only the
        // zero limit can end the transfers now.
        s.lastActivity = TickCount32();
        s.abortRequested = false;
        s.timeoutMs = 60000;
        if (s.connection) s.connection->socket->timeoutMs = 60000;
    }
    InactivityWatchdog(0);
    for (int i = 0; i < kSlotCount; ++i) {
        const ThreadSlot& s = Slots[static_cast<size_t>(i)];
        // A job not yet connected copies the slot's value into its socket once it connects.
        EXPECT_EQ(s.timeoutMs, -1) << cases[i].name;
        if (!s.connection) continue;
        EXPECT_EQ(s.connection->socket->timeoutMs.load(), -1) << cases[i].name;
    }
    // The slots are global. Left busy, they would look like running jobs to the next test.
    for (ThreadSlot& s : Slots) {
        s.busy = false;
        s.connection.reset();
    }
}

// The timer: seconds and statistics while retrieving, a watchdog every tenth tick, the autosave
// moment after AutosaveMinutes * 60 ticks or 30 ticks, whichever comes first; nothing while idle.
TEST_F(DispatcherTest, TimerTicks) {
    RetrievalTimerTick();
    EXPECT_EQ(CurrentProject.SessionSeconds, 0u) << "idle ticks count nothing";

    CurrentProject.NumThreads = 1;
    CurrentProject.AutosaveMinutes = 1;
    CurrentProject.TimeoutMinutes = 5;
    std::atomic<int> aborted{0};
    SetRetrieverForTests([&](int slot) { ConnectedJobUntilAborted(slot, aborted); });
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(WaitFor([] {
        // Another thread fills the slot, so it is read under the global lock. The test needs the
        // connection as well, since an abort request acts only on a connected transfer.
        GlobalLockGuard lock(GlobalLock());
        return Slots[0].busy && Slots[0].connection;
    }));
    // Starts the count of ten from a known point, as ticks before this one may already have been
    // counted.
    WatchdogTicks = 0;
    // Requested in advance, so that the first watchdog pass, whenever it comes, has a visible
    // effect.
    Slots[0].abortRequested = true;

    for (int i = 0; i < 9; ++i) RetrievalTimerTick();
    // Makes the following zero conclusive: a pass started too early would have finished by now.
    JoinWatchdog();
    EXPECT_EQ(aborted.load(), 0) << "no watchdog before the tenth tick";
    RetrievalTimerTick();
    EXPECT_TRUE(WaitFor([&] { return aborted.load() == 1; }, 5s)) << "the tenth tick's watchdog";
    // Ten ticks count as ten seconds; the idle tick at the beginning added nothing.
    EXPECT_EQ(CurrentProject.SessionSeconds, 10u);
    EXPECT_EQ(CurrentProject.TotalSeconds, 10u);
    EXPECT_FALSE(frontEnd.Get().statistics.empty());

    // These are ticks 11 to 29. One autosave minute would mean 60 ticks, so the limit of 30 comes
    // first, and the next tick sets the count back to 0.
    for (int i = 10; i < 29; ++i) RetrievalTimerTick();
    EXPECT_EQ(AutosaveTicks.load(), 29u);
    RetrievalTimerTick();
    EXPECT_EQ(AutosaveTicks.load(), 0u) << "a running project is saved at least every 30 ticks";
    WaitForAutosave();
    {
        // The retrieval is still running, so its project is changed under the global lock.
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.AutosaveMinutes = 0;
    }
    for (int i = 0; i < 40; ++i) RetrievalTimerTick();
    EXPECT_EQ(AutosaveTicks.load(), 40u) << "no autosave when it is switched off";

    // The next job waits for an abort as well.
    JoinWatchdog();
    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Stopping);
    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Aborting);
    EXPECT_TRUE(JoinRetrievalManager(10s));
}

// ---- End to end, with the retrieval job, over loopback ----

// A port on which nothing listens: connections to it are refused.
uint16_t ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays 0, so bind lets the system choose a free one, getsockname reads it back, and
    // the socket is closed without ever listening.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Answers every request with a small picture after a pause and counts how many requests it
// holds at the same time.
class ConcurrencyServer {
public:
    // The socket is listening and port is set before the constructor returns, so a client may
    // connect at once, even before the accept thread runs; the connection then waits in the
    // backlog.
    ConcurrencyServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        accept_ = std::thread([this] { AcceptLoop(); });
    }
    // The accept thread is joined first because it alone adds to connections_; after that the
    // vector no longer changes and can be walked without a lock. The listening socket is closed
    // last, since the accept loop polls it.
    ~ConcurrencyServer() {
        stop_ = true;
        accept_.join();
        for (std::thread& t : connections_) t.join();
        ::close(fd_);
    }

    uint16_t port = 0;
    // Requests being held now, the most held at once, and the replies sent so far.
    std::atomic<int> open{0}, peak{0}, served{0};

private:
    void AcceptLoop() {
        while (!stop_) {
            // The 50 ms limit lets the loop look at stop_ regularly; a blocking accept would keep
            // the destructor waiting for another client.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) connections_.emplace_back([this, c] { Serve(c); });
        }
    }
    void Serve(int c) {
        std::string request;
        char buffer[1024];
        // Together with stop_, the deadline keeps a client that never finishes its request head
        // from blocking the join in the destructor.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (request.find("\r\n\r\n") == std::string::npos && !stop_ &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        int now = open.fetch_add(1) + 1;
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        // Holds the request so that others sent at the same time overlap with it and show in the
        // peak.
        std::this_thread::sleep_for(100ms);
        // Counted out before the reply is sent. A client that has its answer may send the next
        // request at once, and this one would otherwise still be counted beside it.
        open.fetch_sub(1);
        // The length is that of the four-byte body. The connection is closed after one reply, so
        // each request has a connection and a thread of its own.
        std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 4\r\n\r\nJPEG";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        served.fetch_add(1);
        ::close(c);
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread accept_;
    std::vector<std::thread> connections_;
};

// The same fixture with the retrieval job itself and a loopback server. The server is a member, so
// it outlives TearDown, which ends any transfer still talking to it.
class RetrievalTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        // An empty function puts the retrieval job back in place of a scripted one that an earlier
        // test may have set.
        SetRetrieverForTests({});
        // Without restored directories the pictures land directly in the target folder, where the
        // tests look for them.
        CurrentProject.RestoreDirectories = false;
        CurrentPreferences.CheckDisconnect = true;
        // Proxy credentials are global too and must not carry over from another test.
        ProxyAuthState = AuthState{};
    }
    test::HttpTestServer server;
};

TEST_F(RetrievalTest, PagesAndTheirPicturesUntilTheStopValue) {
    CurrentProject.NumThreads = 2;
    CurrentProject.SiteUrl = server.Url("/page@.html");
    CurrentProject.Counter = 1;
    CurrentProject.UseStopValue = true;
    // Pages 1 and 2 are fetched and 3 is not. Each page links two pictures by relative name, which
    // gives the two pages and four pictures counted below.
    CurrentProject.StopValue = 3;
    for (int page = 1; page <= 2; ++page) {
        std::string n = std::to_string(page);
        server.Script(
            "/page" + n + ".html",
            {test::ScriptedReply::Ok("<img src=\"a" + n + ".jpg\"><img src=\"b" + n + ".jpg\">",
                                     "text/html")});
        for (const char* name : {"a", "b"}) {
            server.Script(std::string("/") + name + n + ".jpg",
                          {test::ScriptedReply::Ok(std::string("picture ") + name + n)});
        }
    }
    RunToEnd();
    EXPECT_EQ(EndMessages(),
              std::vector<std::string>{"Reached the stopping value of the counter!"});
    EXPECT_EQ(ReadStat(CurrentProject.SessionPages), 2u);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 4u);
    for (const char* name : {"a1.jpg", "b1.jpg", "a2.jpg", "b2.jpg"}) {
        // The first two characters of the name are the letter and page number that the scripted
        // body ends with: a1.jpg holds "picture a1".
        EXPECT_EQ(test::ReadFileBytes(CurrentProject.TargetFolder + "/" + name),
                  std::string("picture ") + std::string(name).substr(0, 2))
            << name;
    }
}

// Every hand-over of a short retrieval wakes its waiter: a job's end the manager, the last
// unit the drain, the manager's end the front end's wait, a page's links an idle slot. A wait
// that ran out its slice although what it waited for had come counts as a late wake-up; many
// short runs, of pictures and of pages whose links come while slots are idle, count none.
TEST_F(RetrievalTest, ShortRetrievalsWakeEveryWaiterInTime) {
    // A page's pictures take long enough one after the other that, were the manager not woken by
    // their arrival, its pause would run out while they wait for the idle slots.
    test::ScriptedReply slow = test::ScriptedReply::Ok("picture");
    slow.pieceSize = 40;
    slow.pause = 10ms;
    server.ScriptDefault(slow);
    std::string html;
    for (int i = 0; i < 15; ++i) html += "<img src=\"p" + std::to_string(i) + ".jpg\">";
    server.Script("/page0.html", {test::ScriptedReply::Ok(html, "text/html")});
    CurrentProject.NumThreads = 5;
    CurrentProject.UseStopValue = true;
    // The count is never reset here, so the test compares it with its value before the runs.
    const uint64_t before = LateWakeups();
    for (int run = 0; run < 12; ++run) {
        // Runs 3, 7 and 11 fetch page0.html alone, whose 15 links are pictures; the other nine
        // take p0.jpg to p14.jpg from the counter. Either way a run stores 15 pictures.
        const bool page = run % 4 == 3;
        SCOPED_TRACE(run);
        CurrentProject.SiteUrl = server.Url(page ? "/page@.html" : "/p@.jpg");
        CurrentProject.SiteUrlIsPicture = !page;
        CurrentProject.Counter = 0;
        CurrentProject.StopValue = page ? 1 : 15;
        // Each run stores the same names, so it gets a folder of its own and never meets the files
        // of the run before.
        CurrentProject.TargetFolder = dir.File("run" + std::to_string(run));
        // The session count goes on over the runs, so a run is judged by the difference.
        const uint32_t stored = ReadStat(CurrentProject.SessionPictures);
        ASSERT_EQ(StartRetrieval(), StartResult::Started);
        // As the command line waits: in slices that the manager's end cuts short.
        for (int slice = 0; slice < 1200 && !WaitForRetrievalManagerEnd(50ms); ++slice) {
        }
        // The slices above add up to at most 1200 * 50 ms, one minute; a manager still running
        // then has only this last wait before the test fails.
        ASSERT_TRUE(JoinRetrievalManager(10s));
        EXPECT_EQ(ReadStat(CurrentProject.SessionPictures) - stored, 15u);
        // The runs share one fixture, so what SetUp clears for a test is cleared here for the next
        // run.
        StopRequested = false;
        ClearAbortReason();
    }
    EXPECT_EQ(LateWakeups(), before);
}

// n = 3 and a host that refuses every connection: the eighth failure in a row stops the
// retrieval; the two jobs running beside it may fail as well.
TEST_F(RetrievalTest, RefusedConnectionsStopWithThreeThreads) {
    CurrentProject.NumThreads = 3;
    CurrentProject.SiteUrl = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/p@.jpg";
    CurrentProject.SiteUrlIsPicture = true;
    RunToEnd();
    EXPECT_EQ(EndMessages(), std::vector<std::string>{"Disconnection detected!"});
    EXPECT_GE(SuccessiveFailures.load(), 8u);
    EXPECT_LE(SuccessiveFailures.load(), 10u);
}

TEST_F(RetrievalTest, NeverMoreRequestsAtTheServerThanThreads) {
    ConcurrencyServer counting;
    CurrentProject.NumThreads = 3;
    CurrentProject.SiteUrl = "http://127.0.0.1:" + std::to_string(counting.port) + "/p@.jpg";
    CurrentProject.SiteUrlIsPicture = true;
    CurrentProject.UseStopValue = true;
    CurrentProject.StopValue = 12;
    RunToEnd();
    // The counter values 0 to 11 make twelve requests, none of them repeated. The peak of exactly
    // 3 shows both that the limit holds and that all the threads are used.
    EXPECT_EQ(counting.served.load(), 12);
    EXPECT_EQ(counting.peak.load(), 3);
}

// The abort button of a thread: the next watchdog pass ends its stalled transfer and the item
// does not come back, so the retrieval then ends by itself.
TEST_F(RetrievalTest, AbortButtonEndsATransferForGood) {
    CurrentProject.NumThreads = 1;
    CurrentProject.SiteUrl = server.Url("/stall@.jpg");
    CurrentProject.SiteUrlIsPicture = true;
    CurrentProject.Counter = 1;
    // Only stall1.jpg is handed out, so the end of the retrieval depends on that one transfer.
    CurrentProject.UseStopValue = true;
    CurrentProject.StopValue = 2;
    test::ScriptedReply stall;
    stall.neverAnswer = true;
    server.Script("/stall1.jpg", {stall});
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    // The request has reached the server, so the transfer is connected and waiting; an abort
    // before that point would find no connection to end.
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount("/stall1.jpg") == 1; }));

    Slots[0].abortRequested = true;
    // Runs a pass now instead of after ten timer ticks. The abort flag has to be set before it, or
    // the pass would leave the transfer alone.
    StartWatchdog(CurrentProject.TimeoutMinutes);
    ASSERT_TRUE(JoinRetrievalManager(10s));
    // A second request would mean that the item had gone back to the queue.
    EXPECT_EQ(server.RequestCount("/stall1.jpg"), 1u);
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_EQ(EndMessages(),
              std::vector<std::string>{"Reached the stopping value of the counter!"});
}

// A transfer that showed nothing for longer than TimeoutMinutes is ended by the watchdog and,
// unlike an aborted one, its item returns to the queue for another attempt.
TEST_F(RetrievalTest, WatchdogEndsAStalledTransfer) {
    CurrentProject.NumThreads = 1;
    CurrentProject.TimeoutMinutes = 1;
    CurrentProject.SiteUrl = server.Url("/stall@.jpg");
    CurrentProject.SiteUrlIsPicture = true;
    CurrentProject.Counter = 1;
    CurrentProject.UseStopValue = true;
    CurrentProject.StopValue = 2;
    test::ScriptedReply stall;
    stall.neverAnswer = true;
    // The first request is never answered and the second gets the picture, so a stored file proves
    // that the item was tried again.
    server.Script("/stall1.jpg", {stall, test::ScriptedReply::Ok("picture")});
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount("/stall1.jpg") == 1; }));

    {
        // As if the minute had passed without a status.
        GlobalLockGuard lock(GlobalLock());
        // 61000 ms is just beyond the one minute allowed. The field is a plain integer and the
        // job's thread is still alive, hence the atomic store.
        std::atomic_ref<uint32_t>(Slots[0].lastActivity).store(TickCount32() - 61000);
    }
    StartWatchdog(CurrentProject.TimeoutMinutes);
    ASSERT_TRUE(JoinRetrievalManager(10s));
    EXPECT_EQ(server.RequestCount("/stall1.jpg"), 2u);
    EXPECT_EQ(test::ReadFileBytes(CurrentProject.TargetFolder + "/stall1.jpg"), "picture");
}

TEST_F(RetrievalTest, SecondPressEndsStalledTransfersWithinSeconds) {
    CurrentProject.NumThreads = 2;
    CurrentProject.SiteUrl = server.Url("/stall@.jpg");
    CurrentProject.SiteUrlIsPicture = true;
    test::ScriptedReply stall;
    stall.neverAnswer = true;
    // Every path stalls and there is no stop value, so this retrieval can end only through the
    // abort.
    server.ScriptDefault(stall);
    ASSERT_EQ(StartRetrieval(), StartResult::Started);
    // Both transfers have to be waiting at the server before the first press; otherwise the final
    // count of two requests would depend on timing.
    ASSERT_TRUE(WaitFor([&] { return server.Requests().size() >= 2; }));

    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Stopping);
    auto pressed = std::chrono::steady_clock::now();
    EXPECT_EQ(StopOrAbortRetrieval(), StopResult::Aborting);
    ASSERT_TRUE(JoinRetrievalManager(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 5s);
    EXPECT_EQ(server.Requests().size(), 2u) << "nothing handed out after the stop";
    EXPECT_EQ(EndMessages(), std::vector<std::string>{"Retrieval aborted by user."});
}

}  // namespace
}  // namespace kvx

namespace kvx {
namespace {

// A slot's worker goes straight on with the slot's next job, except when a Stop or the slot's
// hold came while the job ran: then nothing more is handed out.
TEST_F(DispatcherTest, WorkerGoesOnWithTheNextJobOnlyWithoutStopOrHold) {
    enum class Press { None, Stop, Hold };
    for (Press press : {Press::None, Press::Stop, Press::Hold}) {
        SCOPED_TRACE(static_cast<int>(press));
        // A new server for each case starts the request counts at zero.
        test::HttpTestServer server;
        test::ScriptedReply slow = test::ScriptedReply::Ok("first");
        // Sent in small pieces with pauses, the first picture leaves time to press Stop or set the
        // hold while its job still runs.
        slow.pieceSize = 30;
        slow.pause = 60ms;
        server.Script("/1.jpg", {slow});
        server.Script("/2.jpg", {test::ScriptedReply::Ok("second")});
        server.Script("/3.jpg", {test::ScriptedReply::Ok("third")});
        CurrentProject.NumThreads = 1;
        CurrentProject.UseStopValue = true;
        CurrentProject.Counter = 0;
        // Counter and stop value are equal, so the counter yields no URL and the three queued
        // pictures are the only work.
        CurrentProject.StopValue = 0;
        CurrentPreferences.CheckDisconnect = false;
        frontEnd.holds[0] = false;
        for (const char* path : {"/1.jpg", "/2.jpg", "/3.jpg"}) {
            ASSERT_TRUE(QueueAdd(server.Url(path), "", ItemKind::Picture, 0));
        }
        ASSERT_TRUE(StartRetrievalManager());
        // From here on the worker is busy with the first job, which is when a stop or hold has to
        // arrive for this test.
        ASSERT_TRUE(WaitFor([&] { return server.RequestCount("/1.jpg") == 1; }));
        if (press == Press::Stop) StopRequested = true;
        if (press == Press::Hold) {
            frontEnd.holds[0] = true;
            // Makes the changed box take effect while the job is still running.
            ApplyHoldBoxes();
        }
        if (press == Press::Hold) {
            // Once the first job is done the worker has to give up the slot instead of taking
            // /2.jpg. The flag belongs to other threads and is read under the global lock.
            ASSERT_TRUE(WaitFor([] {
                GlobalLockGuard lock(GlobalLock());
                return !Slots[0].busy;
            }));
            std::this_thread::sleep_for(300ms);  // a pass or two of the manager
            // The held slot leaves two items queued and the manager waiting for them, so without a
            // stop the join below would run out.
            StopRequested = true;
        }
        ASSERT_TRUE(JoinRetrievalManager(30s));
        const size_t later = server.RequestCount("/2.jpg") + server.RequestCount("/3.jpg");
        EXPECT_EQ(later, press == Press::None ? 2u : 0u);
        // After a stop or hold two items are still queued. They name this case's server, which is
        // gone by the next one, and would be fetched ahead of its own.
        QueueClear();
        StopRequested = false;
        ClearAbortReason();
    }
}

}  // namespace
}  // namespace kvx

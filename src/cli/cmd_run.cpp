// run: one retrieval without a window, with the settings given on the command line: starting it,
// waiting for its end and its exit status. Ctrl-C works like the window's Start / Stop / Abort
// button: once stops handing out jobs, twice aborts the running transfers.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_app.h"
#include "cli/project_options.h"
#include "cli/run_live_view.h"
#include "cli/run_options.h"
#include "cli/run_project.h"
#include "cli/run_summary.h"
#include "diag/trace_log.h"
#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "engine/kept_connection.h"
#include "engine/run_account.h"
#include "engine/retrieval_control.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "model/project.h"
#include "platform/dialogs.h"
#include "platform/sync.h"

namespace kvx::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The loop's slice: how soon a Ctrl-C or the end of the retrieval is seen.
constexpr auto kPollSlice = 50ms;
constexpr auto kTick = 1000ms;
constexpr int kStatisticsEveryTicks = 10;
// The loop ends once the manager has run its last step, so collecting its thread is quick.
constexpr auto kManagerEndWait = 10s;

constexpr int kStringStopValue = 97;
constexpr int kStringNoFolder = 327;

std::atomic<int> g_interrupts{0};
std::mutex g_traceEchoMutex;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnInterrupt(int) { InterruptRun(); }

// Boxes of the Start sequence, shown on the command's own thread, go to stderr at once; the end
// message, which the manager shows from its thread once the retrieval has ended (possibly before
// StartRetrieval has even returned), is kept for the summary. Quiet leaves out the information
// boxes (such as the target folder that the start named).
class RunDialogs : public StderrDialogs {
public:
    RunDialogs(std::ostream& err, bool quiet) : StderrDialogs(err), quiet_(quiet) {}

    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override {
        if (std::this_thread::get_id() != owner_) {
            std::lock_guard guard(mutex_);
            endMessages_.push_back(text);
            return Dialogs::MessageBox(text, caption, icon, buttons);
        }
        if (quiet_ && icon == BoxIcon::Information) {
            return Dialogs::MessageBox(text, caption, icon, buttons);
        }
        return StderrDialogs::MessageBox(text, caption, icon, buttons);
    }
    std::vector<std::string> EndMessages() const {
        std::lock_guard guard(mutex_);
        return endMessages_;
    }

private:
    const bool quiet_;
    const std::thread::id owner_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::vector<std::string> endMessages_;
};

// Ctrl-C reaches the loop through g_interrupts while the object lives.
class InterruptHandler {
public:
    InterruptHandler() {
        g_interrupts = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        installed_ = ::sigaction(SIGINT, &action, &previous_) == 0;
    }
    ~InterruptHandler() {
        if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
    }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

int StatusOfRefusal(StartResult result) {
    return result == StartResult::NotOnline ? kExitDisconnected : kExitUsage;
}

// The jobs whose transfers an abort ends.
int BusySlots() {
    GlobalLockGuard lock(GlobalLock());
    int busy = 0;
    for (const ThreadSlot& s : Slots) busy += s.busy ? 1 : 0;
    return busy;
}

int UsedThreads() {
    GlobalLockGuard lock(GlobalLock());
    return EffectiveThreadCount(CurrentProject.NumThreads);
}

// Why the target folder could not be had: trying again gives the system's reason.
std::string FolderFailure() {
    std::string folder;
    {
        GlobalLockGuard lock(GlobalLock());
        folder = CurrentProject.TargetFolder;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
        return folder + ": " + std::strerror(EACCES);
    }
    if (::mkdir(folder.c_str(), 0755) == 0) {
        ::rmdir(folder.c_str());
        return folder;
    }
    return folder + ": " + std::strerror(errno);
}

// --keep-alive holds for this run only; the project keeps its own Connection field.
class KeepAliveForThisRun {
public:
    explicit KeepAliveForThisRun(bool on) : before_(KeepAliveForRun()) {
        if (on) SetKeepAliveForRun(true);
    }
    ~KeepAliveForThisRun() { SetKeepAliveForRun(before_); }
    KeepAliveForThisRun(const KeepAliveForThisRun&) = delete;
    KeepAliveForThisRun& operator=(const KeepAliveForThisRun&) = delete;

private:
    bool before_;
};

// --trace and --verbose for one run; the traces of the settings come back at its end.
class RunTrace {
public:
    RunTrace(const RunOptions& o, std::ostream& err) : changed_(o.traceFile || o.verbose) {
        if (o.traceFile) trace::SetTracePath(*o.traceFile);
        if (o.verbose) {
            trace::SetTraceEcho([&err](std::string_view record) {
                std::lock_guard guard(g_traceEchoMutex);
                err << record << std::flush;
            });
        }
    }
    ~RunTrace() {
        if (!changed_) return;
        trace::SetTraceEcho({});
        trace::InitFromSettings();
    }
    RunTrace(const RunTrace&) = delete;
    RunTrace& operator=(const RunTrace&) = delete;

private:
    bool changed_;
};

int RunRetrieval(const RunOptions& o, CliStreams& io) {
    RunTrace runTrace(o, io.err);
    RunDialogs dialogs(io.err, o.quiet);
    KeepAliveForThisRun keepAlive(o.keepAlive);
    if (!ApplyOptions(o, io)) return kExitUsage;
    SettleRunProject(o);
    if (o.save) return SaveRunProjectAs(o, io);

    std::array<bool, kSlotCount> holds{};
    for (int32_t h : o.holds) holds[static_cast<size_t>(h - 1)] = true;
    RunFrontEnd frontEnd(holds);
    frontEnd.ShowStatus(!o.quiet && io.outIsTerminal);
    InterruptHandler interrupts;
    ResetRunAccount();
    ClearErrorLogFailure();

    StartResult started = StartRetrieval();
    if (started != StartResult::Started) {
        if (started == StartResult::SubstituteInserted) {
            GlobalLockGuard lock(GlobalLock());
            io.err << "korvexambler-cli: nothing retrieved; the site URL with the substitute "
                      "character would be \""
                   << CurrentProject.SiteUrl << "\"\n";
        }
        return StatusOfRefusal(started);
    }

    // Error-log entries reach the front end as they are made, so none is missed however early
    // the first job fails, and none is lost when the log cannot be written.
    std::optional<LiveView> view;
    if (!o.quiet && io.outIsTerminal) view.emplace(io.out, frontEnd, UsedThreads());

    int handled = 0;
    int cutOff = 0;
    int ticks = 0;
    auto nextTick = Clock::now() + kTick;
    // The slice bounds how late a Ctrl-C is seen; the end of the retrieval ends the wait at once.
    while (!WaitForRetrievalManagerEnd(kPollSlice)) {
        // A Ctrl-C that arrives before the manager has set Retrieving waits for it.
        if (handled < g_interrupts.load() && Retrieving.load()) {
            const int busy = BusySlots();
            StopResult stop = StopOrAbortRetrieval();
            if (stop != StopResult::NotRunning) ++handled;
            if (stop == StopResult::Stopping) {
                io.err << "korvexambler-cli: stopping: the running transfers finish; press "
                          "Ctrl-C again to abort them\n";
                io.err.flush();
            } else if (stop == StopResult::Aborting) {
                cutOff = busy;
            }
        }
        // Under the live view they wait for its end, which would draw over them.
        if (!view) PrintFailedItems(frontEnd, io.err);
        auto now = Clock::now();
        if (now < nextTick) continue;
        // One tick per second of retrieval; a loop held up for longer does not catch up.
        nextTick = now - nextTick > kTick ? now + kTick : nextTick + kTick;
        RetrievalTimerTick();
        ++ticks;
        if (view) view->Draw();
        if (!view && !o.quiet && ticks % kStatisticsEveryTicks == 0) {
            io.out << StatisticsLine() << "\n";
        }
    }
    JoinRetrievalManager(kManagerEndWait);
    JoinWatchdog();
    const bool saved = SaveRunProjectAtEnd(o);
    if (!saved) ReportSaveFailure(*o.project, io.err);
    if (view) view->Draw();
    PrintFailedItems(frontEnd, io.err);

    RunEnd end;
    end.reason = AbortReason();
    end.interrupted = handled > 0;
    end.cutOff = cutOff;
    end.saved = saved;
    end.account = CurrentRunAccount();
    const int status = ExitStatusOf(end);
    PrintSummary(end, status, o.quiet, ErrorLogPath(), io.out, io.err);
    const int reason = end.reason;
    // The message of a retrieval that the engine had to end is an error message.
    const bool failed =
        status == kExitDisconnected || status == kExitCredentials || status == kExitNoFolder;
    std::ostream& endStream = failed ? io.err : io.out;
    // A run of the queue alone has an empty counter series, which is no news; quiet prints only
    // what went wrong.
    const bool quietEnd = (QueueOnly(o) && reason == kStringStopValue) || (o.quiet && !failed);
    for (const std::string& message : dialogs.EndMessages()) {
        if (!quietEnd) endStream << TerminalLines(message) << "\n";
    }
    if (reason == kStringNoFolder) io.err << "korvexambler-cli: " << FolderFailure() << "\n";
    const std::string logFailure = ErrorLogFailure();
    if (!logFailure.empty()) {
        io.err << "korvexambler-cli: the error log could not be written: " << logFailure << "\n";
    }
    if (handled > 0 && !o.project) {
        io.err << "korvexambler-cli: to continue next time, run the same command with "
                  "--continue, or write these settings to a project first (--save FILE) and "
                  "run that project\n";
    }
    io.out.flush();
    io.err.flush();
    return status;
}

constexpr const char* kRunDescription =
    "Run one retrieval with the settings given: the counter series of the site URL (or the "
    "pages it names), the queue files and the links found in the pages. The settings start "
    "from a new project (with the stored project defaults), or from PROJECT.kvx, and the "
    "stored preferences; the preferences are not written back. Ctrl-C once stops handing out "
    "jobs and lets the running ones finish; a second Ctrl-C aborts them.\n"
    "On a terminal a live view shows the threads, the last error-log entries, the statistics, "
    "the queue size and the state; otherwise the statistics are printed every ten seconds. "
    "Every item that fails for good is named once on standard error, with its URL, the class "
    "of the reason and the last failure logged for it; every attempt is in the error log. At "
    "the end: the statistics, the account of the items in one line, the error log's path and "
    "the message the retrieval ended with. The account reads \"Stored N, pages read N, dropped "
    "by your rules N, failed N (CLASS N, ...), left in the queue N\"; the classes are not found "
    "or forbidden, refused reply, certificate, redirect refused or looping, retry limit, "
    "storage, bad address and other. With --quiet a run that ends with status 0 prints "
    "nothing; otherwise the failures, the error messages and the account go to standard "
    "error.\n"
    "Passwords come from KVX_PASSWORD and KVX_PROXY_PASSWORD, or are asked for on a "
    "terminal. Boxes that the start shows are printed on stderr and take their first button.\n"
    "Exit status: 0 ended by itself and every item was stored, or dropped by a rule you set "
    "(masks, --only-matching, the minimum picture size, the picture and page type rules); 1 "
    "stopped or aborted by the user; 2 usage errors, or the retrieval could not start; 3 "
    "disconnection detected; 4 the server kept refusing the credentials; 5 the target folder "
    "cannot be created; 6 the project file could not be saved; 8 ended by itself, but some "
    "items failed or were left in the queue: a 404 or 403 (not retried when the project says "
    "so), another refused reply, a certificate that does not verify, a refused or looping "
    "redirect (https to http, to file: or data:, 307 or 308 in a circle), a proxy tunnel that "
    "fails, the retry limit, files that could not be written.\n"
    "With PROJECT.kvx the settings, queue and masks start from that project file and the "
    "options given apply over it; the project is autosaved every AutosaveMinutes while it "
    "runs and saved at the end (the options given, the counter, the queue and the totals). "
    "--save FILE writes the project, loaded or built from the options, to FILE without "
    "running it.";

}  // namespace

void InterruptRun() { g_interrupts.fetch_add(1, std::memory_order_relaxed); }

void AddRunCommand(CLI::App& app, CliContext& ctx) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* cmd = app.add_subcommand("run", "Retrieve a picture series");
    cmd->footer(kRunDescription);
    AddRunOptions(*cmd, *o);
    cmd->callback([o, &ctx] { ctx.action = [o, &io = ctx.io] { return RunRetrieval(*o, io); }; });
}

}  // namespace kvx::cli
// run: one retrieval without a window, with the settings given on the command line. Ctrl-C
// works like the window's Start / Stop / Abort button: once stops handing out jobs, twice aborts
// the running transfers.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli_app.h"
#include "cli/project_options.h"
#include "cli/run_summary.h"
#include "diag/trace_log.h"
#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "engine/display_text.h"
#include "engine/kept_connection.h"
#include "model/mask_check.h"
#include "model/masks.h"
#include "model/queue.h"
#include "engine/run_account.h"
#include "engine/retrieval_control.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "engine/url_list.h"
#include "http/connection.h"
#include "http/proxy_environment.h"
#include "http/request.h"
#include "http/url.h"
#include "http/url_check.h"
#include "platform/dialogs.h"
#include "platform/frontend.h"
#include "platform/netrc.h"
#include "platform/sync.h"
#include "model/counter_urls.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/project_file_limits.h"
#include "platform/settings_store.h"
#include "texts/ui_strings.h"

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
// Minutes whose milliseconds still fit a signed 32-bit time-out.
constexpr int32_t kMaxTimeoutMinutes = INT32_MAX / 60000;

constexpr int kStringStopValue = 97;
constexpr int kStringNoFolder = 327;
constexpr int kStringStopping = 100;
constexpr int kStringWorking = 101;
constexpr int kStringIdle = 102;

// Error-log lines that the live view keeps visible under the thread lines.
constexpr size_t kRecentErrorLines = 3;

std::atomic<int> g_interrupts{0};
std::mutex g_traceEchoMutex;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void OnInterrupt(int) { InterruptRun(); }

struct RunOptions {
    CounterOptions counter;
    bool pictures = false;
    std::optional<std::string> target;
    std::optional<int32_t> threads;
    std::optional<int32_t> retries;
    std::optional<int32_t> timeout;
    std::optional<std::string> referer;
    std::optional<int32_t> preset;
    std::optional<std::string> cookie;
    bool flat = false;
    std::vector<std::string> queueFiles;
    std::vector<std::string> masks;
    bool onlyMatching = false;
    std::optional<std::string> user;
    std::optional<std::string> proxy;
    bool noProxy = false;
    std::optional<std::string> proxyUser;
    std::optional<std::string> caFile;
    std::optional<int32_t> speedLimit;
    bool closeBySelf = false;
    bool keepAlive = false;
    bool continueFiles = false;
    bool keepCookies = false;
    std::optional<std::string> cookieJar;
    bool noCheckDisconnect = false;
    std::vector<int32_t> holds;
    bool quiet = false;
    bool verbose = false;
    std::optional<std::string> traceFile;
    std::optional<std::string> netrcFile;
    std::optional<std::string> project;  // PROJECT.kvx
    std::optional<std::string> save;     // --save FILE
};

// ---- The project file of a run ----

// The project the options apply over: PROJECT.kvx, or a new one. A file that cannot be loaded
// has shown its box on stderr.
bool OpenRunProject(const RunOptions& o) {
    NewProject();
    return !o.project || LoadProject(*o.project);
}

// --hex only switches hexadecimal on; a loaded hexadecimal project stays so.
CounterOptions CounterOptionsOver(const RunOptions& o) {
    CounterOptions counter = o.counter;
    if (o.project && !counter.hex) {
        GlobalLockGuard lock(GlobalLock());
        counter.hex = CurrentProject.HexCounter;
    }
    return counter;
}

// After the options: a project built from options alone has no file to be saved into.
void SettleRunProject(const RunOptions& o) {
    if (o.project) return;
    GlobalLockGuard lock(GlobalLock());
    CurrentProject.Modified = false;
}

// Why a project file cannot be written there, found without creating anything; empty when the
// folder looks writable (the box has said what the save found).
std::string WhyNotWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (::stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
    if (::access(folder.c_str(), W_OK) != 0) return folder + ": " + std::strerror(errno);
    return {};
}

void ReportSaveFailure(const std::string& path, std::ostream& err) {
    const std::string reason = WhyNotWritable(path);
    if (!reason.empty()) err << "korvexambler-cli: " << path << ": " << reason << "\n";
}

// --save FILE: writes the project without running it.
int SaveRunProjectAs(const RunOptions& o, CliStreams& io) {
    {
        GlobalLockGuard lock(GlobalLock());
        if (std::optional<TextTooLong> tooLong = RecordTextTooLong(CurrentProject)) {
            io.err << "korvexambler-cli: --save: " << TextTooLongReason(*tooLong) << "\n";
            return kExitUsage;
        }
        CurrentProject.FileName = *o.save;
        CurrentProject.Modified = true;
    }
    if (SaveProject(false)) return kExitOk;
    ReportSaveFailure(*o.save, io.err);
    return kExitSaveFailed;
}

// The end of a run with PROJECT.kvx: the counter, the queue and the totals go back into it.
bool SaveRunProjectAtEnd(const RunOptions& o) {
    WaitForAutosave();
    return !o.project || SaveProject(false);
}

// What the engine reports, kept for the view. Called on the engine's threads.
class RunFrontEnd : public FrontEnd {
public:
    explicit RunFrontEnd(const std::array<bool, kSlotCount>& holds) : holds_(holds) {
        InstallFrontEnd(this);
    }
    ~RunFrontEnd() override { InstallFrontEnd(nullptr); }
    RunFrontEnd(const RunFrontEnd&) = delete;
    RunFrontEnd& operator=(const RunFrontEnd&) = delete;

    // Only the live view shows the lines; set before the retrieval starts.
    bool ShowsThreadStatus() const override { return showsStatus_.load(); }
    void ShowStatus(bool on) { showsStatus_ = on; }
    void SetThreadStatus(int slot, const std::string& text) override {
        if (slot < 0 || slot >= kSlotCount) return;
        std::lock_guard guard(mutex_);
        status_[static_cast<size_t>(slot)] = text;
    }
    // Fixed before the retrieval starts, so any thread may read it.
    bool HoldBox(int slot) override {
        return slot >= 0 && slot < kSlotCount && holds_[static_cast<size_t>(slot)];
    }

    void ErrorLogged(const std::string& entry) override {
        std::lock_guard guard(mutex_);
        recent_.push_back(entry);
        if (recent_.size() > kRecentErrorLines) recent_.pop_front();
    }
    void ItemFailed(const std::string& line) override {
        std::lock_guard guard(mutex_);
        unprinted_.push_back(line);
    }

    std::array<std::string, kSlotCount> Status() const {
        std::lock_guard guard(mutex_);
        return status_;
    }
    // The failed items since the last call, in the order they failed.
    std::vector<std::string> TakeUnprinted() {
        std::lock_guard guard(mutex_);
        return std::exchange(unprinted_, {});
    }
    std::deque<std::string> RecentErrors() const {
        std::lock_guard guard(mutex_);
        return recent_;
    }

private:
    const std::array<bool, kSlotCount> holds_;
    std::atomic<bool> showsStatus_{false};
    mutable std::mutex mutex_;
    std::array<std::string, kSlotCount> status_;
    std::vector<std::string> unprinted_;
    std::deque<std::string> recent_;
};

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

// The environment's value, or a line read without echo from a terminal.
std::optional<std::string> ObtainPassword(const char* variable, const std::string& prompt,
                                          CliStreams& io) {
    if (const char* value = std::getenv(variable)) return std::string(value);
    if (!io.inIsTerminal) return std::nullopt;
    return ReadHiddenLine(io, prompt);
}

// Empty when path is a file that can be read, else the system's reason.
std::string UnreadableReason(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? std::string() : std::string("not a file");
}

bool Readable(const std::string& path) { return UnreadableReason(path).empty(); }

// Cut to width columns, counting UTF-8 sequences as one column each.
std::string FitWidth(const std::string& text, size_t width) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation && ++columns > width) return text.substr(0, i);
    }
    return text;
}

size_t TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1;
    return 79;
}

const std::string& StateText() {
    if (!Retrieving.load()) return UiText(kStringIdle);
    return UiText(StopRequested.load() ? kStringStopping : kStringWorking);
}

// The live view on a terminal: the thread status lines, statistics, queue size and state,
// redrawn in place.
class LiveView {
public:
    LiveView(std::ostream& out, const RunFrontEnd& fe, int threads)
        : out_(out), fe_(fe), width_(TerminalWidth()), threads_(threads) {}

    void Draw() {
        std::vector<std::string> lines;
        auto status = fe_.Status();
        for (int i = 0; i < threads_; ++i) {
            lines.push_back(std::to_string(i + 1) + ": " +
                            TerminalLines(status[static_cast<size_t>(i)]));
        }
        for (const std::string& entry : fe_.RecentErrors()) lines.push_back("! " + entry);
        lines.push_back(StatisticsLine());
        lines.push_back(QueueSizeLine());
        lines.push_back(StateText());
        if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "A";
        for (const std::string& line : lines) out_ << "\x1b[2K" << FitWidth(line, width_) << "\n";
        out_.flush();
        drawn_ = lines.size();
    }

private:
    std::ostream& out_;
    const RunFrontEnd& fe_;
    size_t width_;
    int threads_;
    size_t drawn_ = 0;
};

// The mask dialog's checks, with its message; a mask longer than the list keeps is refused rather
// than cut, which would change what it matches.
bool CheckMaskOption(const std::string& mask, std::ostream& err) {
    if (mask.size() > kMaxMaskLength) {
        err << "korvexambler-cli: --mask: a mask holds at most " << kMaxMaskLength
            << " characters\n";
        return false;
    }
    if (int refusal = CheckMask(mask)) {
        err << "korvexambler-cli: --mask \"" << mask << "\": " << TerminalLines(UiText(refusal))
            << "\n";
        return false;
    }
    return true;
}

// The site URL with its counter positions filled, as the URL model will see it.
std::optional<std::string> SiteUrlProblem(const CounterOptions& counter) {
    std::string url = *counter.url;
    const char substitute = counter.substitute ? counter.substitute->front() : '@';
    for (char& c : url) {
        if (c == substitute) c = '0';
    }
    return UrlProblem(url);
}

// Addresses of a URL file that cannot be retrieved are skipped with a warning naming the line.
void LoadQueueFile(const std::string& file, std::string& firstQueued, std::ostream& err) {
    LoadUrlsFromFile(file, [&](const ListedUrl& listed) {
        std::optional<std::string> problem =
            listed.tooLong ? std::optional<std::string>("it is longer than " +
                                                        std::to_string(kMaxQueueUrlBytes) +
                                                        " bytes")
                           : UrlProblem(listed.url);
        if (!problem) {
            if (firstQueued.empty()) firstQueued = listed.url;
            return true;
        }
        err << "korvexambler-cli: warning: " << DisplayText(file) << ":" << listed.line
            << ": skipped \"" << DisplayText(listed.url) << "\": " << *problem << "\n";
        return false;
    });
}

bool QueueOnly(const RunOptions& o) {
    return !o.project && (!o.counter.url || o.counter.url->empty()) && !o.queueFiles.empty();
}

// A run of the queue alone: the counter series is empty (its stop value is its start), and the
// site URL, which names the default target folder and Referer, is the first queued address.
void RetrieveJustTheQueue(const std::string& firstQueued) {
    GlobalLockGuard lock(GlobalLock());
    Project& p = CurrentProject;
    const size_t hostStart = firstQueued.find("://") + 3;
    const size_t slash = firstQueued.rfind('/');
    const std::string folder =
        slash >= hostStart ? firstQueued.substr(0, slash + 1) : firstQueued + "/";
    p.SiteUrl = folder + std::string(1, p.SubstituteChar);
    p.UseStopValue = true;
    p.StopValue = p.Counter;
}

// The environment's proxy when neither the options nor the stored preferences name one.
void ApplyEnvironmentProxy(UserPreferences& prefs, const std::string& siteUrl, std::ostream& err) {
    std::string warning;
    std::optional<EnvironmentProxy> env = ProxyFromEnvironment(
        siteUrl, [](const char* name) { return std::getenv(name); }, &warning);
    if (!warning.empty()) err << "korvexambler-cli: warning: " << DisplayText(warning) << "\n";
    if (!env) return;
    prefs.UseProxy = true;
    prefs.ProxyUrl = env->host;
    prefs.ProxyPort = env->port;
    if (!env->login.empty()) {
        prefs.UseProxyAuth = true;
        prefs.ProxyLogin = env->login;
        prefs.ProxyPassword = env->password;
    }
}

// A login for the site's host from the netrc file, unless the project has its own.
void ApplyNetrcLogin(const RunOptions& o, std::ostream& err) {
    std::string host;
    {
        GlobalLockGuard lock(GlobalLock());
        if (CurrentProject.UseServerAuth) return;
    }
    // The counter's substitute character would read as the end of a login ("user@host").
    if (!GetUrlHost(PlainSiteUrl(), host, "") || host.empty()) return;
    const std::string path = o.netrcFile ? *o.netrcFile : DefaultNetrcPath();
    if (path.empty()) return;
    std::string warning;
    std::optional<NetrcLogin> login = NetrcLoginFor(path, host, o.netrcFile.has_value(), &warning);
    if (!warning.empty()) err << "korvexambler-cli: warning: " << DisplayText(warning) << "\n";
    if (!login || login->login.empty()) return;
    GlobalLockGuard lock(GlobalLock());
    CurrentProject.UseServerAuth = true;
    CurrentProject.AuthLogin = login->login;
    CurrentProject.AuthPassword = login->password;
}

// Applies the options to a new project and to this run's preferences. False (after a message)
// for an option that cannot be honoured.
bool ApplyOptions(const RunOptions& o, CliStreams& io) {
    if (o.counter.url && !o.counter.url->empty()) {
        if (std::optional<std::string> problem = SiteUrlProblem(o.counter)) {
            io.err << "korvexambler-cli: --url \"" << DisplayText(*o.counter.url)
                   << "\": " << *problem << "\n";
            return false;
        }
    }
    std::optional<Endpoint> proxy;
    if (o.proxy) {
        proxy = ParseProxyOption(*o.proxy, io.err);
        if (!proxy) return false;
    }
    for (const std::string& mask : o.masks) {
        if (!CheckMaskOption(mask, io.err)) return false;
    }
    if (o.caFile && !Readable(*o.caFile)) {
        io.err << "korvexambler-cli: --ca-file: cannot read \"" << *o.caFile << "\"\n";
        return false;
    }
    for (const std::string& file : o.queueFiles) {
        if (std::string reason = UnreadableReason(file); !reason.empty()) {
            io.err << "korvexambler-cli: --queue: cannot read \"" << file << "\": " << reason
                   << "\n";
            return false;
        }
    }
    std::optional<std::string> password, proxyPassword;
    if (o.user) {
        password = ObtainPassword("KVX_PASSWORD", "Password for " + *o.user + ": ", io);
        if (!password) {
            io.err << "korvexambler-cli: --user: set KVX_PASSWORD or run on a terminal to be "
                      "asked\n";
            return false;
        }
    }
    if (o.proxyUser) {
        proxyPassword =
            ObtainPassword("KVX_PROXY_PASSWORD", "Proxy password for " + *o.proxyUser + ": ", io);
        if (!proxyPassword) {
            io.err << "korvexambler-cli: --proxy-user: set KVX_PROXY_PASSWORD or run on a "
                      "terminal to be asked\n";
            return false;
        }
    }

    if (!OpenRunProject(o)) return false;
    // A loaded hexadecimal project reads the numbers in hexadecimal.
    const CounterOptions counter = CounterOptionsOver(o);
    if (std::optional<std::string> problem = CounterOptionsProblem(counter)) {
        io.err << "korvexambler-cli: " << *problem << "\n";
        return false;
    }
    CommitCounterOptions(counter, false);
    {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        if (o.preset) ApplyRequestPreset(p, *o.preset);
        if (o.pictures || !o.project) p.SiteUrlIsPicture = o.pictures;
        if (o.target) p.TargetFolder = *o.target;
        if (o.threads) p.NumThreads = *o.threads;
        if (o.retries) p.MaxRetries = static_cast<uint16_t>(*o.retries);
        if (o.timeout) p.TimeoutMinutes = *o.timeout;
        if (o.referer) {
            p.Referer = *o.referer;
            p.SendReferer = !o.referer->empty();
        }
        if (o.cookie) {
            p.SendCookie = true;
            p.Cookie = *o.cookie;
        }
        if (o.flat) p.RestoreDirectories = false;
        if (o.onlyMatching) p.OnlyMatchingMasks = true;
        if (o.user) {
            p.UseServerAuth = true;
            p.AuthLogin = *o.user;
            p.AuthPassword = *password;
        }
    }
    for (const std::string& mask : o.masks) MasksAdd(mask);
    std::string firstQueued;
    for (const std::string& file : o.queueFiles) LoadQueueFile(file, firstQueued, io.err);
    if (QueueOnly(o)) {
        if (firstQueued.empty()) {
            io.err << "korvexambler-cli: --queue: the files hold no address to retrieve\n";
            return false;
        }
        RetrieveJustTheQueue(firstQueued);
    }

    // The stored preferences (loaded at start), changed for this run only: nothing here is
    // written back.
    UserPreferences& prefs = CurrentPreferences;
    ApplyProxyOptions(prefs, proxy, o.noProxy);
    if (!proxy && !o.noProxy && !prefs.UseProxy) {
        ApplyEnvironmentProxy(prefs, PlainSiteUrl(), io.err);
    }
    // A project file that is written would keep the netrc's password: only runs without one.
    if (!o.user && !o.project && !o.save) ApplyNetrcLogin(o, io.err);
    if (o.proxyUser) {
        prefs.UseProxyAuth = true;
        prefs.ProxyLogin = *o.proxyUser;
        prefs.ProxyPassword = *proxyPassword;
    }
    if (o.speedLimit) prefs.SpeedLimit = *o.speedLimit;
    if (o.caFile) prefs.CaFile = *o.caFile;
    if (o.closeBySelf) prefs.CloseConnectionBySelf = true;
    if (o.continueFiles) prefs.ContinueEarlierFiles = true;
    if (o.noCheckDisconnect) prefs.CheckDisconnect = false;
    if (o.keepCookies || o.cookieJar) prefs.KeepCookies = true;
    if (o.cookieJar) prefs.CookieJarFile = *o.cookieJar;
    return true;
}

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

void PrintFailedItems(RunFrontEnd& frontEnd, std::ostream& err) {
    for (const std::string& item : frontEnd.TakeUnprinted()) {
        err << TerminalLines(FailedItemLine(item)) << "\n";
    }
    err.flush();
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
    AddSeriesOptions(*cmd, o->counter);

    const char* group = "What to retrieve";
    cmd->add_flag("--pictures", o->pictures,
                  "The site URL names pictures (default: HTML pages with pictures)")
        ->group(group);
    cmd->add_option("-i,--queue", o->queueFiles,
                    "Queue every http:// and https:// address of a text file as a picture "
                    "(repeatable); "
                    "without --url only the queue is retrieved")
        ->type_name("FILE")
        ->group(group);
    cmd->add_option("--mask", o->masks, "Exclusion mask such as *.gif (repeatable)")
        ->type_name("MASK")
        ->group(group);
    cmd->add_flag("--only-matching", o->onlyMatching,
                  "The masks name the only pictures to retrieve instead of the excluded ones")
        ->group(group);
    cmd->add_option("--retries", o->retries, "Attempts per item, 0 to 65535 (default 5)")
        ->check(StrictNumber(0, 65535))
        ->type_name("N")
        ->group(group);

    group = "Where to store";
    cmd->add_option("-o,--target", o->target,
                    "Folder for the pictures; its parent must exist (default: named after the "
                    "site's host, in the current folder)")
        ->type_name("DIR")
        ->group(group);
    cmd->add_flag("--flat", o->flat,
                  "Store every picture in the target folder itself, without the server's folders")
        ->group(group);
    cmd->add_option("PROJECT", o->project, "Project file (.kvx) to run and keep up to date")
        ->type_name("PROJECT.kvx");
    cmd->add_option("--save", o->save, "Write the project to FILE instead of running it")
        ->type_name("FILE")
        ->group(group);

    group = "Requests";
    cmd->add_option("--threads", o->threads, "Parallel connections, 1 to 5 (default 5)")
        ->check(StrictNumber(1, kSlotCount))
        ->type_name("N")
        ->group(group);
    cmd->add_option("--timeout", o->timeout,
                    "Minutes without activity after which a transfer is ended (default 5)")
        ->check(StrictNumber(1, kMaxTimeoutMinutes))
        ->type_name("MIN")
        ->group(group);
    cmd->add_option("--referer", o->referer,
                    "Fixed Referer for HTML pages (default: index.html beside the site URL)")
        ->type_name("TEXT")
        ->group(group);
    cmd->add_option("--preset", o->preset,
                    "Request fields of preset N: 0 No fields, 1 Minimum, 2 MSIE 6.0 (default), 3 "
                    "Opera 7.52")
        ->check(StrictNumber(0, 3))
        ->type_name("N")
        ->group(group);
    cmd->add_option("--cookie", o->cookie, "Send the Cookie field with TEXT")
        ->type_name("TEXT")
        ->group(group);
    cmd->add_option("--speed-limit", o->speedLimit,
                    "Keep the average traffic under this many bytes per second (0: no limit)")
        ->check(StrictNumber(0, INT32_MAX))
        ->type_name("BPS")
        ->group(group);
    cmd->add_flag("--close-by-self", o->closeBySelf,
                  "Close a connection once Content-Length bytes have arrived")
        ->group(group);
    cmd->add_flag("--keep-alive", o->keepAlive,
                  "Ask to keep each connection for the next picture from the same server "
                  "(Connection: keep-alive) for this run")
        ->group(group);
    cmd->add_flag("--continue", o->continueFiles,
                  "Continue pictures that earlier runs left in the target folder, or skip them "
                  "when whole, instead of storing numbered copies (mirrored folders only)")
        ->group(group);
    cmd->add_flag("--keep-cookies", o->keepCookies,
                  "Keep the cookies that servers set and send them back, for this run")
        ->group(group);
    cmd->add_option("--cookie-jar", o->cookieJar,
                    "Keep cookies (as --keep-cookies) and read them from and write them to FILE, "
                    "a Netscape cookie file as curl and wget use")
        ->type_name("FILE")
        ->group(group);
    cmd->add_flag("--no-check-disconnect", o->noCheckDisconnect,
                  "Do not stop after too many failed connections in a row")
        ->group(group);
    cmd->add_option("--hold", o->holds, "Keep thread N (1 to 5) from taking jobs (repeatable)")
        ->check(StrictNumber(1, kSlotCount))
        ->type_name("N")
        ->group(group);

    group = "Proxy and login";
    cmd->add_option("--user", o->user, "Log in to servers as LOGIN (password: KVX_PASSWORD)")
        ->type_name("LOGIN")
        ->group(group);
    cmd->add_option("--netrc-file", o->netrcFile,
                    "Take logins for hosts from FILE instead of ~/.netrc, unless --user is given")
        ->type_name("FILE")
        ->group(group);
    auto* proxy = cmd->add_option("--proxy", o->proxy,
                                  "Retrieve through this proxy (default: the stored one, else "
                                  "http_proxy / https_proxy unless no_proxy names the host)")
                      ->type_name("HOST:PORT")
                      ->group(group);
    auto* noProxy = cmd->add_flag("--no-proxy", o->noProxy, "Connect directly, whatever is stored")
                        ->group(group);
    proxy->excludes(noProxy);
    cmd->add_option("--proxy-user", o->proxyUser,
                    "Log in to the proxy as LOGIN (password: KVX_PROXY_PASSWORD)")
        ->type_name("LOGIN")
        ->group(group);

    group = "HTTPS";
    cmd->add_option("--ca-file", o->caFile,
                    "Trust the certificate authorities of this PEM file too, beside the system's")
        ->type_name("FILE")
        ->group(group);

    group = "Output";
    cmd->add_flag("-q,--quiet", o->quiet,
                  "Print nothing when every item was stored; failures and errors still go to "
                  "standard error, once each")
        ->group(group);
    cmd->add_flag("-v,--verbose", o->verbose,
                  "Print the trace of requests, replies and authentication on standard error "
                  "(secrets masked)")
        ->group(group);
    cmd->add_option("--trace", o->traceFile, "Write the trace of this run to FILE")
        ->type_name("FILE")
        ->group(group);
    cmd->callback([o, &ctx] { ctx.action = [o, &io = ctx.io] { return RunRetrieval(*o, io); }; });
}

}  // namespace kvx::cli

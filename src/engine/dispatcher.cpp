#include "engine/dispatcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/abort_reason.h"
#include "engine/model_seam.h"
#include "engine/job.h"
#include "engine/kept_connection.h"
#include "model/queue.h"
#include "engine/run_account.h"
#include "engine/seen_urls.h"
#include "engine/server_wait.h"
#include "engine/status.h"
#include "engine/store_behind.h"
#include "engine/thread_slot.h"
#include "http/connection.h"
#include "http/cookie_jar.h"
#include "http/reply.h"
#include "platform/dialogs.h"
#include "platform/frontend.h"
#include "platform/sync.h"
#include "model/counter_urls.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

using namespace std::chrono_literals;

// A pass that launched nothing waits at most this long for a change before it looks again; what
// can give a job wakes it sooner, so only the end of a server's or an item's pause waits it out.
constexpr auto kPassPause = 250ms;
// Semaphore waits run in slices of this length so that a stop is seen while all slots are busy.
constexpr auto kWaitSlice = 250ms;

constexpr int kStringDisconnection = 125;
constexpr int kStringNoFolder = 327;
constexpr int kStringCredentials = 384;
const char* const kProgramTitle = "Korvexambler 1.9.2";

std::function<void(int)> g_retriever;  // guarded by the global lock

std::mutex g_managerMutex;  // guards g_managerThread
std::thread g_managerThread;
std::atomic<bool> g_managerActive{false};
std::mutex g_managerEndMutex;  // with g_managerEnded: tells waiters that g_managerActive fell
HandOverSignal g_managerEnded;

void MarkManagerEnded() {
    std::lock_guard guard(g_managerEndMutex);
    g_managerActive = false;
    g_managerEnded.NotifyAll();
}

std::mutex g_watchdogMutex;  // guards g_watchdogThread
std::thread g_watchdogThread;

std::atomic<bool (*)()> g_probe{nullptr};

void Refresh() { CurrentFrontEnd().RefreshMainWindow(); }

void JoinAll(std::vector<std::thread>& threads) {
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
    threads.clear();
}

// Step a of the manager's loop: true when no further job may be handed out.
bool StopChecks(int32_t n) {
    uint32_t limit = DisconnectionLimit(n);
    if (!IsOnline() || SuccessiveFailures.load() > limit) {
        StopRequested = true;
        SetAbortReason(kStringDisconnection);
        Refresh();
    }
    if (AuthFailureCount.load() > limit) {
        StopRequested = true;
        SetAbortReason(kStringCredentials);
        Refresh();
    }
    return StopRequested.load();
}

// Waits for one unit in slices; false when a stop arrives first (no unit taken).
bool AcquireUnit(CountingSemaphore& semaphore) {
    while (!semaphore.Acquire(kWaitSlice)) {
        if (StopRequested.load()) return false;
    }
    return true;
}

void StoreActivity(ThreadSlot& s) {
    std::atomic_ref<uint32_t>(s.lastActivity).store(TickCount32());
}

// Each slot's worker thread runs the jobs the manager hands it, one after the other, and lives
// until the retrieval ends: creating a thread for every job cost more than retrieving a small
// picture. The slot's `thread` holds it.
struct SlotWorker {
    std::mutex mutex;  // guards job and ending
    HandOverSignal handed;
    std::function<void(int)> job;  // the job handed and not yet begun; empty when none
    bool ending = false;           // the retrieval is over: leave once no job is handed
};
std::array<SlotWorker, kSlotCount> g_workers;

// The slots of the running retrieval (n); written by the manager before any worker starts.
std::atomic<int32_t> g_slotsInUse{0};
// True on a slot's worker thread; EndOfJob launches the next job there only.
thread_local bool t_onWorker = false;
// Set by EndOfJob when it launched this worker's slot again.
thread_local bool t_launchedAgain = false;

bool TakeJob(ThreadSlot& s, bool& waiting);
void MarkLaunched(ThreadSlot& s);

// Between jobs the worker closes its slot's kept connection once it has idled long enough, and
// always when the retrieval ends.
void WorkerLoop(int slot) {
    SlotWorker& w = g_workers[static_cast<size_t>(slot)];
    ThreadSlot& s = Slots[static_cast<size_t>(slot)];
    t_onWorker = true;
    for (;;) {
        std::function<void(int)> job;
        bool ending = false;
        {
            std::unique_lock lock(w.mutex);
            w.handed.Wait(lock, kWaitSlice, [&w] { return w.job || w.ending; });
            if (w.job) {
                job = std::move(w.job);
                w.job = nullptr;
            } else {
                ending = w.ending;
            }
        }
        if (job) {
            // A job whose end found the slot's next job runs it at once: waking the manager to
            // hand it over cost two thread switches per picture.
            do {
                t_launchedAgain = false;
                job(slot);
            } while (t_launchedAgain);
            // No next job to send a request behind which the last picture could be stored.
            StorePictureBehind(slot);
            continue;
        }
        CloseKeptConnection(s, ending);
        if (ending) return;
    }
}

// Ends every slot's worker thread; their jobs have all returned their units.
void EndWorkers() {
    std::vector<std::thread> threads;
    {
        GlobalLockGuard lock(GlobalLock());
        for (ThreadSlot& s : Slots) {
            if (s.thread.joinable()) threads.push_back(std::move(s.thread));
        }
    }
    for (SlotWorker& w : g_workers) {
        std::lock_guard guard(w.mutex);
        w.ending = true;
        w.handed.NotifyAll();
    }
    JoinAll(threads);
}

// Fills an idle slot with its next job: the first queue item that may go now, else the next
// counter URL. False when neither gives one; waiting then tells whether work is held back only
// until a pause ends (the retrieval is not finished). Under the global lock.
bool TakeJob(ThreadSlot& s, bool& waiting) {
    if (QueueTakeReady(s.url, s.baseUrl, s.kind, s.retryCount, &s.auth, &s.resumeSize, s.resumeFile,
                       waiting)) {
        return true;
    }
    if (CounterServerWaiting()) {
        waiting = true;
        return false;
    }
    if (int endReason = 0; !TakeNextCounterUrl(s.url, s.baseUrl, s.kind, endReason)) {
        if (endReason != 0) SetAbortReason(endReason);
        return false;
    }
    AccountTakenOn();
    s.retryCount = 0;
    s.auth = AuthState{};
    s.resumeSize = 0;
    s.resumeFile.clear();
    return true;
}

// Marks slot i as launched: the job is in it and the unit the caller holds passes to its worker.
// Under the global lock.
void MarkLaunched(ThreadSlot& s) {
    StoreActivity(s);
    s.busy = true;
    s.abortRequested = false;
    s.timeoutMs = SlotTimeoutMs(CurrentProject.TimeoutMinutes);
}

// Hands the job to the worker of slot i, marked launched, starting the slot's thread the first
// time. Without the global lock: creating a thread takes long enough that every running worker
// would wait for it. Only the dispatcher's thread touches the slot's thread handle.
bool StartWorker(int i, CountingSemaphore& semaphore) {
    ThreadSlot& s = Slots[static_cast<size_t>(i)];
    SlotWorker& w = g_workers[static_cast<size_t>(i)];
    std::function<void(int)> job;
    bool running;
    {
        GlobalLockGuard lock(GlobalLock());
        job = g_retriever ? g_retriever : RetrieverThread;
        running = s.thread.joinable();
    }
    {
        std::lock_guard guard(w.mutex);
        w.job = std::move(job);
        w.ending = false;
        // A worker already running waits for this; a new one finds the job when it starts.
        w.handed.NotifyAll();
    }
    if (!running) {
        std::thread worker;
        try {
            worker = std::thread(WorkerLoop, i);
        } catch (const std::system_error&) {
            {
                std::lock_guard guard(w.mutex);
                w.job = nullptr;
            }
            // The slot stays idle and is tried again at a later pass; its job goes back into
            // the queue rather than being lost.
            GlobalLockGuard lock(GlobalLock());
            QueueAddResult back = QueueAddResult::Added;
            QueueAdd(s.url, s.baseUrl, s.kind, s.retryCount, &back, &s.auth, s.resumeSize,
                     s.resumeFile, 0, QueueEntry::Returning);
            if (back == QueueAddResult::Duplicate) {
                AccountMerged();
            } else if (back != QueueAddResult::Added) {
                AccountFailed(FailureClass::Other, s.url, "No worker thread");
            }
            StoreActivity(s);
            s.busy = false;
            semaphore.Release(1, nullptr);
            return false;
        }
        GlobalLockGuard lock(GlobalLock());
        s.thread = std::move(worker);
    }
    GlobalLockGuard lock(GlobalLock());
    SetModified();
    return true;
}

// A pass pause that ran out its time although a Stop, a new queue item for an idle slot or the
// last picture stored behind its job should have woken it is a late wake-up. Waking and the
// change it tells of happen under one hold of the global lock, so looking under it leaves no gap
// between the two.
void AuditPassPause(int32_t n, CountingSemaphore& semaphore, uint64_t changesSeen,
                    uint64_t additionsSeen, int32_t storingSeen) {
    GlobalLockGuard lock(GlobalLock());
    if (semaphore.Changes() != changesSeen) return;
    bool idle = false;
    for (int i = 0; i < n; ++i) {
        const ThreadSlot& s = Slots[static_cast<size_t>(i)];
        idle = idle || (!s.busy && !s.hold.load());
    }
    const bool lastStored = storingSeen > 0 && PicturesStoringBehind() == 0;
    if (StopRequested.load() || (idle && QueueAdditions() != additionsSeen) || lastStored) {
        CountLateWakeup();
    }
}

// The manager's loop (step 5): hands out jobs until a stop condition or a Stop.
void HandOutJobs(int32_t n, CountingSemaphore& semaphore) {
    for (;;) {
        if (StopChecks(n)) return;
        if (!AcquireUnit(semaphore)) return;
        if (StopChecks(n)) {
            semaphore.Release(1, nullptr);
            return;
        }

        int launch = -1;
        uint64_t changesSeen = 0;
        uint64_t additionsSeen = 0;
        int32_t storingSeen = 0;
        {
            GlobalLockGuard lock(GlobalLock());
            // Looked at again under the lock: a Stop that came after the checks above hands out
            // nothing, and an abort's watchdog pass then sees every job handed out before it.
            if (StopRequested.load()) {
                semaphore.Release(1, nullptr);
                return;
            }
            int32_t idle = 0;
            bool foundNoWork = false;
            bool waiting = false;
            for (int i = 0; i < n && launch < 0; ++i) {
                ThreadSlot& s = Slots[static_cast<size_t>(i)];
                if (s.busy) continue;
                ++idle;
                if (s.hold) continue;
                if (!TakeJob(s, waiting)) {
                    foundNoWork = true;
                    continue;
                }
                MarkLaunched(s);
                launch = i;
            }
            if (launch < 0) semaphore.Release(1, nullptr);
            changesSeen = semaphore.Changes();
            additionsSeen = QueueAdditions();
            storingSeen = PicturesStoringBehind();
            // Every slot idle, the sources dry and every picture stored behind its job settled
            // (one that fails comes back to the queue): the retrieval is finished. AbortReason
            // stays as the counter generator left it.
            if (launch < 0 && idle == n && foundNoWork && !waiting && storingSeen == 0) {
                StopRequested = true;
                Refresh();
            }
        }
        const bool launched = launch >= 0 && StartWorker(launch, semaphore);
        // A pass that launched nothing pauses until a worker returns its unit or something else
        // may give a job (WakeRetrievalManager), at most kPassPause; one that ended the retrieval
        // goes straight to the drain.
        if (!launched && !StopRequested &&
            !semaphore.WaitForChangeAfter(changesSeen, kPassPause)) {
            AuditPassPause(n, semaphore, changesSeen, additionsSeen, storingSeen);
        }
    }
}

// Step 6: waits until all n units are back, which means every worker has returned its unit.
// A job clears `busy` before it returns its unit, so the last pass may find every slot idle
// while a unit is still on its way: the wait ends with that unit's release, not after a pause.
void Drain(CountingSemaphore& semaphore) {
    while (!semaphore.WaitUntilFull(kWaitSlice)) {
    }
}

}  // namespace

void EndOfJob(int slot) {
    ThreadSlot& s = Slots[static_cast<size_t>(slot)];
    CountingSemaphore* semaphore;
    {
        GlobalLockGuard lock(GlobalLock());
        s.busy = false;
        semaphore = SlotSemaphore;
        // What the manager's next pass would do for this slot, if nothing asks it to look first:
        // a stop, a stop condition (left to the manager's checks) or the slot's hold.
        const int32_t n = g_slotsInUse.load();
        const uint32_t limit = DisconnectionLimit(n);
        bool waiting = false;
        if (semaphore != nullptr && t_onWorker && slot < n && !StopRequested.load() &&
            !s.hold.load() && IsOnline() && SuccessiveFailures.load() <= limit &&
            AuthFailureCount.load() <= limit && TakeJob(s, waiting)) {
            MarkLaunched(s);
            SetModified();
            t_launchedAgain = true;
            return;
        }
    }
    if (semaphore != nullptr) semaphore->Release(1, nullptr);
}

uint32_t DisconnectionLimit(int32_t n) {
    uint32_t threads = static_cast<uint32_t>(EffectiveThreadCount(n));
    return threads / 2 + 2 * threads;
}

int32_t SlotTimeoutMs(int32_t minutes) {
    int64_t ms = static_cast<int64_t>(minutes) * 60000;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
}

uint16_t AbortedRetryCount(uint16_t maxRetries) {
    return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{maxRetries} + 1, 0xFFFFu));
}

void SetRetrieverForTests(std::function<void(int)> job) {
    GlobalLockGuard lock(GlobalLock());
    g_retriever = std::move(job);
}

void RetrievalManager() {
    int32_t n;
    {
        GlobalLockGuard lock(GlobalLock());
        n = EffectiveThreadCount(CurrentProject.NumThreads);
        g_slotsInUse = n;
        int32_t timeoutMs = SlotTimeoutMs(CurrentProject.TimeoutMinutes);
        for (int i = 0; i < n; ++i) {
            ThreadSlot& s = Slots[static_cast<size_t>(i)];
            s.fileFd = -1;
            s.busy = false;
            s.connection.reset();
            s.keptServer.clear();
            s.timeoutMs = timeoutMs;
            s.resumeFile.clear();
            s.abortRequested = false;
        }
    }
    ApplyHoldBoxes();

    AuthFailureCount = 0;
    SuccessiveFailures = 0;
    ClearServerWaits();
    ForgetUnaskedData();
    SeenUrlsClear();
    InstallEngineSeam();
    {
        GlobalLockGuard lock(GlobalLock());
        OpenRunAccount(static_cast<uint32_t>(std::max(QueueCount(), 0)));
    }
    StartRetrievalClock();
    BeginCookieJar();
    Retrieving = true;
    Refresh();

    if (!EnsureTargetFolder()) {
        StopRequested = true;
        SetAbortReason(kStringNoFolder);
        Refresh();
    }

    CountingSemaphore* semaphore = new (std::nothrow) CountingSemaphore(n, n);
    if (semaphore) {
        {
            GlobalLockGuard lock(GlobalLock());
            SlotSemaphore = semaphore;
        }
        StartStoreBehind();
        HandOutJobs(n, *semaphore);
        Drain(*semaphore);

        // Every unit is back; the workers end before the semaphore they used goes, each having
        // stored its slot's last picture.
        EndWorkers();
        EndStoreBehind();
        {
            GlobalLockGuard lock(GlobalLock());
            SlotSemaphore = nullptr;
        }
        delete semaphore;
    }

    StopRetrievalClock();
    {
        GlobalLockGuard lock(GlobalLock());
        CloseRunAccount(static_cast<uint32_t>(std::max(QueueCount(), 0)));
    }
    StopRequested = false;
    Retrieving = false;
    SeenUrlsClear();
    EndCookieJar();
    Refresh();

    if (int reason = AbortReason(); reason != kNoAbortReason) {
        if (CurrentPreferences.MinimizeToTray) CurrentFrontEnd().RestoreFromTray();
        std::string text = UiText(reason);
        if (CurrentFrontEnd().AccountInEndMessage()) {
            text += "\n\n" + AccountLine(CurrentRunAccount());
        }
        ShowMessageBox(text, kProgramTitle, BoxIcon::Warning);
    } else if (CurrentFrontEnd().AccountInEndMessage()) {
        // Ended without a message (a single Stop): the account still shows, on the first thread
        // line, until the next retrieval's jobs write theirs.
        CurrentFrontEnd().SetThreadStatus(0, AccountLine(CurrentRunAccount()));
    }
}

bool StartRetrievalManager() {
    std::lock_guard guard(g_managerMutex);
    if (g_managerActive.load()) return false;
    if (g_managerThread.joinable()) g_managerThread.join();
    g_managerActive = true;
    try {
        g_managerThread = std::thread([] {
            RetrievalManager();
            MarkManagerEnded();
        });
    } catch (const std::system_error&) {
        MarkManagerEnded();
        return false;
    }
    return true;
}

bool RetrievalManagerActive() { return g_managerActive.load(); }

bool WaitForRetrievalManagerEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_managerEndMutex);
    return g_managerEnded.Wait(lock, timeout, [] { return !g_managerActive.load(); });
}

void WakeRetrievalManager() {
    GlobalLockGuard lock(GlobalLock());
    if (SlotSemaphore != nullptr) SlotSemaphore->Signal();
}

bool JoinRetrievalManager(std::chrono::milliseconds timeout) {
    if (!WaitForRetrievalManagerEnd(timeout)) return false;
    std::lock_guard guard(g_managerMutex);
    if (g_managerThread.joinable()) g_managerThread.join();
    return true;
}

void InactivityWatchdog(int32_t minutes) {
    {
        GlobalLockGuard lock(GlobalLock());
        uint32_t now = TickCount32();
        int32_t n = EffectiveThreadCount(CurrentProject.NumThreads);
        uint16_t abortedCount = AbortedRetryCount(CurrentProject.MaxRetries);
        // A negative limit never ends a transfer for inactivity (only an abort request does).
        // Zero ends every transfer, also one that reported in the current millisecond.
        bool inactivityCounts = minutes >= 0;
        bool endAll = minutes == 0;
        uint64_t limitMs = inactivityCounts ? static_cast<uint64_t>(minutes) * 60000u : 0;
        for (int i = 0; i < n; ++i) {
            ThreadSlot& s = Slots[static_cast<size_t>(i)];
            if (!s.busy) {
                // A connection kept between jobs: marked, it is not used again, and its worker
                // closes it.
                bool abortKept = endAll || s.abortRequested.load();
                if (abortKept && !s.keptServer.empty() && s.connection && s.connection->socket) {
                    s.connection->socket->timeoutMs = ConnectionSocket::kAbortTimeout;
                }
                continue;
            }
            if (!s.connection) {
                // Handed out but not yet connected: the job copies this into its socket once
                // connected, so that the user's abort also ends a transfer that is just starting.
                if (endAll) s.timeoutMs = ConnectionSocket::kAbortTimeout;
                continue;
            }
            uint32_t idleMs = now - std::atomic_ref<uint32_t>(s.lastActivity).load();
            bool aborted = s.abortRequested.load();
            if (!aborted && !endAll && !(inactivityCounts && idleMs > limitMs)) continue;
            if (aborted) s.retryCount = abortedCount;
            if (s.connection->socket) {
                s.timeoutMs = ConnectionSocket::kAbortTimeout;
                s.connection->socket->timeoutMs = ConnectionSocket::kAbortTimeout;
            }
        }
    }
    WatchdogRunning = false;
}

void StartWatchdog(int32_t minutes) {
    std::lock_guard guard(g_watchdogMutex);
    if (WatchdogRunning.exchange(true)) return;
    // The previous pass has cleared WatchdogRunning as its last step.
    if (g_watchdogThread.joinable()) g_watchdogThread.join();
    try {
        g_watchdogThread = std::thread(InactivityWatchdog, minutes);
    } catch (const std::system_error&) {
        WatchdogRunning = false;
    }
}

void JoinWatchdog() {
    std::lock_guard guard(g_watchdogMutex);
    if (g_watchdogThread.joinable()) g_watchdogThread.join();
}

bool EnsureTargetFolder() {
    std::string folder;
    {
        GlobalLockGuard lock(GlobalLock());
        folder = CurrentProject.TargetFolder;
    }
    if (folder.empty()) return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    return ::mkdir(folder.c_str(), 0777) == 0;
}

bool IsOnline() {
    if (CurrentPreferences.DoNotTestConnection) return true;
    bool (*probe)() = g_probe.load();
    return probe ? probe() : true;
}

// No system function tells on Linux whether an Internet connection exists.
void LoadConnectionProbe() {}
void UnloadConnectionProbe() { g_probe = nullptr; }
void SetConnectionProbe(bool (*probe)()) { g_probe = probe; }

void ApplyHoldBoxes() {
    for (int i = 0; i < kSlotCount; ++i) {
        Slots[static_cast<size_t>(i)].hold = CurrentFrontEnd().HoldBox(i);
    }
    // A slot let go may take a job at once.
    WakeRetrievalManager();
}

}  // namespace kvx

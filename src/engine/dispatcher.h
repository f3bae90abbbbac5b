#pragma once
// The dispatcher of a retrieval: one RetrievalManager thread that hands the items of the queue
// and then the counter URLs to up to five workers, one per ThreadSlot, and ends the retrieval
// when there is no more work, the user stops it, connections keep failing or the servers keep
// refusing the credentials. A short-lived InactivityWatchdog thread ends stalled or aborted
// transfers.
//
// Threads and ownership:
// - StartRetrievalManager (the user-interface thread, or the command line's) starts the manager
//   thread, which this module owns; JoinRetrievalManager collects it once it has ended.
// - The manager owns the worker threads: one per slot, started at the slot's first launch and
//   kept in the slot's `thread` for the whole retrieval; the manager hands it each job. A job
//   ends by clearing its slot's `busy` under the global lock and returning one semaphore unit.
//   After the drain the manager ends and joins every worker before the semaphore is destroyed,
//   so no worker still touches the semaphore when it goes.
// - StartWatchdog may be called from any thread; the watchdog thread is owned here as well and
//   the next start (or JoinWatchdog) joins a finished one.
// - The global lock is held for the pass over the slots and for the watchdog's pass, never
//   across a semaphore wait, a sleep or a join.

#include <chrono>
#include <cstdint>
#include <functional>

namespace kvx {

// Thread entry: runs one retrieval from start to end.
void RetrievalManager();

// Starts the manager thread. False while an earlier manager thread is still running (a second
// Start before the first one got going, or while the first one shows its end message), or when
// no thread can be started.
bool StartRetrievalManager();

// True from StartRetrievalManager until the manager's last step has run.
bool RetrievalManagerActive();

// Waits up to timeout for the manager's last step; true when no manager is active. Lets a front
// end's loop sleep between its own duties without adding that sleep to the end of a retrieval.
bool WaitForRetrievalManagerEnd(std::chrono::milliseconds timeout);

// Wakes a manager whose pass found nothing to hand out, so that it looks again at once: for a
// new queue item, a Stop, a hold let go. Any thread, with or without the global lock.
void WakeRetrievalManager();

// Waits up to timeout for the manager thread to end, then joins it. True when no manager thread
// is left. Never call it while holding the global lock: the manager needs it to finish.
bool JoinRetrievalManager(std::chrono::milliseconds timeout);

// Thread entry: one pass over the slots that ends every busy job with a connection whose slot
// showed no activity for more than minutes (negative: never), or whose abort was requested.
void InactivityWatchdog(int32_t minutes);

// Starts an InactivityWatchdog thread unless one runs (then the request is dropped).
void StartWatchdog(int32_t minutes);

// Waits for a running watchdog pass and joins its thread (shut-down, tests); not while holding
// the global lock.
void JoinWatchdog();

// TargetFolder exists as a folder, or was created as one folder inside an existing parent. The
// process's working directory is never changed.
bool EnsureTargetFolder();

// Whether an Internet connection is assumed. True with DoNotTestConnection and whenever there is
// no connection probe, which is always the case on Linux unless a test installs one.
bool IsOnline();
void LoadConnectionProbe();
void UnloadConnectionProbe();
// Installs a probe (nullptr: none), so that the offline paths can be exercised.
void SetConnectionProbe(bool (*probe)());

// Copies the front end's five hold boxes into the slots' `hold`.
void ApplyHoldBoxes();

// Connection failures (and credential refusals) in a row beyond which a retrieval with n
// threads stops: n / 2 + 2 * n.
uint32_t DisconnectionLimit(int32_t n);

// TimeoutMinutes * 60000 held to the 32-bit range, as the slots and sockets keep it.
int32_t SlotTimeoutMs(int32_t minutes);

// The retryCount that keeps an aborted item out of the queue: MaxRetries + 1, held at 65535 so
// that it cannot wrap to 0.
uint16_t AbortedRetryCount(uint16_t maxRetries);

// The job's last step: frees its slot and returns its semaphore unit, unless the slot's worker
// can go straight on with the slot's next job (then the slot is launched again under the same
// hold of the lock, and the unit stays with it). Not under the global lock.
void EndOfJob(int slot);

// The body the manager starts for each job: RetrieverThread unless a test installed another.
// Set it only while no retrieval runs; an empty function restores RetrieverThread.
void SetRetrieverForTests(std::function<void(int)> job);

}  // namespace kvx

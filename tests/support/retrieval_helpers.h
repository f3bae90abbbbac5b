#pragma once
// Helpers for tests that run a retrieval with a scripted job in place of RetrieverThread.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/dispatcher.h"
#include "engine/run_account.h"
#include "engine/thread_slot.h"
#include "http/connection.h"
#include "platform/sync.h"

namespace kvx::test {

// Polls until done() holds or the limit passes; false on time-out, so a stuck test fails.
template <class Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The last actions of every job: free the slot under the lock, then return the unit. A scripted
// job's item counts as stored in the retrieval's account.
inline void EndScriptedJob(int slot) {
    AccountStored();
    {
        GlobalLockGuard lock(GlobalLock());
        Slots[static_cast<size_t>(slot)].busy = false;
    }
    if (SlotSemaphore) SlotSemaphore->Release(1, nullptr);
}

// A job that holds a connection and waits, the way a transfer waits for the network, until its
// socket's time-out is set to -1 (then it counts itself in aborted) or the limit passes.
inline void ConnectedJobUntilAborted(int slot, std::atomic<int>& aborted) {
    ThreadSlot& s = Slots[static_cast<size_t>(slot)];
    ConnectionSocket* socket;
    {
        GlobalLockGuard lock(GlobalLock());
        s.connection = std::make_unique<CHTTPConnection>();
        s.connection->socket = std::make_unique<ConnectionSocket>();
        socket = s.connection->socket.get();
        socket->timeoutMs = s.timeoutMs;  // as the job does once connected
    }
    if (WaitFor([socket] { return socket->timeoutMs.load() == -1; })) aborted.fetch_add(1);
    {
        GlobalLockGuard lock(GlobalLock());
        s.connection.reset();
    }
    EndScriptedJob(slot);
}

// Ends a retrieval that a failed test left running, and restores the real job.
inline bool EndLeftoverRetrieval() {
    if (RetrievalManagerActive()) {
        StopRequested = true;
        StartWatchdog(0);
    }
    bool ended = JoinRetrievalManager(std::chrono::seconds(20));
    JoinWatchdog();
    SetRetrieverForTests({});
    return ended;
}

}  // namespace kvx::test

#pragma once
// Runs real retrieval jobs in slot 0 one at a time, as the dispatcher would hand them out, with a
// deadline: the item's fields go into the slot, RetrieverThread runs, its semaphore unit ends it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/job.h"
#include "model/queue.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
#include "http/connection.h"
#include "platform/sync.h"

namespace kvx::test {

struct JobItem {
    std::string url;
    std::string baseUrl;
    ItemKind kind = ItemKind::Picture;
    uint16_t retryCount = 0;
    uint32_t resumeSize = 0;
    std::string resumeFile;
    AuthState auth;
    int32_t timeoutMs = 10000;
};

// Runs one job to its end; false when it did not end within 30 seconds (it is then aborted).
inline bool RunJob(const JobItem& item) {
    ThreadSlot& s = Slots[0];
    {
        GlobalLockGuard lock(GlobalLock());
        s.url = item.url;
        s.baseUrl = item.baseUrl;
        s.kind = item.kind;
        s.retryCount = item.retryCount;
        s.auth = item.auth;
        s.resumeSize = item.resumeSize;
        s.resumeFile = item.resumeFile;
        s.timeoutMs = item.timeoutMs;
        s.fileFd = -1;
        s.busy = true;
        s.abortRequested = false;
    }
    CountingSemaphore semaphore(0, 1);
    SlotSemaphore = &semaphore;
    std::thread worker(RetrieverThread, 0);
    bool finished = semaphore.Acquire(std::chrono::seconds(30));
    if (!finished) {
        GlobalLockGuard lock(GlobalLock());
        s.timeoutMs = -1;
        if (s.connection && s.connection->socket) s.connection->socket->timeoutMs = -1;
    }
    if (!finished) semaphore.Acquire(std::chrono::seconds(10));
    worker.join();
    SlotSemaphore = nullptr;
    return finished;
}

// Takes queue items into slot 0 and runs them until the queue is empty; the number of jobs run.
// Stops after `limit` jobs, so that a queue that never empties fails the test instead of hanging.
inline int RunQueue(int limit = 200) {
    int jobs = 0;
    for (; jobs < limit; ++jobs) {
        JobItem item;
        if (!QueueTakeFirst(item.url, item.baseUrl, item.kind, item.retryCount, &item.auth,
                            &item.resumeSize, item.resumeFile)) {
            break;
        }
        if (!RunJob(item)) {
            ADD_FAILURE() << "a job did not end in time: " << item.url;
            break;
        }
    }
    return jobs;
}

}  // namespace kvx::test

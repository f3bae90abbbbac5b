#pragma once
// The five worker slots and the process-wide values of a retrieval. Fields that other threads
// read (busy, thread, connection, fileFd, auth, timeoutMs) are written under the global lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "model/item_kind.h"
#include "http/auth.h"
#include "platform/sync.h"

namespace kvx {

class CHTTPConnection;

inline constexpr int kSlotCount = 5;

struct ThreadSlot {
    ThreadSlot();
    ~ThreadSlot();

    std::string url;
    std::string baseUrl;
    ItemKind kind = ItemKind::HtmlPage;
    uint16_t retryCount = 0;
    bool busy = false;
    // The slot's worker thread, owned by the dispatcher, which hands it each job and joins it
    // when the retrieval ends; `busy` tells whether a job runs.
    std::thread thread;
    uint32_t lastActivity = 0;  // TickCount32() of the last status or launch
    std::unique_ptr<CHTTPConnection> connection;
    // Set while `connection` is kept open between jobs for the next job to this server (see
    // kept_connection.h); empty while a job owns it or there is none.
    std::string keptServer;
    uint32_t keptSince = 0;  // TickCount32() when it was kept
    uint32_t keptReplyMs = 0;  // how long its last reply took to come, from the request sent
    int fileFd = -1;         // the picture file being written
    AuthState auth;
    int32_t timeoutMs = 0;  // -1 orders an abort
    uint32_t resumeSize = 0;
    std::string resumeFile;
    std::atomic<bool> hold{false};
    std::atomic<bool> abortRequested{false};
};

extern std::array<ThreadSlot, kSlotCount> Slots;

// Engine values of a retrieval.
extern std::atomic<bool> Retrieving;
extern std::atomic<bool> StopRequested;
extern std::atomic<uint32_t> SuccessiveFailures;
extern std::atomic<bool> WatchdogRunning;
// One unit per free worker slot; exists while a retrieval runs. Created and destroyed by the
// dispatcher under the global lock.
extern CountingSemaphore* SlotSemaphore;

}  // namespace kvx

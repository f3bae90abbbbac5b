// The pauses servers asked for, and the growing pause before a retry.
#include "engine/server_wait.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "engine/abort_reason.h"
#include "http/url.h"
#include "model/counter_urls.h"
#include "platform/settings_store.h"

namespace kvx {
namespace {

// One server's wait, kept until ClearServerWaits. A readyAtMs at or before SteadyNowMs() means no
// wait, so a fresh entry holds nothing back.
struct ServerWait {
    int64_t readyAtMs = 0;
    int32_t nextGrowingSeconds = 1;
};

std::mutex g_mutex;  // guards g_waits and g_latestReadyAt
std::unordered_map<std::string, ServerWait> g_waits;
int64_t g_latestReadyAt = 0;  // the latest readyAtMs of any server, so AnyServerWaiting is O(1)

}  // namespace

int32_t NoteServerBusy(const std::string& server, int32_t retryAfterSeconds) {
    std::lock_guard guard(g_mutex);
    ServerWait& wait = g_waits[server];
    int32_t seconds;
    // Zero counts as a given time: it adds no wait and leaves the growing pause as it was.
    if (retryAfterSeconds >= 0) {
        seconds = std::min(retryAfterSeconds, kMaxServerWaitSeconds);
    } else {
        // Each call uses the stored step, then doubles it for the next: 1, 2, 4, 8, 16, 32, then
        // 60 (64 capped) from there on.
        seconds = wait.nextGrowingSeconds;
        wait.nextGrowingSeconds = std::min(seconds * 2, kMaxGrowingWaitSeconds);
    }
    const int64_t readyAt = SteadyNowMs() + int64_t{seconds} * 1000;
    // A later answer never shortens a wait another job was already told about.
    wait.readyAtMs = std::max(wait.readyAtMs, readyAt);
    g_latestReadyAt = std::max(g_latestReadyAt, wait.readyAtMs);
    return seconds;
}

void NoteServerAnswered(const std::string& server) {
    std::lock_guard guard(g_mutex);
    auto it = g_waits.find(server);
    // Only the growth restarts; a readyAtMs still ahead stays in force. Using find avoids adding
    // entries for servers that never asked to wait.
    if (it != g_waits.end()) it->second.nextGrowingSeconds = 1;
}

int64_t ServerWaitLeftMs(const std::string& server) {
    std::lock_guard guard(g_mutex);
    if (g_waits.empty()) return 0;
    auto it = g_waits.find(server);
    if (it == g_waits.end()) return 0;
    return std::max<int64_t>(0, it->second.readyAtMs - SteadyNowMs());
}

bool AnyServerWaiting() {
    std::lock_guard guard(g_mutex);
    return g_latestReadyAt > SteadyNowMs();
}

bool CounterServerWaiting() {
    // g_mutex is not recursive, so it must not be held here: this call and ServerWaitLeftMs each
    // lock it.
    if (!AnyServerWaiting()) return false;
    std::string url, baseUrl, full;
    ItemKind kind;
    int endReason = 0;
    if (!NextCounterUrl(url, baseUrl, kind, endReason)) {
        if (endReason != 0) SetAbortReason(endReason);
        return false;
    }
    if (!MakeFullUrl(full, url, baseUrl)) return false;
    return ServerWaitLeftMs(ServerKeyOf(full)) > 0;
}

void ClearServerWaits() {
    std::lock_guard guard(g_mutex);
    g_waits.clear();
    // Left standing, the old maximum would keep AnyServerWaiting true with an empty table.
    g_latestReadyAt = 0;
}

int64_t RetryPauseMs(uint16_t attempts) {
    if (attempts == 0) return 0;
    // Attempt 1 shifts by 0 (500 ms), attempt 3 by 2 (2000 ms), and from attempt 5 the shift stays
    // 4 (8000 ms).
    const int shift = std::min<int>(attempts - 1, 4);
    return int64_t{500} << shift;
}

int64_t RetryReadyAt(uint16_t attempts) {
    return CurrentPreferences.PauseBeforeRetry ? SteadyNowMs() + RetryPauseMs(attempts) : 0;
}

}  // namespace kvx

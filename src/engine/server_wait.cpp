#include "engine/server_wait.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "http/url.h"
#include "platform/ascii.h"
#include "model/counter_urls.h"

namespace kvx {
namespace {

struct ServerWait {
    int64_t readyAtMs = 0;
    int32_t nextGrowingSeconds = 1;
};

std::mutex g_mutex;  // guards g_waits and g_latestReadyAt
std::unordered_map<std::string, ServerWait> g_waits;
int64_t g_latestReadyAt = 0;  // the latest readyAtMs of any server, so AnyServerWaiting is O(1)

}  // namespace

int64_t SteadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

std::string KeyOf(std::string_view scheme, std::string_view host, uint32_t port) {
    std::string key;
    key.reserve(scheme.size() + host.size() + 9);
    for (char c : scheme) key += LowerAscii(c);
    key += "://";
    for (char c : host) key += LowerAscii(c);
    if (port == 0) port = key.starts_with("https:") ? 443 : 80;
    key += ':';
    key += std::to_string(port);
    return key;
}

// The usual full URL, "scheme://host[:port]/...", holds no '@' and none of the marks the URL
// model treats specially in its authority: its parts are read off the text as ParseUrl would
// find them. Every queued item asks for its server, so a million of them skip a parse each.
std::optional<std::string> PlainServerKey(const std::string& fullUrl) {
    const size_t sep = fullUrl.find("://");
    if (sep == std::string::npos || fullUrl.find('@', sep + 3) != std::string::npos) {
        return std::nullopt;
    }
    const size_t end = std::min(fullUrl.find('/', sep + 3), fullUrl.size());
    const std::string_view authority = std::string_view(fullUrl).substr(sep + 3, end - sep - 3);
    for (char c : authority) {
        if (c == '#' || c == '?' || c == '&' || c == '\\' || c == '[') return std::nullopt;
    }
    const size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return std::string();
    // Leading digits, held at the largest signed 32-bit value as the URL model holds them.
    uint32_t port = 0;
    if (colon != std::string_view::npos) {
        constexpr uint32_t kMax = 0x7FFFFFFF;
        for (char c : authority.substr(colon + 1)) {
            if (c < '0' || c > '9') break;
            const uint32_t digit = static_cast<uint32_t>(c - '0');
            if (port > (kMax - digit) / 10) {
                port = kMax;
                break;
            }
            port = port * 10 + digit;
        }
    }
    return KeyOf(std::string_view(fullUrl).substr(0, sep), host, port & 0xFFFFu);
}

}  // namespace

std::string ServerKeyOf(const std::string& fullUrl) {
    if (std::optional<std::string> key = PlainServerKey(fullUrl)) return std::move(*key);
    ParsedUrl url = ParseUrl(fullUrl, false);
    if (!url.valid || url.host.empty()) return {};
    return KeyOf(url.scheme, url.host, static_cast<uint32_t>(url.port) & 0xFFFFu);
}

int32_t NoteServerBusy(const std::string& server, int32_t retryAfterSeconds) {
    std::lock_guard guard(g_mutex);
    ServerWait& wait = g_waits[server];
    int32_t seconds;
    if (retryAfterSeconds >= 0) {
        seconds = std::min(retryAfterSeconds, kMaxServerWaitSeconds);
    } else {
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
    if (!AnyServerWaiting()) return false;
    std::string url, baseUrl, full;
    ItemKind kind;
    if (!NextCounterUrl(url, baseUrl, kind) || !MakeFullUrl(full, url, baseUrl)) return false;
    return ServerWaitLeftMs(ServerKeyOf(full)) > 0;
}

void ClearServerWaits() {
    std::lock_guard guard(g_mutex);
    g_waits.clear();
    g_latestReadyAt = 0;
}

int64_t RetryPauseMs(uint16_t attempts) {
    if (attempts == 0) return 0;
    const int shift = std::min<int>(attempts - 1, 4);
    return int64_t{500} << shift;
}

}  // namespace kvx

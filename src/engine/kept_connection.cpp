/*
 * Lets a slot carry an open connection from one job to the next. A non-empty slot.keptServer marks
 * slot.connection as idle and names where it leads: KeepConnection sets that name,
 * TakeKeptConnection consumes it at the next job's start, and CloseKeptConnection drops both
 * between jobs. Connections are moved out under the global lock and destroyed after its release.
 */
#include "engine/kept_connection.h"

#include <poll.h>

#include <atomic>
#include <memory>
#include <new>

#include "engine/thread_slot.h"
#include "http/connection.h"
#include "platform/ascii.h"
#include "platform/sync.h"

namespace kvx {
namespace {

std::atomic<bool> g_keepAliveForRun{false};

// An idle kept connection that became readable was closed by the server or sent something
// unasked; either way it cannot carry the next request.
bool StillOpen(const CHTTPConnection& connection) {
    const ConnectionSocket* socket = connection.socket.get();
    if (socket == nullptr || !socket->connected || socket->HeldBytes() != 0 ||
        connection.bufferedCount != 0 ||
        socket->timeoutMs.load() == ConnectionSocket::kAbortTimeout) {
        return false;
    }
    pollfd entry{socket->handle, POLLIN, 0};
    // The zero timeout makes this a peek that never waits. Only 0, no event at all, passes, so
    // hang-ups and poll errors also count as closed.
    return ::poll(&entry, 1, 0) == 0;
}

}  // namespace

void SetKeepAliveForRun(bool on) { g_keepAliveForRun = on; }
bool KeepAliveForRun() { return g_keepAliveForRun.load(); }

// The fixed "://" keeps the key non-empty even for a URL without a scheme, which matters because
// an empty keptServer means nothing is kept.
std::string ServerKey(const std::string& fullUrl, const std::string& host, uint16_t port,
                      bool useProxy, const std::string& proxyHost, uint16_t proxyPort) {
    std::string key;
    size_t scheme = fullUrl.find("://");
    for (size_t i = 0; scheme != std::string::npos && i < scheme; ++i)
        key += LowerAscii(fullUrl[i]);
    key += "://";
    for (char c : host) key += LowerAscii(c);
    key += ':' + std::to_string(port);
    if (useProxy) {
        key += " via ";
        for (char c : proxyHost) key += LowerAscii(c);
        key += ':' + std::to_string(proxyPort);
    }
    return key;
}

bool TakeKeptConnection(ThreadSlot& slot, const std::string& server) {
    std::unique_ptr<CHTTPConnection> closing;
    {
        GlobalLockGuard lock(GlobalLock());
        const bool kept = !slot.keptServer.empty();
        const bool same = kept && slot.keptServer == server;
        slot.keptServer.clear();
        if (same && slot.connection && StillOpen(*slot.connection)) return true;
        // A connection object that was not kept stays for this job; a kept one that leads
        // elsewhere or has closed is replaced.
        if (kept || !slot.connection) closing = std::move(slot.connection);
        if (!slot.connection) slot.connection.reset(new (std::nothrow) CHTTPConnection());
    }
    // Closed outside the lock: a close is a system call that nobody else needs to wait for.
    closing.reset();
    return false;
}

void KeepConnection(ThreadSlot& slot, const std::string& server) {
    GlobalLockGuard lock(GlobalLock());
    slot.keptServer = server;
    slot.keptSince = TickCount32();
}

void CloseKeptConnection(ThreadSlot& slot, bool force) {
    std::unique_ptr<CHTTPConnection> closing;
    {
        GlobalLockGuard lock(GlobalLock());
        if (slot.busy || slot.keptServer.empty()) return;
        const ConnectionSocket* socket = slot.connection ? slot.connection->socket.get() : nullptr;
        const bool aborted =
            socket == nullptr || socket->timeoutMs.load() == ConnectionSocket::kAbortTimeout;
        // Unsigned subtraction survives a wrap of the tick counter: kept at 0xFFFFFF00 and checked
        // at 0x100 gives 512, still below the limit.
        if (!force && !aborted && TickCount32() - slot.keptSince < kKeptIdleMs) return;
        slot.keptServer.clear();
        closing = std::move(slot.connection);
    }
}

}  // namespace kvx

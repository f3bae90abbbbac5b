#include "engine/kept_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <set>

#include "engine/status.h"
#include "engine/thread_slot.h"
#include "http/connection.h"
#include "platform/ascii.h"
#include "platform/sync.h"

namespace kvx {
namespace {

constexpr const char* kUnaskedDataText =
    "Server sent data nobody asked for; its connections are no longer kept:";

std::atomic<bool> g_keepAliveForRun{false};

// Servers that sent data nobody asked for; guarded by the global lock.
std::set<std::string>& UnaskedDataServers() {
    static std::set<std::string> servers;
    return servers;
}

// Nothing waits on the connection, also after quietMs. Data that waits is noted against the
// server. Only the connection's own worker calls this; the watchdog only marks the socket.
bool NothingWaits(int slot, CHTTPConnection& connection, const std::string& server,
                  uint32_t quietMs) {
    ConnectionSocket* socket = connection.socket.get();
    if (socket == nullptr || !socket->connected) return false;
    auto pending = [&] {
        if (socket->timeoutMs.load() == ConnectionSocket::kAbortTimeout) {
            return ConnectionSocket::Pending::Closed;
        }
        return connection.bufferedCount != 0 ? ConnectionSocket::Pending::Data
                                             : socket->PeekPending();
    };
    // Our acknowledgement of what came goes out now rather than delayed (or with the next
    // request): a server whose unasked bytes wait for it, as Nagle's rule holds them, sends
    // them at once, and on loopback they are here before the check below.
    int on = 1;
    ::setsockopt(socket->handle, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    ConnectionSocket::Pending found = pending();
    if (found == ConnectionSocket::Pending::Nothing && quietMs > 0) {
        // Short and bounded; an abort meanwhile is seen right after it.
        pollfd entry{socket->handle, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::min(quietMs, kMaxQuietWaitMs))) != 0) {
            found = pending();
        }
    }
    if (found == ConnectionSocket::Pending::Data) NoteUnaskedData(slot, server);
    return found == ConnectionSocket::Pending::Nothing;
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
    CHTTPConnection* candidate = nullptr;
    {
        GlobalLockGuard lock(GlobalLock());
        const bool kept = !slot.keptServer.empty();
        const bool same = kept && slot.keptServer == server;
        slot.keptServer.clear();
        if (same && slot.connection) {
            candidate = slot.connection.get();
        } else {
            if (kept || !slot.connection) closing = std::move(slot.connection);
            if (!slot.connection) slot.connection.reset(new (std::nothrow) CHTTPConnection());
        }
    }
    // Whether the server closed the idle connection or sent something unasked is looked at once,
    // right before the request goes (KeptConnectionQuiet), which connects anew when it did; a
    // look here as well cost two more system calls per picture. Only this slot's worker uses
    // or replaces its connection, and the watchdog only marks the socket, so this needs no lock.
    const ConnectionSocket* socket = candidate != nullptr ? candidate->socket.get() : nullptr;
    if (socket != nullptr && socket->connected &&
        socket->timeoutMs.load() != ConnectionSocket::kAbortTimeout &&
        KeepsConnectionsTo(server)) {
        return true;
    }
    if (candidate != nullptr) {
        GlobalLockGuard lock(GlobalLock());
        closing = std::move(slot.connection);
        slot.connection.reset(new (std::nothrow) CHTTPConnection());
    }
    // Closed outside the lock: a close is a system call that nobody else needs to wait for.
    closing.reset();
    return false;
}

bool KeptConnectionQuiet(int slot, CHTTPConnection& connection, const std::string& server,
                         uint32_t quietMs) {
    return NothingWaits(slot, connection, server, quietMs);
}

uint32_t QuietWaitMs(const ThreadSlot& slot) {
    GlobalLockGuard lock(GlobalLock());
    return std::min(slot.keptReplyMs / 8, kMaxQuietWaitMs);
}

void NoteUnaskedData(int slot, const std::string& server) {
    {
        GlobalLockGuard lock(GlobalLock());
        if (!UnaskedDataServers().insert(server).second) return;
    }
    LogError(slot, kUnaskedDataText, server);
}

bool KeepsConnectionsTo(const std::string& server) {
    GlobalLockGuard lock(GlobalLock());
    return UnaskedDataServers().count(server) == 0;
}

void ForgetUnaskedData() {
    GlobalLockGuard lock(GlobalLock());
    UnaskedDataServers().clear();
}

void KeepConnection(ThreadSlot& slot, const std::string& server, uint32_t replyMs) {
    GlobalLockGuard lock(GlobalLock());
    slot.keptServer = server;
    slot.keptSince = TickCount32();
    slot.keptReplyMs = replyMs;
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

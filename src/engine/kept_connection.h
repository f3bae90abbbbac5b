#pragma once
// A slot keeps its job's connection when both ends agreed to keep it and the body ended where
// its length said; the slot's next job to the same server (scheme, host, port and proxy) sends
// on it instead of connecting. Any other job, a failure, an abort or a connection idle for
// kKeptIdleMs closes it.
//
// Threads: the slot's own worker keeps, takes and closes its connection, all under the global
// lock, so the watchdog (which marks a kept connection's socket to abort it) never reaches a
// destroyed object.

#include <cstdint>
#include <string>
#include <string_view>

namespace kvx {

struct ThreadSlot;
class CHTTPConnection;

inline constexpr uint32_t kKeptIdleMs = 4000;

// The requests of a retrieval ask to keep their connections (the command line's --keep-alive,
// the tests' keep-alive switch), whatever the project's Connection field says.
void SetKeepAliveForRun(bool on);
bool KeepAliveForRun();

// Identifies where a connection goes: the URL's scheme, host and port, and the proxy if any.
std::string ServerKey(const std::string& fullUrl, const std::string& host, uint16_t port,
                      bool useProxy, const std::string& proxyHost, uint16_t proxyPort);

// The job's start: true when the slot's kept connection goes to server, is connected and not
// marked to abort; it then belongs to the job, which still asks KeptConnectionQuiet before it
// sends on it. Otherwise a kept connection is closed and the slot holds a new,
// unconnected one (false also when none could be created: `connection` is then null).
bool TakeKeptConnection(ThreadSlot& slot, const std::string& server);

// The job's end after a clean exchange: the connection stays in the slot for the next job.
// replyMs: how long its reply took to come.
void KeepConnection(ThreadSlot& slot, const std::string& server, uint32_t replyMs);

// A kept connection carries the next request only when nothing waits on it: neither in our
// read-ahead nor on the socket. Bytes that wait there were sent unasked, and a reply that was
// already waiting before a request went out is not that request's. A server whose last reply
// took long may still be sending what it was not asked for: the connection must stay quiet for
// an eighth of that time (at most kMaxQuietWaitMs) before it is trusted with the next request.
// Called by the job right before it writes its request on a kept connection; false means:
// connect anew. Unasked data also marks the server (below).
inline constexpr uint32_t kMaxQuietWaitMs = 50;
bool KeptConnectionQuiet(int slot, CHTTPConnection& connection, const std::string& server,
                         uint32_t quietMs);
// The quiet wait before the slot's kept connection carries another request.
uint32_t QuietWaitMs(const ThreadSlot& slot);

// A server that sent data nobody asked for gets no kept connection again in this retrieval: a
// server that answers once too often would otherwise shift every later reply by one, each
// picture holding the one before. Logged once per server.
void NoteUnaskedData(int slot, const std::string& server);
bool KeepsConnectionsTo(const std::string& server);
// The retrieval's start.
void ForgetUnaskedData();

// Closes the slot's kept connection when it has been idle for kKeptIdleMs, was marked to abort,
// or always when force is set. Called by the slot's worker between jobs.
void CloseKeptConnection(ThreadSlot& slot, bool force);

}  // namespace kvx

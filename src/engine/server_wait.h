#pragma once
// Servers that asked to be left alone for a while (429 or 503): the time before which no new
// request goes to them, and the growing pause of those that did not say how long. Also the short
// growing pause before an item's retry. Any thread; a mutex of its own guards the table, taken
// for short steps only, and never while it waits for the global lock.

#include <cstdint>
#include <string>

#include "http/server_key.h"
#include "platform/sync.h"

namespace kvx {

// The longest wait a server may ask for, and the growing pause (1, 2, 4, ... seconds) for a
// server that asks without saying how long.
inline constexpr int32_t kMaxServerWaitSeconds = 600;
inline constexpr int32_t kMaxGrowingWaitSeconds = 60;

// The server asked to wait: retryAfterSeconds from its Retry-After (negative: not given). Returns
// the seconds it is left alone from now on.
int32_t NoteServerBusy(const std::string& server, int32_t retryAfterSeconds);

// The server answered with anything else: its growing pause starts again from one second.
void NoteServerAnswered(const std::string& server);

// Milliseconds until the server may be asked again; 0 when it may be asked now.
int64_t ServerWaitLeftMs(const std::string& server);

// Whether any server is waiting now (a cheap test before looking at each item).
bool AnyServerWaiting();

// Whether the next counter URL's server is waiting (the counter is then not advanced). Takes the
// global lock itself; the dispatcher calls it holding it.
bool CounterServerWaiting();

// Forgets every server (the start of a retrieval, tests).
void ClearServerWaits();

// The pause before the next attempt of an item that has made attempts so far: 500 ms, 1 s, 2 s,
// ... up to 8 s.
int64_t RetryPauseMs(uint16_t attempts);
// When a failed item may go again (SteadyNowMs time): after RetryPauseMs with the preference
// "pause before retry", otherwise at once (0).
int64_t RetryReadyAt(uint16_t attempts);

}  // namespace kvx

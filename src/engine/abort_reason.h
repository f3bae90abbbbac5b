#pragma once
// Why the running retrieval ends: the message shown once it has ended.
//
// Kept as a slot of the interface texts rather than a text reference, so the message is read
// through UiText when it is shown and follows a change of language made meanwhile. A single
// value read and written without the global lock by any thread.

namespace kvx {

// No reason: the retrieval ends silently.
inline constexpr int kNoAbortReason = -1;

// The slot of the message, or kNoAbortReason.
int AbortReason();
void SetAbortReason(int slot);
void ClearAbortReason();

}  // namespace kvx

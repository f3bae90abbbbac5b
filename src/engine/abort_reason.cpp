// The one slot of why the running retrieval ends, read and written by any thread.
#include "engine/abort_reason.h"

#include <atomic>

namespace kvx {
namespace {
std::atomic<int> g_abortReason{kNoAbortReason};
}  // namespace

int AbortReason() { return g_abortReason.load(std::memory_order_acquire); }
// A reader that loads this slot also sees the caller's earlier writes.
void SetAbortReason(int slot) { g_abortReason.store(slot, std::memory_order_release); }
void ClearAbortReason() { g_abortReason.store(kNoAbortReason, std::memory_order_release); }

}  // namespace kvx

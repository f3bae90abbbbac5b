#include "engine/queue.h"

#include <atomic>

#include "platform/sync.h"

namespace kvx {
namespace {
std::list<QueueItem> g_queue;
std::list<ExclusionMask> g_masks;
std::atomic<bool> g_onHold{false};
}  // namespace

void QueueClear() {
    GlobalLockGuard lock(GlobalLock());
    g_onHold = false;
    g_queue.clear();
}

void MasksClear() {
    GlobalLockGuard lock(GlobalLock());
    g_masks.clear();
}

int32_t QueueCount() {
    GlobalLockGuard lock(GlobalLock());
    return static_cast<int32_t>(g_queue.size());
}

bool QueueOnHold() { return g_onHold; }
void SetQueueOnHold(bool on) { g_onHold = on; }

std::list<QueueItem>& QueueItems() { return g_queue; }
std::list<ExclusionMask>& MaskItems() { return g_masks; }

}  // namespace kvx

#include "engine/job.h"

#include "engine/thread_slot.h"

namespace kvx {

// Placeholder until the job is built: ends at once and keeps the contract.
void RetrieverThread(int slot) {
    {
        GlobalLockGuard lock(GlobalLock());
        Slots[static_cast<size_t>(slot)].busy = false;
    }
    if (SlotSemaphore) SlotSemaphore->Release(1, nullptr);
}

}  // namespace kvx

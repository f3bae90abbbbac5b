/*
 * Provides the global lock, a counting semaphore and a wrapping tick count. The semaphore keeps
 * its free units and a tally of releases under one mutex; Acquire waits on the first and
 * WaitForReleaseAfter on the second, through one condition variable.
 */
#include "platform/sync.h"

namespace kvx {

std::recursive_mutex& GlobalLock() {
    static std::recursive_mutex lock;
    return lock;
}

CountingSemaphore::CountingSemaphore(int32_t initial, int32_t maximum)
    : count_(initial), maximum_(maximum) {}

bool CountingSemaphore::Acquire(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!available_.wait_for(lock, timeout, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
}

bool CountingSemaphore::Release(int32_t count, int32_t* previousCount) {
    std::lock_guard lock(mutex_);
    // Subtracting avoids the overflow that count_ + count could cause: with 2 of 4 units free,
    // releasing 3 is refused.
    if (count <= 0 || count > maximum_ - count_) return false;
    if (previousCount) *previousCount = count_;
    count_ += count;
    ++releases_;
    // Waking just one thread could pick a WaitForReleaseAfter caller and leave an Acquire asleep.
    available_.notify_all();
    return true;
}

uint64_t CountingSemaphore::Releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
}

bool CountingSemaphore::WaitForReleaseAfter(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return available_.wait_for(lock, timeout, [&] { return releases_ > seen; });
}

int32_t CountingSemaphore::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

uint32_t TickCount32() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

}  // namespace kvx

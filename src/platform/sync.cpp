// The global lock, the semaphore of the worker slots, the hand-over waits and the clocks.
#include "platform/sync.h"

namespace kvx {

namespace {
std::atomic<uint64_t> g_lateWakeups{0};
}  // namespace

uint64_t LateWakeups() { return g_lateWakeups.load(); }
void CountLateWakeup() { g_lateWakeups.fetch_add(1); }

std::recursive_mutex& GlobalLock() {
    static std::recursive_mutex lock;
    return lock;
}

CountingSemaphore::CountingSemaphore(int32_t initial, int32_t maximum)
    : count_(initial), maximum_(maximum) {}

bool CountingSemaphore::Acquire(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!available_.Wait(lock, timeout, [this] { return count_ > 0; })) return false;
    --count_;
    return true;
}

bool CountingSemaphore::Release(int32_t count, int32_t* previousCount) {
    std::lock_guard lock(mutex_);
    if (count <= 0 || count > maximum_ - count_) return false;
    if (previousCount) *previousCount = count_;
    count_ += count;
    ++changes_;
    available_.NotifyAll();
    return true;
}

bool CountingSemaphore::WaitUntilFull(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return available_.Wait(lock, timeout, [this] { return count_ == maximum_; });
}

uint64_t CountingSemaphore::Changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void CountingSemaphore::Signal() {
    std::lock_guard lock(mutex_);
    ++changes_;
    available_.NotifyAll();
}

bool CountingSemaphore::WaitForChangeAfter(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return available_.Wait(lock, timeout, [&] { return changes_ > seen; });
}

int32_t CountingSemaphore::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

int64_t SteadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t TickCount32() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

}  // namespace kvx

// The global lock, the semaphore of the worker slots, the hand-over waits and the clocks.
#include "platform/sync.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kvx {

namespace {
std::atomic<uint64_t> g_lateWakeups{0};
}  // namespace

uint64_t LateWakeups() { return g_lateWakeups.load(); }
void CountLateWakeup() { g_lateWakeups.fetch_add(1); }

namespace {

// Tries before sleeping: long enough for a short hold on another core to end, short enough that
// a holder that was switched out costs little.
constexpr int kSpinTries = 200;

void FutexWait(std::atomic<int>& word, int value) {
    // Returns at once when the word changed meanwhile; a spurious return only loops.
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
              nullptr, 0);
}

void FutexWakeOne(std::atomic<int>& word) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
              0);
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

// Only the holder stores its own id, and clears it before it lets go: another thread can never
// read its own id here unless it holds the lock.
bool SpinningRecursiveMutex::OwnedHere(std::thread::id self) {
    if (owner_.load(std::memory_order_relaxed) != self) return false;
    ++depth_;
    return true;
}

bool SpinningRecursiveMutex::try_lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (OwnedHere(self)) return true;
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        return false;
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void SpinningRecursiveMutex::lock() {
    const std::thread::id self = std::this_thread::get_id();
    if (OwnedHere(self)) return;
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        LockContended();
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
}

void SpinningRecursiveMutex::LockContended() {
    for (int i = 0; i < kSpinTries; ++i) {
        CpuRelax();
        int expected = 0;
        if (state_.load(std::memory_order_relaxed) == 0 &&
            state_.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return;
        }
    }
    // Whoever takes the lock from here on marks it 2, so that its release wakes the next sleeper.
    while (state_.exchange(2, std::memory_order_acquire) != 0) FutexWait(state_, 2);
}

void SpinningRecursiveMutex::unlock() {
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    if (state_.exchange(0, std::memory_order_release) == 2) FutexWakeOne(state_);
}

SpinningRecursiveMutex& GlobalLock() {
    static SpinningRecursiveMutex lock;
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

#pragma once
// The process-wide synchronisation pieces: the one re-entrant global lock, the counting
// semaphore of the worker slots and the wrapping millisecond tick count.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kvx {

// The global lock. Held only for short steps, never across a network wait, a sleep or a
// semaphore wait.
std::recursive_mutex& GlobalLock();

using GlobalLockGuard = std::lock_guard<std::recursive_mutex>;

// A counting semaphore whose release reports the count it had before, as the dispatcher needs
// to tell when every unit came back.
class CountingSemaphore {
public:
    CountingSemaphore(int32_t initial, int32_t maximum);

    // Waits up to timeout for a unit; false on time-out.
    bool Acquire(std::chrono::milliseconds timeout);

    // Returns count units; false (and no change) when that would exceed the maximum.
    // previousCount receives the count before the release.
    bool Release(int32_t count, int32_t* previousCount);

    int32_t Count() const;

    // Successful releases so far, and a wait (up to timeout) until there are more than seen:
    // lets a poller sleep only until a unit comes back.
    uint64_t Releases() const;
    bool WaitForReleaseAfter(uint64_t seen, std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable available_;
    int32_t count_;
    int32_t maximum_;
    uint64_t releases_ = 0;
};

// Milliseconds of a steady clock, as unsigned 32 bits: it wraps after about 49.7 days, so
// differences are taken modulo 2^32.
uint32_t TickCount32();

}  // namespace kvx

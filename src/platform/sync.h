#pragma once
// The process-wide synchronisation pieces: the one re-entrant global lock, the counting
// semaphore of the worker slots and the wrapping millisecond tick count.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kvx {

// Slices of the hand-over waits (a unit back, a job handed, the retrieval's end) that ended by
// time-out although what they waited for had come and nobody had notified them since they began:
// a wake-up that was due and never sent, which costs a whole slice. Zero in a sound run; tests
// read it.
uint64_t LateWakeups();
void CountLateWakeup();

// A condition variable for one hand-over, whose wakers change the waited-for state and call
// NotifyAll under the same hold of the waiter's mutex. It counts its notifications, so that a
// waiter can tell a lost wake-up from one that came just as its slice ran out (or was only
// scheduled after it).
class HandOverSignal {
public:
    // Under the waiters' mutex.
    void NotifyAll() {
        ++notifies_;
        cv_.notify_all();
    }

    // Waits until ready() or the time-out; true when ready() holds. A time-out that finds
    // ready() true without a notification since the wait began counts as a late wake-up.
    template <class Ready>
    bool Wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout, Ready ready) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const uint64_t seen = notifies_;
        while (!ready()) {
            if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
                if (!ready()) return false;
                if (notifies_ == seen) CountLateWakeup();
                return true;
            }
        }
        return true;
    }

private:
    std::condition_variable cv_;
    uint64_t notifies_ = 0;  // guarded by the waiters' mutex
};

// A re-entrant lock that spins briefly before it sleeps. The global lock's holds are short steps
// that every worker takes dozens of times per picture: a lock that slept at once made each
// contended hold a pair of futex calls and a thread switch, longer than the hold itself.
class SpinningRecursiveMutex {
public:
    void lock();
    bool try_lock();
    void unlock();

private:
    bool OwnedHere(std::thread::id self);
    void LockContended();

    // 0 free, 1 held, 2 held and someone may sleep on it.
    std::atomic<int> state_{0};
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // only the holder touches it
};

// The global lock. Held only for short steps, never across a network wait, a sleep or a
// semaphore wait.
SpinningRecursiveMutex& GlobalLock();

using GlobalLockGuard = std::lock_guard<SpinningRecursiveMutex>;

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

    // Waits up to timeout until all maximum units are back; true when they are.
    bool WaitUntilFull(std::chrono::milliseconds timeout);

    // Changes so far (successful releases and Signal calls), and a wait (up to timeout) until
    // there are more than seen: lets a poller sleep only until a unit comes back or Signal
    // tells it that something else it waits for has come.
    uint64_t Changes() const;
    void Signal();
    bool WaitForChangeAfter(uint64_t seen, std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    HandOverSignal available_;
    int32_t count_;
    int32_t maximum_;
    uint64_t changes_ = 0;
};

// Milliseconds of a steady clock, as unsigned 32 bits: it wraps after about 49.7 days, so
// differences are taken modulo 2^32.
uint32_t TickCount32();

// Milliseconds of a steady clock; only differences mean anything.
int64_t SteadyNowMs();

}  // namespace kvx

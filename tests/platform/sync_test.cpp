#include "platform/sync.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace kvx {
namespace {

TEST(CountingSemaphore, ReleaseReportsPreviousCountAndKeepsMaximum) {
    CountingSemaphore sem(0, 2);
    // No count can be -1, so reading 0 afterwards proves that Release stored the previous count.
    int32_t previous = -1;
    EXPECT_TRUE(sem.Release(1, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_TRUE(sem.Release(1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(sem.Release(1, &previous)) << "beyond the maximum";
    EXPECT_EQ(sem.Count(), 2);
    // A zero timeout only polls. Two calls use up the count of 2, and the third has to time out.
    EXPECT_TRUE(sem.Acquire(std::chrono::milliseconds(0)));
    EXPECT_TRUE(sem.Acquire(std::chrono::milliseconds(0)));
    EXPECT_FALSE(sem.Acquire(std::chrono::milliseconds(10)));
}

TEST(CountingSemaphore, WaiterWakesOnRelease) {
    CountingSemaphore sem(0, 1);
    std::thread releaser([&] {
        // The pause gives the main thread time to start waiting. The 5 seconds below are only an
        // upper limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sem.Release(1, nullptr);
    });
    EXPECT_TRUE(sem.Acquire(std::chrono::seconds(5)));
    releaser.join();
}

TEST(CountingSemaphore, WaitForChangeEndsOnTheNextReleaseOrSignal) {
    CountingSemaphore sem(0, 2);
    uint64_t seen = sem.Changes();
    EXPECT_FALSE(sem.WaitForChangeAfter(seen, std::chrono::milliseconds(10))) << "none yet";
    std::thread releaser([&] { sem.Release(1, nullptr); });
    EXPECT_TRUE(sem.WaitForChangeAfter(seen, std::chrono::seconds(5)));
    releaser.join();
    EXPECT_EQ(sem.Changes(), seen + 1);
    EXPECT_FALSE(sem.Release(5, nullptr));
    EXPECT_EQ(sem.Changes(), seen + 1) << "a refused release is no change";

    std::thread signaller([&] { sem.Signal(); });
    EXPECT_TRUE(sem.WaitForChangeAfter(seen + 1, std::chrono::seconds(5)));
    signaller.join();
    EXPECT_EQ(sem.Count(), 1) << "a signal gives no unit";
}

TEST(CountingSemaphore, WaitUntilFullEndsWithTheLastUnit) {
    CountingSemaphore sem(1, 3);
    EXPECT_FALSE(sem.WaitUntilFull(std::chrono::milliseconds(0)));
    std::thread releaser([&] {
        sem.Release(1, nullptr);
        sem.Release(1, nullptr);
    });
    EXPECT_TRUE(sem.WaitUntilFull(std::chrono::seconds(5)));
    releaser.join();
    EXPECT_EQ(sem.Count(), 3);
}

// A slice that runs out although its state had come, with no notification since it began,
// means a waker forgot to notify.
TEST(HandOverSignal, CountsATimeOutWhoseStateCameUnannouncedAsLate) {
    std::mutex m;
    HandOverSignal signal;
    bool ready = false;
    const uint64_t before = LateWakeups();
    {
        std::unique_lock lock(m);
        EXPECT_FALSE(signal.Wait(lock, std::chrono::milliseconds(1), [&] { return ready; }));
    }
    EXPECT_EQ(LateWakeups(), before) << "a time-out with nothing due is no late wake-up";

    for (bool notify : {true, false}) {
        SCOPED_TRACE(notify);
        ready = false;
        std::thread waker;
        {
            std::unique_lock lock(m);
            // The waker gets the mutex only once the waiter waits.
            waker = std::thread([&] {
                std::lock_guard guard(m);
                ready = true;
                if (notify) signal.NotifyAll();
            });
            EXPECT_TRUE(signal.Wait(lock, std::chrono::milliseconds(notify ? 5000 : 50),
                                    [&] { return ready; }));
        }
        waker.join();
        EXPECT_EQ(LateWakeups(), before + (notify ? 0 : 1));
    }
}

TEST(GlobalLock, IsReentrant) {
    GlobalLockGuard outer(GlobalLock());
    // A lock that is not reentrant would hang here, on the same thread.
    GlobalLockGuard inner(GlobalLock());
    SUCCEED();
}

TEST(TickCount32, AdvancesWithTime) {
    uint32_t start = TickCount32();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 5 gives 11.
    // Asking for 10 after sleeping 15 leaves room for a coarse clock.
    EXPECT_GE(static_cast<uint32_t>(TickCount32() - start), 10u);
}

}  // namespace
}  // namespace kvx

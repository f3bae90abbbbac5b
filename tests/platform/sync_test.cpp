/*
 * These tests cover the basic threading and timing tools: a counting semaphore with a maximum, a
 * process-wide lock, and a 32-bit millisecond counter. The semaphore keeps a running number of
 * successful releases beside its count, so a thread can wait for the next release.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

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

TEST(CountingSemaphore, WaitForReleaseEndsOnTheNextRelease) {
    CountingSemaphore sem(0, 2);
    // The number is read before the releasing thread starts, so a release that comes before the
    // wait begins is still noticed.
    uint64_t seen = sem.Releases();
    EXPECT_FALSE(sem.WaitForReleaseAfter(seen, std::chrono::milliseconds(10))) << "none yet";
    std::thread releaser([&] { sem.Release(1, nullptr); });
    EXPECT_TRUE(sem.WaitForReleaseAfter(seen, std::chrono::seconds(5)));
    releaser.join();
    EXPECT_EQ(sem.Releases(), seen + 1);
    // Five is more than the maximum of 2 whatever the count is now.
    EXPECT_FALSE(sem.Release(5, nullptr));
    EXPECT_EQ(sem.Releases(), seen + 1) << "a refused release is no release";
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

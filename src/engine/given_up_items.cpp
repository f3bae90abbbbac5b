/*
 * Keeps one process-wide atomic tally that threads raise, read and zero without a lock.
 */
#include "engine/given_up_items.h"

#include <atomic>

namespace kvx {
namespace {

// Relaxed order suffices: the number publishes no other data.
std::atomic<uint32_t> g_givenUp{0};

}  // namespace

void CountGivenUpItem() { g_givenUp.fetch_add(1, std::memory_order_relaxed); }
uint32_t GivenUpItems() { return g_givenUp.load(std::memory_order_relaxed); }
void ResetGivenUpItems() { g_givenUp.store(0, std::memory_order_relaxed); }

}  // namespace kvx

// The five worker slots and the values of a retrieval that several threads share.
#include "engine/thread_slot.h"

#include "http/connection.h"

namespace kvx {

ThreadSlot::ThreadSlot() = default;
ThreadSlot::~ThreadSlot() = default;

std::array<ThreadSlot, kSlotCount> Slots;

std::atomic<bool> Retrieving{false};
std::atomic<bool> StopRequested{false};
std::atomic<uint32_t> SuccessiveFailures{0};
std::atomic<bool> WatchdogRunning{false};
CountingSemaphore* SlotSemaphore = nullptr;

}  // namespace kvx

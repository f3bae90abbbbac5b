#pragma once
// One retrieval job: fetches the URL of one slot and disposes of what arrives.

namespace kvx {

// The worker thread's body. Contract with the dispatcher: the slot is busy and filled with its
// job when this starts; it uses only that slot; as its last actions it clears the slot's busy
// flag under the global lock and returns one unit of SlotSemaphore.
void RetrieverThread(int slot);

}  // namespace kvx

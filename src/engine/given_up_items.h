#pragma once
// Items that a retrieval gave up on: a failed attempt that could not go back into the queue
// (the retry limit, a URL that cannot be queued again, no memory) or a reply that cannot be
// acted on. Items that a rule of the user's dropped (masks, short pictures, replies not to be
// retried) are not counted. The command line's exit status tells a script about them.

#include <cstdint>

namespace kvx {

// Any thread.
void CountGivenUpItem();
uint32_t GivenUpItems();

// Before a retrieval starts (front end's thread).
void ResetGivenUpItems();

}  // namespace kvx

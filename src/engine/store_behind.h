#pragma once
// Storing small pictures behind their jobs. A picture whose whole body came and fits in memory
// waits in its slot while the slot's next job sends its request, and is stored while the server
// prepares the answer: on small pictures the file's system calls took as long as fetching them,
// and the worker would only have waited for the reply meanwhile. The item is counted as stored
// only once its file holds every byte; a picture that could not be stored goes back to the
// queue, as it would from its job.
//
// Threads: each slot's picture belongs to the slot's worker, which hands it over and stores it;
// no other thread touches it. A retrieval enables this at its start and, once every worker has
// ended (each stores its slot's picture before it waits for another job), disables it again.

#include <cstdint>
#include <memory>
#include <string>

#include "http/reply.h"

namespace kvx {

struct PictureToStore {
    // The item, as a re-queue and the account name it.
    std::string queueUrl, baseUrl;  // its queue entry's fields
    std::string fullUrl;            // its resolved address
    uint16_t retryCount = 0;
    // Where it goes (as OpenTargetFile names a new file) and what it holds.
    std::string host, path, extension;
    CalendarTime lastModified;
    // The body, received straight into this buffer of `room` bytes; `size` of them are its own.
    std::unique_ptr<char[]> bytes;
    size_t room = 0;
    size_t size = 0;
};

// The largest body stored behind its job; larger ones are written as they come.
inline constexpr uint32_t kStoredBehindMax = 64 * 1024;

// The retrieval's start and end (the dispatcher).
void StartStoreBehind();
void EndStoreBehind();

// Leaves the picture in the slot to be stored by StorePictureBehind, moving from it only when
// true. False outside a retrieval (a job run alone): the caller then writes it itself.
bool StoreBehind(int slot, PictureToStore&& picture);

// Stores the slot's waiting picture, if any, and settles its item: stored once its file holds
// every byte, or, when the file could not be made or written, logged and re-queued for another
// attempt (no file is left). The slot's worker calls it once the next request went, before any
// pause, at a job's end when the picture is not that job's own, and before it waits for a job.
void StorePictureBehind(int slot);

// Pictures waiting in their slots; while there are any, the retrieval is not finished (one that
// fails to store comes back to the queue). Under the global lock.
int32_t PicturesStoringBehind();

}  // namespace kvx

#pragma once
// The seam through which the model reaches the engine that runs on it, as platform/frontend.h
// is the core's seam to the front end: the queue tells the running retrieval's account about
// items taken on and dropped, wakes the retrieval manager, and asks which servers wait; the
// project file takes the jobs the worker threads hold; clearing the statistics has their line
// recomposed. The engine installs its side; with none installed every call does nothing, as in
// a program that never retrieves.

#include <cstdint>
#include <string>
#include <vector>

#include "model/item_kind.h"

namespace kvx {

// A job a worker thread holds, as the project file keeps it with the queue.
struct HeldJob {
    std::string url;
    std::string baseUrl;
    ItemKind kind = ItemKind::HtmlPage;
    uint16_t retryCount = 0;  // as the thread's slot holds it
};

class RetrievalSeam {
public:
    virtual ~RetrievalSeam() = default;

    // Whether a retrieval runs (from Start until its end).
    virtual bool RetrievalRunning() { return false; }

    // A new item entered the queue, or was refused by the user's rules or the retry limit.
    virtual void ItemTakenOn() {}
    virtual void ItemDropped() {}
    // Refused by the retry limit; url as shown (made absolute where it could be).
    virtual void ItemOutOfAttempts(const std::string& /*url*/) {}
    // An item was appended; under the global lock, with the item.
    virtual void ItemQueued() {}
    // The queue was emptied as a whole.
    virtual void QueueCleared() {}
    // Whether any server asked for a pause, and how long the one of this key still waits.
    virtual bool AnyServerWaiting() { return false; }
    virtual int64_t ServerWaitLeftMs(const std::string& /*server*/) { return 0; }
    // Appends the busy threads' jobs; under the global lock.
    virtual void HeldJobs(std::vector<HeldJob>& /*jobs*/) {}
    // The statistics were changed outside a retrieval.
    virtual void StatisticsChanged() {}
};

// The installed side; a do-nothing one when none is installed.
RetrievalSeam& CurrentRetrievalSeam();

// Installs seam (not owned; nullptr restores the do-nothing one).
void InstallRetrievalSeam(RetrievalSeam* seam);

}  // namespace kvx

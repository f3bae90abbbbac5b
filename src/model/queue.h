#pragma once
// The retrieval queue: items waiting besides the counter URLs. Every item enters through
// QueueAdd, which keeps the retry limit, the masks and the duplicate rule. The list and its
// duplicate index are guarded by the global lock; every function here takes it itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/item_kind.h"
#include "model/masks.h"
#include "http/auth.h"

namespace kvx {

struct QueueItem {
    ItemKind kind = ItemKind::HtmlPage;
    std::string url;      // absolute, or relative to baseUrl
    std::string baseUrl;  // may be empty
    uint16_t retryCount = 0;
    std::unique_ptr<AuthState> auth;  // a challenge carried to the next attempt, or null
    uint32_t resumeSize = 0;
    std::string resumeFile;
    // Kept for this run only (never saved): not handed out before this SteadyNowMs() time, and
    // the server its full URL names, so that items of a waiting server are passed over.
    int64_t readyAtMs = 0;
    std::string server;
};

// The queue holds what a project file can hold: a url or baseUrl longer than this is refused
// as BadUrl, since the saved project would not load again.
inline constexpr size_t kMaxQueueUrlBytes = 1023;

enum class QueueAddResult { Added = 0, BadUrl = 1, RetryLimit = 2, NoMemory = 3, Excluded = 4,
                            Duplicate = 5 };

// Whether an item is new to the running retrieval's account (run_account.h), or one that a job
// holds and puts back: its re-queue or the target of its redirect, which the job accounts for.
enum class QueueEntry { New, Returning };

// A new item that is added counts as taken on; one the masks refuse as taken on and dropped,
// one the retry limit refuses as taken on and failed.
bool QueueAdd(const std::string& url, const std::string& baseUrl, ItemKind kind,
              uint16_t retryCount, QueueAddResult* result = nullptr,
              const AuthState* auth = nullptr, uint32_t resumeSize = 0,
              const std::string& resumeFile = {}, int64_t readyAtMs = 0,
              QueueEntry entry = QueueEntry::New);

struct QueueNode;  // an item as the queue keeps it (queue.cpp)

// Items made ready outside the global lock (a list file's addresses, a project file's records
// while the file is read), in order, for QueueAddBatch. The checks come when they are added.
class QueueBatch {
public:
    QueueBatch() = default;
    ~QueueBatch() { Clear(); }
    QueueBatch(const QueueBatch&) = delete;
    QueueBatch& operator=(const QueueBatch&) = delete;

    // False, with nothing appended, when a text is longer than kMaxQueueUrlBytes or there is no
    // memory for the item.
    bool Append(std::string_view url, std::string_view baseUrl, ItemKind kind,
                uint16_t retryCount);
    // Gives the item at index the partial file QueueAdd's resumeSize and resumeFile give;
    // false when there is none or no memory.
    bool SetResume(size_t index, uint32_t resumeSize, std::string_view resumeFile);
    size_t Size() const { return nodes_.size(); }
    void Clear();

private:
    friend int QueueAddBatch(QueueBatch& batch, QueueEntry entry);
    std::vector<QueueNode*> nodes_;
};

// Passes every item of the batch, in order, through what QueueAdd does with it (retry limit,
// masks, duplicate rule, account), in one hold of the global lock, and empties the batch; the
// number added.
int QueueAddBatch(QueueBatch& batch, QueueEntry entry = QueueEntry::New);

// Items QueueAdd has added so far; each addition also wakes the retrieval manager.
uint64_t QueueAdditions();

// Takes the head item into the outputs. auth, when given, receives the item's challenge or gets
// scheme 0. False while the queue is on hold or empty.
bool QueueTakeFirst(std::string& url, std::string& baseUrl, ItemKind& kind, uint16_t& retryCount,
                    AuthState* auth, uint32_t* resumeSize, std::string& resumeFile);

// Takes the first item that may be retrieved now: its own pause is over and its server is not
// waiting. waiting tells whether items were passed over for that reason (the queue is not dry).
// False, with waiting false, while the queue is on hold or empty.
bool QueueTakeReady(std::string& url, std::string& baseUrl, ItemKind& kind, uint16_t& retryCount,
                    AuthState* auth, uint32_t* resumeSize, std::string& resumeFile, bool& waiting);

// Passes every item through QueueAdd again; the number dropped (each dropped by the user's rules
// in the running retrieval's account).
int ApplyExclusions();

// Discards every item and clears QueueOnHold. While a retrieval runs, the items removed here and
// by QueueRemoveAt count as dropped by the user.
void QueueClear();

// Removes the item at position index (0 = head); false when there is none.
bool QueueRemoveAt(size_t index);

// What the queue page shows and edits of an item.
struct QueueItemFields {
    ItemKind kind = ItemKind::HtmlPage;
    std::string url;
    std::string baseUrl;
    uint16_t retryCount = 0;
};

// The item at position index; nothing when there is none.
std::optional<QueueItemFields> QueueItemAt(size_t index);

// Replaces the four fields of the item at index as given, without QueueAdd's checks (the user
// edits an item in place), and marks the project modified; false when there is none or a text
// is longer than kMaxQueueUrlBytes.
bool QueueReplaceAt(size_t index, const QueueItemFields& fields);

// The url of the item at position index; nothing when there is none. The queue page reads
// its rows this way, so a million items open at once.
std::optional<std::string> QueueUrlAt(size_t index);

// The url of every item, in order.
std::vector<std::string> QueueUrls();

int32_t QueueCount();
bool QueueOnHold();
void SetQueueOnHold(bool on);

// Calls visit for every item in order, under the global lock, with a copy of the item.
void QueueForEach(const std::function<void(const QueueItem&)>& visit);

// What a project file keeps of an item. The texts view the item or a buffer of the walk and
// last until visit returns.
struct QueueItemView {
    ItemKind kind = ItemKind::HtmlPage;
    std::string_view url;
    std::string_view baseUrl;
    uint16_t retryCount = 0;
    uint32_t resumeSize = 0;
    std::string_view resumeFile;
};

// Calls visit for every item in order, under the global lock, without copying it (the project
// file's writer walks a million items this way).
void QueueForEachView(const std::function<void(const QueueItemView&)>& visit);

}  // namespace kvx

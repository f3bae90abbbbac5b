#pragma once
// The URLs a retrieval has already retrieved, is retrieving or has queued from a page or a
// redirect, so that with NoDuplicateUrls each picture is fetched once however many pages show
// it. A URL is kept as a 64-bit hash in an open-addressing table: a look-up costs O(1) and a URL
// about 8 to 21 bytes (16.8 at one million), whatever its length. Two URLs share a hash with a
// chance of about n^2 / 2^65 (1 in 36 million for a million URLs); the seed is random per process,
// so that no page can aim at a collision.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/item_kind.h"
#include "model/queue.h"

namespace kvx {

// One set; not synchronised (the process-wide one below has its own mutex).
class SeenUrlSet {
public:
    // True when url was not in the set (it is now).
    bool Insert(std::string_view url);
    bool Contains(std::string_view url) const;
    void Clear();
    size_t Count() const { return count_; }
    size_t Bytes() const { return capacity_ * sizeof(uint64_t); }

private:
    void Grow();
    bool InsertHash(uint64_t hash);
    std::unique_ptr<uint64_t[]> slots_;  // 0 marks a free slot
    size_t capacity_ = 0;                // a power of two, or 0
    size_t count_ = 0;
};

// The process-wide set of the running retrieval; any thread.
bool SeenUrlsInsert(std::string_view fullUrl);
void SeenUrlsClear();

// Whether the set is in use: while a retrieval runs, with the project's NoDuplicateUrls and the
// preference RememberSeenUrls.
bool RememberingSeenUrls();

// The job is retrieving fullUrl: later links to it are not queued.
void NoteUrlRetrieving(const std::string& fullUrl);

// QueueAdd for a link found on a page or a redirect's target: refused as a duplicate when its full
// URL was already seen in this retrieval.
bool QueueAddOnce(const std::string& url, const std::string& baseUrl, ItemKind kind,
                  uint16_t retryCount, QueueAddResult* result = nullptr,
                  QueueEntry entry = QueueEntry::New);

// Redirect chains of the running retrieval, so that a redirect back into its own chain is told
// from one to a target that another item brought first. Cleared with SeenUrlsClear; any thread.
// The redirect from the full URL from to the full URL target was queued.
void NoteRedirect(const std::string& from, const std::string& target);
// A redirect from `from` to `target` returns to a URL of the chain that led to `from`.
bool RedirectLoops(const std::string& from, const std::string& target);

}  // namespace kvx

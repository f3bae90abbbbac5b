#include "engine/seen_urls.h"

#include <mutex>
#include <new>
#include <unordered_map>
#include <random>

#include "model/queue.h"
#include "engine/thread_slot.h"
#include "http/url.h"
#include "platform/sync.h"
#include "model/project.h"
#include "platform/settings_store.h"

namespace kvx {
namespace {

// Folds the high half of the 128-bit product into the low half, so that the low bits, which choose
// the slot, depend on the high bits too.
uint64_t Mix(uint64_t a, uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// Drawn once and then fixed: stored hashes can only be matched under the same seed, so they mean
// nothing in another process.
uint64_t Seed() {
    static const uint64_t seed = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device() ^ 0x9E3779B97F4A7C15ull;
    }();
    return seed;
}

// A multiply-mix hash over 8-byte words; never 0, which marks a free slot.
uint64_t HashOf(std::string_view text) {
    constexpr uint64_t k1 = 0xA0761D6478BD642Full, k2 = 0xE7037ED1A0B428DBull;
    // The length goes in because the tail is padded with zeros; without it, texts differing only
    // in trailing zero bytes could hash alike. A 20-byte URL gives two whole words and a 4-byte
    // tail.
    uint64_t h = Seed() ^ (text.size() * k1);
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word = 0;
        for (size_t k = 0; k < 8; ++k)
            word |= static_cast<uint64_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
        h = Mix(h ^ word, k2);
    }
    uint64_t tail = 0;
    for (size_t k = 0; i + k < text.size(); ++k)
        tail |= static_cast<uint64_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
    h = Mix(h ^ tail ^ k1, k2);
    h = Mix(h, k1);
    return h == 0 ? 1 : h;
}

constexpr size_t kFirstCapacity = 1024;

std::mutex g_mutex;  // guards g_seen
SeenUrlSet g_seen;

}  // namespace

// Needs a table with at least one free slot, otherwise the probe would not end; Insert sees to
// that by growing first. The mask replaces a modulo only because the capacity is a power of two.
bool SeenUrlSet::InsertHash(uint64_t hash) {
    const size_t mask = capacity_ - 1;
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == hash) return false;
        if (slots_[at] == 0) {
            slots_[at] = hash;
            ++count_;
            return true;
        }
    }
}

void SeenUrlSet::Grow() {
    const size_t oldCapacity = capacity_;
    std::unique_ptr<uint64_t[]> old = std::move(slots_);
    capacity_ = oldCapacity == 0 ? kFirstCapacity : oldCapacity * 2;
    slots_ = std::make_unique<uint64_t[]>(capacity_);  // zeroed
    // InsertHash counts each entry again as it moves. The slot holds the whole hash, so entries
    // find their new place without the URL text.
    count_ = 0;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (old[i] != 0) InsertHash(old[i]);
    }
}

bool SeenUrlSet::Insert(std::string_view url) {
    // Three quarters full at most, so that a probe stays short.
    if ((count_ + 1) * 4 > capacity_ * 3) Grow();
    return InsertHash(HashOf(url));
}

bool SeenUrlSet::Contains(std::string_view url) const {
    // Without a table the mask would wrap around and the probe would read through a null pointer.
    if (capacity_ == 0) return false;
    const uint64_t hash = HashOf(url);
    const size_t mask = capacity_ - 1;
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
        if (slots_[at] == hash) return true;
        // A free slot proves absence because entries are never removed singly; Clear drops the
        // whole table.
        if (slots_[at] == 0) return false;
    }
}

void SeenUrlSet::Clear() {
    slots_.reset();
    capacity_ = 0;
    count_ = 0;
}

bool SeenUrlsInsert(std::string_view fullUrl) {
    std::lock_guard guard(g_mutex);
    try {
        return g_seen.Insert(fullUrl);
    } catch (const std::bad_alloc&) {
        // Without room to remember, a URL counts as new: a picture fetched twice beats one lost.
        return true;
    }
}

namespace {
// The first URL of the chain each redirect target was reached by; guarded by g_mutex.
std::unordered_map<std::string, std::string> g_chainOrigin;

// Under g_mutex.
const std::string& ChainOrigin(const std::string& url) {
    auto found = g_chainOrigin.find(url);
    return found == g_chainOrigin.end() ? url : found->second;
}
}  // namespace

void SeenUrlsClear() {
    std::lock_guard guard(g_mutex);
    g_seen.Clear();
    g_chainOrigin.clear();
}

void NoteRedirect(const std::string& from, const std::string& target) {
    std::lock_guard guard(g_mutex);
    if (g_chainOrigin.count(target) != 0) return;
    try {
        std::string origin = ChainOrigin(from);
        g_chainOrigin.emplace(target, std::move(origin));
    } catch (const std::bad_alloc&) {
        // Unremembered, a loop through this target ends at the retry limit instead.
    }
}

bool RedirectLoops(const std::string& from, const std::string& target) {
    std::lock_guard guard(g_mutex);
    const std::string& origin = ChainOrigin(from);
    return target == origin || ChainOrigin(target) == origin;
}

bool RememberingSeenUrls() {
    // The set belongs to a retrieval; a job run on its own (a test) keeps the older rule.
    if (!CurrentPreferences.RememberSeenUrls || !Retrieving.load()) return false;
    GlobalLockGuard lock(GlobalLock());
    return CurrentProject.NoDuplicateUrls;
}

void NoteUrlRetrieving(const std::string& fullUrl) {
    if (!fullUrl.empty() && RememberingSeenUrls()) SeenUrlsInsert(fullUrl);
}

bool QueueAddOnce(const std::string& url, const std::string& baseUrl, ItemKind kind,
                  uint16_t retryCount, QueueAddResult* result, QueueEntry entry) {
    std::string fullUrl;
    if (RememberingSeenUrls() && MakeFullUrl(fullUrl, url, baseUrl) && !SeenUrlsInsert(fullUrl)) {
        if (result) *result = QueueAddResult::Duplicate;
        return false;
    }
    return QueueAdd(url, baseUrl, kind, retryCount, result, nullptr, 0, {}, 0, entry);
}

}  // namespace kvx

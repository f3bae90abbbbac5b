#include "engine/queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/masks.h"
#include "engine/server_wait.h"
#include "http/url.h"
#include "platform/sync.h"
#include "project/project.h"

namespace kvx {
namespace {

using ItemIter = std::list<QueueItem>::iterator;

// Duplicates are items of the same kind, url and baseUrl. A bucket's key views the strings of its
// first item; list nodes never move, and the key moves on to the next item when the first leaves.
struct DupKey {
    ItemKind kind;
    std::string_view url;
    std::string_view baseUrl;
    bool operator==(const DupKey&) const = default;
};

struct DupKeyHash {
    size_t operator()(const DupKey& k) const {
        size_t h = std::hash<std::string_view>{}(k.url);
        h ^= std::hash<std::string_view>{}(k.baseUrl) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h ^ static_cast<size_t>(k.kind);
    }
};

std::list<QueueItem> g_queue;
// Items of one key in queue order, so the head item is always the front of its bucket.
std::unordered_map<DupKey, std::vector<ItemIter>, DupKeyHash> g_index;
std::atomic<int32_t> g_count{0};
std::atomic<bool> g_onHold{false};

DupKey KeyOf(const QueueItem& item) { return {item.kind, item.url, item.baseUrl}; }

void Unindex(ItemIter it) {
    auto bucket = g_index.find(KeyOf(*it));
    if (bucket == g_index.end()) return;
    auto& items = bucket->second;
    for (auto pos = items.begin(); pos != items.end(); ++pos) {
        if (*pos == it) {
            items.erase(pos);
            break;
        }
    }
    if (items.empty()) {
        g_index.erase(bucket);
    } else if (bucket->first.url.data() == it->url.data()) {
        // The key views the strings of the item about to go: re-key on the item that now leads.
        auto node = g_index.extract(bucket);
        node.key() = KeyOf(*node.mapped().front());
        g_index.insert(std::move(node));
    }
}

void Recount() { g_count = static_cast<int32_t>(g_queue.size()); }

}  // namespace

bool QueueAdd(const std::string& url, const std::string& baseUrl, ItemKind kind,
              uint16_t retryCount, QueueAddResult* result, const AuthState* auth,
              uint32_t resumeSize, const std::string& resumeFile, int64_t readyAtMs) {
    QueueAddResult dummy;
    QueueAddResult& outcome = result ? *result : dummy;

    if (retryCount >= CurrentProject.MaxRetries) {
        outcome = QueueAddResult::RetryLimit;
        return false;
    }
    std::string fullUrl;
    if (!MakeFullUrl(fullUrl, url, baseUrl)) {
        outcome = QueueAddResult::BadUrl;
        return false;
    }
    if (IsExcluded(fullUrl, kind)) {
        outcome = QueueAddResult::Excluded;
        return false;
    }

    std::list<QueueItem> fresh;
    try {
        fresh.emplace_back();
        QueueItem& item = fresh.back();
        item.kind = kind;
        item.url = url;
        item.baseUrl = baseUrl;
        item.retryCount = retryCount;
        if (auth && auth->scheme != 0) item.auth = std::make_unique<AuthState>(*auth);
        item.resumeSize = resumeSize;
        item.resumeFile = resumeFile;
        item.readyAtMs = readyAtMs;
        item.server = ServerKeyOf(fullUrl);
    } catch (const std::bad_alloc&) {
        outcome = QueueAddResult::NoMemory;
        return false;
    }

    GlobalLockGuard lock(GlobalLock());
    CurrentProject.Modified = true;
    if (CurrentProject.NoDuplicateUrls) {
        auto bucket = g_index.find(DupKey{kind, url, baseUrl});
        if (bucket != g_index.end() && !bucket->second.empty()) {
            for (ItemIter dup : bucket->second) {
                if (dup->retryCount > retryCount) dup->retryCount = retryCount;
            }
            Recount();
            outcome = QueueAddResult::Duplicate;
            return false;
        }
    }
    try {
        ItemIter it = fresh.begin();
        g_queue.splice(g_queue.end(), fresh, it);
        g_index[KeyOf(*it)].push_back(it);
    } catch (const std::bad_alloc&) {
        // The index could not grow: keep list and index consistent by taking the item back.
        g_queue.pop_back();
        Recount();
        outcome = QueueAddResult::NoMemory;
        return false;
    }
    Recount();
    outcome = QueueAddResult::Added;
    return true;
}

namespace {

// Moves the item's fields into the outputs and removes it. Under the global lock.
void TakeItem(ItemIter head, std::string& url, std::string& baseUrl, ItemKind& kind,
              uint16_t& retryCount, AuthState* auth, uint32_t* resumeSize,
              std::string& resumeFile) {
    CurrentProject.Modified = true;
    url = head->url;
    kind = head->kind;
    retryCount = head->retryCount;
    baseUrl = head->baseUrl;
    if (resumeSize) *resumeSize = head->resumeSize;
    resumeFile = head->resumeFile;
    if (auth) {
        if (head->auth) {
            *auth = *head->auth;
        } else {
            auth->scheme = 0;
        }
    }
    Unindex(head);
    g_queue.erase(head);
    Recount();
}

}  // namespace

bool QueueTakeFirst(std::string& url, std::string& baseUrl, ItemKind& kind, uint16_t& retryCount,
                    AuthState* auth, uint32_t* resumeSize, std::string& resumeFile) {
    GlobalLockGuard lock(GlobalLock());
    if (g_onHold) return false;
    if (g_queue.empty()) {
        g_count = 0;
        return false;
    }
    TakeItem(g_queue.begin(), url, baseUrl, kind, retryCount, auth, resumeSize, resumeFile);
    return true;
}

bool QueueTakeReady(std::string& url, std::string& baseUrl, ItemKind& kind, uint16_t& retryCount,
                    AuthState* auth, uint32_t* resumeSize, std::string& resumeFile, bool& waiting) {
    waiting = false;
    GlobalLockGuard lock(GlobalLock());
    if (g_onHold) return false;
    if (g_queue.empty()) {
        g_count = 0;
        return false;
    }
    const int64_t now = SteadyNowMs();
    const bool serversWait = AnyServerWaiting();
    // The head is ready in the common case; the walk past waiting items happens only while some
    // wait, and looks at each item's stored fields without parsing its URL.
    for (ItemIter it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (it->readyAtMs > now || (serversWait && ServerWaitLeftMs(it->server) > 0)) {
            waiting = true;
            continue;
        }
        TakeItem(it, url, baseUrl, kind, retryCount, auth, resumeSize, resumeFile);
        return true;
    }
    return false;
}

int LoadUrlsFromFile(const std::string& path,
                     const std::function<bool(const std::string& url)>& accept) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    int added = 0;
    char block[1024 + 1];
    for (;;) {
        ssize_t got = ::read(fd, block, 1024);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size_t n = static_cast<size_t>(got);
        for (size_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(block[i]);
            if (c <= 0x20 || c >= 0x7F) {
                block[i] = '\0';
                continue;
            }
            switch (c) {
                case '"': case '#': case '\'': case '(': case ')':
                case '<': case '>': case '[': case ']':
                    block[i] = '\0';
                    break;
                default:
                    break;
            }
        }
        block[n] = '\0';
        for (size_t i = 0; i + 7 <= n; ++i) {
            if (block[i] == '\0') continue;
            // https:// addresses are queued as well, and fetched over TLS.
            auto startsHere = [&](std::string_view scheme) {
                if (i + scheme.size() > n) return false;
                for (size_t k = 0; k < scheme.size(); ++k) {
                    char c = block[i + k];
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                    if (c != scheme[k]) return false;
                }
                return true;
            };
            if (!startsHere("http://") && !startsHere("https://")) continue;
            std::string url(block + i);  // up to the next zero byte
            if (accept && !accept(url)) continue;
            std::string base;
            if (!MakeFullUrl(base, "index.html", url)) base.clear();
            if (QueueAdd(url, base, ItemKind::Picture, 0)) ++added;
        }
    }
    ::close(fd);
    return added;
}

int ApplyExclusions() {
    GlobalLockGuard lock(GlobalLock());
    // Taking every item first and re-adding it builds the new queue in place, with the duplicate
    // rule applied against the items already re-added.
    std::list<QueueItem> taken;
    if (!g_onHold) {
        taken.swap(g_queue);
        g_index.clear();
        Recount();
        if (!taken.empty()) CurrentProject.Modified = true;
    }
    int dropped = 0;
    for (QueueItem& item : taken) {
        if (!QueueAdd(item.url, item.baseUrl, item.kind, item.retryCount, nullptr,
                      item.auth.get(), item.resumeSize, item.resumeFile, item.readyAtMs)) {
            ++dropped;
        }
    }
    return dropped;
}

void QueueClear() {
    GlobalLockGuard lock(GlobalLock());
    g_onHold = false;
    g_index.clear();
    g_queue.clear();
    Recount();
}

bool QueueRemoveAt(size_t index) {
    GlobalLockGuard lock(GlobalLock());
    if (index >= g_queue.size()) return false;
    ItemIter it = std::next(g_queue.begin(), static_cast<std::ptrdiff_t>(index));
    Unindex(it);
    g_queue.erase(it);
    CurrentProject.Modified = true;
    Recount();
    return true;
}

std::optional<QueueItemFields> QueueItemAt(size_t index) {
    GlobalLockGuard lock(GlobalLock());
    if (index >= g_queue.size()) return std::nullopt;
    const QueueItem& item = *std::next(g_queue.begin(), static_cast<std::ptrdiff_t>(index));
    return QueueItemFields{item.kind, item.url, item.baseUrl, item.retryCount};
}

bool QueueReplaceAt(size_t index, const QueueItemFields& fields) {
    GlobalLockGuard lock(GlobalLock());
    if (index >= g_queue.size()) return false;
    ItemIter it = std::next(g_queue.begin(), static_cast<std::ptrdiff_t>(index));
    it->kind = fields.kind;
    it->url = fields.url;
    it->baseUrl = fields.baseUrl;
    it->retryCount = fields.retryCount;
    // The item's key changed and buckets keep queue order: build the index again. A user's edit
    // is rare enough for one pass over the queue.
    g_index.clear();
    for (ItemIter pos = g_queue.begin(); pos != g_queue.end(); ++pos) {
        g_index[KeyOf(*pos)].push_back(pos);
    }
    CurrentProject.Modified = true;
    return true;
}

std::vector<std::string> QueueUrls() {
    GlobalLockGuard lock(GlobalLock());
    std::vector<std::string> urls;
    urls.reserve(g_queue.size());
    for (const QueueItem& item : g_queue) urls.push_back(item.url);
    return urls;
}

int32_t QueueCount() { return g_count.load(); }
bool QueueOnHold() { return g_onHold.load(); }
void SetQueueOnHold(bool on) { g_onHold = on; }

void QueueForEach(const std::function<void(const QueueItem&)>& visit) {
    GlobalLockGuard lock(GlobalLock());
    for (const auto& item : g_queue) visit(item);
}

}  // namespace kvx

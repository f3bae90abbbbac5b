#include "model/queue.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "http/server_key.h"
#include "http/url.h"
#include "model/masks.h"
#include "model/project.h"
#include "model/retrieval_seam.h"
#include "platform/sync.h"

namespace kvx {
namespace {

// A list file's items name as base the page "index.html" of their own folder; such a base is
// kept as the length of the url's prefix it repeats, not as bytes of its own.
constexpr std::string_view kIndexPage = "index.html";

}  // namespace

// What few items carry: a challenge, a partial file, a pause.
struct QueueNodeExtra {
    std::unique_ptr<AuthState> auth;
    uint32_t resumeSize = 0;
    std::string resumeFile;
    int64_t readyAtMs = 0;
};

// One item in one allocation: this header, then the url's bytes, then the base's own bytes
// (none when the base is derived). A million queued links cost about 130 bytes each.
struct QueueNode {
    QueueNodeExtra* extra = nullptr;
    const std::string* server = nullptr;  // interned; null when the URL names no host
    uint32_t hash = 0;                    // of kind, url and baseUrl, for the duplicate index
    uint16_t urlBytes = 0;
    uint16_t baseBytes = 0;    // stored base bytes, or the url prefix a derived base repeats
    uint16_t retryCount = 0;
    ItemKind kind = ItemKind::HtmlPage;
    bool derivedBase = false;  // baseUrl = url's first baseBytes bytes + "index.html"

    const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
    char* Text() { return reinterpret_cast<char*>(this + 1); }
    std::string_view Url() const { return {Text(), urlBytes}; }
    size_t BaseSize() const { return derivedBase ? baseBytes + kIndexPage.size() : baseBytes; }
    bool BaseEquals(std::string_view base) const {
        if (!derivedBase) return base == std::string_view(Text() + urlBytes, baseBytes);
        return base.size() == BaseSize() && base.compare(0, baseBytes, Url().substr(0, baseBytes)) == 0 &&
               base.substr(baseBytes) == kIndexPage;
    }
    void AppendBase(std::string& out) const {
        if (derivedBase) {
            out.append(Text(), baseBytes);
            out.append(kIndexPage);
        } else {
            out.append(Text() + urlBytes, baseBytes);
        }
    }
    std::string Base() const {
        std::string base;
        AppendBase(base);
        return base;
    }
};

namespace {

using Extra = QueueNodeExtra;
using Node = QueueNode;

void FreeNode(Node* node) {
    delete node->extra;
    node->~Node();
    ::operator delete(static_cast<void*>(node));
}

uint32_t KeyHash(ItemKind kind, std::string_view url, std::string_view baseUrl) {
    size_t h = std::hash<std::string_view>{}(url);
    h ^= std::hash<std::string_view>{}(baseUrl) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= static_cast<size_t>(kind);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

Node* MakeNode(std::string_view url, std::string_view baseUrl, ItemKind kind,
               uint16_t retryCount) {
    bool derived = false;
    size_t baseBytes = baseUrl.size();
    if (baseUrl.size() >= kIndexPage.size() && baseUrl.ends_with(kIndexPage)) {
        const size_t prefix = baseUrl.size() - kIndexPage.size();
        if (prefix <= url.size() && url.compare(0, prefix, baseUrl.substr(0, prefix)) == 0) {
            derived = true;
            baseBytes = prefix;
        }
    }
    const size_t stored = url.size() + (derived ? 0 : baseBytes);
    void* memory = ::operator new(sizeof(Node) + stored);
    Node* node = new (memory) Node;
    node->urlBytes = static_cast<uint16_t>(url.size());
    node->baseBytes = static_cast<uint16_t>(baseBytes);
    node->derivedBase = derived;
    node->kind = kind;
    node->retryCount = retryCount;
    node->hash = KeyHash(kind, url, baseUrl);
    std::memcpy(node->Text(), url.data(), url.size());
    if (!derived) std::memcpy(node->Text() + url.size(), baseUrl.data(), baseBytes);
    return node;
}

// The duplicate index: open addressing over the nodes, linear probing, several items of one key
// allowed (the rule may have been off when they came). A slot holds the node's address in its
// low 48 bits and 16 bits of its hash above, so a probe touches a node only when those match.
class DuplicateIndex {
public:
    void Clear() {
        slots_.clear();
        used_ = 0;
    }

    void Insert(Node* node) {
        if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
        Place(node);
        ++used_;
    }

    // Room for count items without growing on the way, as Insert would grow. Without the
    // memory for it nothing changes, and Insert answers for each item as it comes.
    void Reserve(size_t count) {
        size_t size = slots_.empty() ? 64 : slots_.size();
        while (count * 4 > size * 3) size *= 2;
        if (size <= slots_.size()) return;
        try {
            Grow(size);
        } catch (const std::bad_alloc&) {
        }
    }

    // Asks for the slot that a probe for hash starts at, ahead of the probe.
    void Prefetch(uint32_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

    void Erase(const Node* node) {
        if (slots_.empty()) return;
        const size_t mask = slots_.size() - 1;
        size_t i = node->hash & mask;
        while (slots_[i] != 0 && NodeOf(slots_[i]) != node) i = (i + 1) & mask;
        if (slots_[i] == 0) return;
        // Backward-shift deletion keeps every probe chain unbroken without tombstones.
        for (size_t j = (i + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
            const size_t home = NodeOf(slots_[j])->hash & mask;
            if (((j - home) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = 0;
        --used_;
    }

    // Calls visit for every indexed item with this key.
    template <class Visit>
    bool ForEachEqual(ItemKind kind, std::string_view url, std::string_view baseUrl,
                      uint32_t hash, Visit visit) {
        if (slots_.empty()) return false;
        const size_t mask = slots_.size() - 1;
        bool any = false;
        for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
            if (TagOf(slots_[i]) != Tag(hash)) continue;
            Node* node = NodeOf(slots_[i]);
            if (node->hash == hash && node->kind == kind && node->Url() == url &&
                node->BaseEquals(baseUrl)) {
                visit(node);
                any = true;
            }
        }
        return any;
    }

private:
    static constexpr int kTagShift = 48;
    static uint64_t Tag(uint32_t hash) { return hash >> 16; }
    static uint64_t TagOf(uint64_t slot) { return slot >> kTagShift; }
    static Node* NodeOf(uint64_t slot) {
        return reinterpret_cast<Node*>(static_cast<uintptr_t>(slot & ((uint64_t{1} << kTagShift) - 1)));
    }

    void Place(Node* node) {
        const size_t mask = slots_.size() - 1;
        size_t i = node->hash & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node)) |
                    (Tag(node->hash) << kTagShift);
    }

    void Grow() { Grow(slots_.empty() ? 64 : slots_.size() * 2); }

    void Grow(size_t size) {
        std::vector<uint64_t> old(size, 0);
        old.swap(slots_);
        // Each move reads its node's hash: the nodes some slots ahead are fetched meanwhile.
        constexpr size_t kAhead = 16;
        for (size_t i = 0; i < old.size(); ++i) {
            if (i + kAhead < old.size() && old[i + kAhead] != 0) {
                __builtin_prefetch(NodeOf(old[i + kAhead]));
            }
            if (old[i] != 0) Place(NodeOf(old[i]));
        }
    }

    std::vector<uint64_t> slots_;
    size_t used_ = 0;
};

static_assert(sizeof(uintptr_t) == 8, "the index packs 48-bit addresses");

// In queue order; the nodes never move. It owns them, so what is still queued when the process
// ends goes with it (the index packs their addresses, where a leak checker cannot see them).
struct NodeQueue : std::deque<Node*> {
    ~NodeQueue() {
        for (Node* node : *this) FreeNode(node);
    }
};
NodeQueue g_queue;
DuplicateIndex g_index;
// The servers items name: few, kept for the run, so an item holds a pointer instead of a copy.
std::unordered_set<std::string> g_servers;
std::atomic<int32_t> g_count{0};
std::atomic<bool> g_onHold{false};
std::atomic<uint64_t> g_additions{0};

void Recount() { g_count = static_cast<int32_t>(g_queue.size()); }

// Consecutive items mostly name one server. The last one's key is used again for a full URL
// that begins with the same "scheme://authority/" and holds no '@' (which could move the
// authority), so that most items skip working their key out.
std::string g_lastServerPrefix;
const std::string* g_lastServer = nullptr;

std::string_view ServerPrefix(std::string_view fullUrl) {
    const size_t sep = fullUrl.find("://");
    if (sep == std::string_view::npos || fullUrl.find('@', sep) != std::string_view::npos) return {};
    const size_t slash = fullUrl.find('/', sep + 3);
    return slash == std::string_view::npos ? std::string_view() : fullUrl.substr(0, slash + 1);
}

// Under the global lock, which guards the last prefix and the servers.
const std::string* ServerFor(const std::string& fullUrl) {
    const std::string_view prefix = ServerPrefix(fullUrl);
    if (!prefix.empty() && prefix == g_lastServerPrefix) return g_lastServer;
    std::string key = ServerKeyOf(fullUrl);
    const std::string* server = key.empty() ? nullptr : &*g_servers.insert(std::move(key)).first;
    g_lastServerPrefix.assign(prefix);
    g_lastServer = server;
    return server;
}

QueueItem ItemOf(const Node& node) {
    QueueItem item;
    item.kind = node.kind;
    item.url.assign(node.Url());
    item.baseUrl = node.Base();
    item.retryCount = node.retryCount;
    if (node.extra) {
        if (node.extra->auth) item.auth = std::make_unique<AuthState>(*node.extra->auth);
        item.resumeSize = node.extra->resumeSize;
        item.resumeFile = node.extra->resumeFile;
        item.readyAtMs = node.extra->readyAtMs;
    }
    if (node.server) item.server = *node.server;
    return item;
}

// Removes the item at position index from the list and the index. Under the global lock.
void Unlink(size_t index) {
    Node* node = g_queue[index];
    g_index.Erase(node);
    g_queue.erase(g_queue.begin() + static_cast<std::ptrdiff_t>(index));
    FreeNode(node);
}

void FreeAll() {
    for (Node* node : g_queue) FreeNode(node);
    g_queue.clear();
    g_index.Clear();
}

}  // namespace

namespace {

// QueueAdd's checks before an item is made: the retry limit, the texts, the masks. The full
// URL (url itself or built) when the item may go on; otherwise null, with outcome set and the
// refusal in the account of a new item.
const std::string* Admit(const std::string& url, const std::string& baseUrl, ItemKind kind,
                         uint16_t retryCount, bool isNew, std::string& built,
                         QueueAddResult& outcome) {
    if (retryCount >= CurrentProject.MaxRetries) {
        outcome = QueueAddResult::RetryLimit;
        if (isNew) {
            std::string shown;
            CurrentRetrievalSeam().ItemTakenOn();
            CurrentRetrievalSeam().ItemOutOfAttempts(MakeFullUrl(shown, url, baseUrl) ? shown : url);
        }
        return nullptr;
    }
    const std::string* full = nullptr;
    if (url.size() > kMaxQueueUrlBytes || baseUrl.size() > kMaxQueueUrlBytes ||
        (full = FullUrlOf(url, baseUrl, built)) == nullptr) {
        outcome = QueueAddResult::BadUrl;
        return nullptr;
    }
    if (IsExcluded(*full, kind)) {
        outcome = QueueAddResult::Excluded;
        if (isNew) {
            CurrentRetrievalSeam().ItemTakenOn();
            CurrentRetrievalSeam().ItemDropped();
        }
        return nullptr;
    }
    return full;
}

// QueueAdd's steps once the item is made, under the global lock: the duplicate rule, the list,
// the index and the account. The node is the queue's when it is added, else freed.
bool Link(Node* node, std::string_view baseUrl, const std::string& fullUrl, bool isNew,
          QueueAddResult& outcome) {
    CurrentProject.Modified = true;
    const uint16_t retryCount = node->retryCount;
    if (CurrentProject.NoDuplicateUrls &&
        g_index.ForEachEqual(node->kind, node->Url(), baseUrl, node->hash, [&](Node* dup) {
            if (dup->retryCount > retryCount) dup->retryCount = retryCount;
        })) {
        FreeNode(node);
        Recount();
        outcome = QueueAddResult::Duplicate;
        return false;
    }
    try {
        node->server = ServerFor(fullUrl);
        g_queue.push_back(node);
    } catch (const std::bad_alloc&) {
        FreeNode(node);
        Recount();
        outcome = QueueAddResult::NoMemory;
        return false;
    }
    try {
        g_index.Insert(node);
    } catch (const std::bad_alloc&) {
        // The index could not grow: keep list and index consistent by taking the item back.
        g_queue.pop_back();
        FreeNode(node);
        Recount();
        outcome = QueueAddResult::NoMemory;
        return false;
    }
    Recount();
    // Under the lock of the append, so that the account's snapshot of the queue at the start
    // and this count never both hold the item.
    if (isNew) CurrentRetrievalSeam().ItemTakenOn();
    // Under the same hold of the lock as the item, so the manager never sees one without the other.
    g_additions.fetch_add(1);
    CurrentRetrievalSeam().ItemQueued();
    outcome = QueueAddResult::Added;
    return true;
}

}  // namespace

bool QueueAdd(const std::string& url, const std::string& baseUrl, ItemKind kind,
              uint16_t retryCount, QueueAddResult* result, const AuthState* auth,
              uint32_t resumeSize, const std::string& resumeFile, int64_t readyAtMs,
              QueueEntry entry) {
    QueueAddResult dummy;
    QueueAddResult& outcome = result ? *result : dummy;
    const bool isNew = entry == QueueEntry::New;

    std::string built;
    const std::string* full = Admit(url, baseUrl, kind, retryCount, isNew, built, outcome);
    if (!full) return false;

    Node* node = nullptr;
    try {
        node = MakeNode(url, baseUrl, kind, retryCount);
        if ((auth && auth->scheme != 0) || resumeSize != 0 || !resumeFile.empty() ||
            readyAtMs != 0) {
            node->extra = new Extra;
            if (auth && auth->scheme != 0) node->extra->auth = std::make_unique<AuthState>(*auth);
            node->extra->resumeSize = resumeSize;
            node->extra->resumeFile = resumeFile;
            node->extra->readyAtMs = readyAtMs;
        }
    } catch (const std::bad_alloc&) {
        if (node) FreeNode(node);
        outcome = QueueAddResult::NoMemory;
        return false;
    }

    GlobalLockGuard lock(GlobalLock());
    return Link(node, baseUrl, *full, isNew, outcome);
}

bool QueueBatch::Append(std::string_view url, std::string_view baseUrl, ItemKind kind,
                        uint16_t retryCount) {
    if (url.size() > kMaxQueueUrlBytes || baseUrl.size() > kMaxQueueUrlBytes) return false;
    Node* node = nullptr;
    try {
        node = MakeNode(url, baseUrl, kind, retryCount);
        nodes_.push_back(node);
    } catch (const std::bad_alloc&) {
        if (node) FreeNode(node);
        return false;
    }
    return true;
}

bool QueueBatch::SetResume(size_t index, uint32_t resumeSize, std::string_view resumeFile) {
    if (index >= nodes_.size()) return false;
    if (resumeSize == 0 && resumeFile.empty()) return true;  // what QueueAdd keeps of none
    try {
        Node* node = nodes_[index];
        if (!node->extra) node->extra = new Extra;
        node->extra->resumeSize = resumeSize;
        node->extra->resumeFile.assign(resumeFile);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void QueueBatch::Clear() {
    for (Node* node : nodes_) {
        if (node) FreeNode(node);
    }
    nodes_.clear();
}

int QueueAddBatch(QueueBatch& batch, QueueEntry entry) {
    const bool isNew = entry == QueueEntry::New;
    std::vector<Node*>& nodes = batch.nodes_;
    int added = 0;
    std::string url, baseUrl, built;  // their room is reused from item to item
    GlobalLockGuard lock(GlobalLock());
    g_index.Reserve(g_queue.size() + nodes.size());
    // The index slot an item probes is fetched some items ahead, so that a long batch does not
    // wait on memory for each.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i + 2 * kAhead < nodes.size()) __builtin_prefetch(nodes[i + 2 * kAhead]);
        if (i + kAhead < nodes.size()) g_index.Prefetch(nodes[i + kAhead]->hash);
        Node* node = nodes[i];
        nodes[i] = nullptr;  // the batch no longer owns it, whatever comes of it
        QueueAddResult outcome;
        const std::string* full = nullptr;
        try {
            url.assign(node->Url());
            baseUrl.clear();
            node->AppendBase(baseUrl);
            full = Admit(url, baseUrl, node->kind, node->retryCount, isNew, built, outcome);
        } catch (const std::bad_alloc&) {
            full = nullptr;  // refused as QueueAdd refuses an item it has no memory for
        }
        if (!full) {
            FreeNode(node);
            continue;
        }
        if (Link(node, baseUrl, *full, isNew, outcome)) ++added;
    }
    nodes.clear();
    return added;
}

uint64_t QueueAdditions() { return g_additions.load(); }

namespace {

// Moves the item's fields into the outputs and removes it. Under the global lock.
void TakeItem(size_t index, std::string& url, std::string& baseUrl, ItemKind& kind,
              uint16_t& retryCount, AuthState* auth, uint32_t* resumeSize,
              std::string& resumeFile) {
    CurrentProject.Modified = true;
    const Node& head = *g_queue[index];
    url.assign(head.Url());
    kind = head.kind;
    retryCount = head.retryCount;
    baseUrl.clear();
    head.AppendBase(baseUrl);
    if (resumeSize) *resumeSize = head.extra ? head.extra->resumeSize : 0;
    if (head.extra) {
        resumeFile = head.extra->resumeFile;
    } else {
        resumeFile.clear();
    }
    if (auth) {
        if (head.extra && head.extra->auth) {
            *auth = *head.extra->auth;
        } else {
            auth->scheme = 0;
        }
    }
    Unlink(index);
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
    TakeItem(0, url, baseUrl, kind, retryCount, auth, resumeSize, resumeFile);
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
    RetrievalSeam& seam = CurrentRetrievalSeam();
    const bool serversWait = seam.AnyServerWaiting();
    static const std::string kNoServer;
    // The head is ready in the common case; the walk past waiting items happens only while some
    // wait, and looks at each item's stored fields without parsing its URL.
    for (size_t i = 0; i < g_queue.size(); ++i) {
        const Node& node = *g_queue[i];
        const int64_t readyAt = node.extra ? node.extra->readyAtMs : 0;
        if (readyAt > now ||
            (serversWait && seam.ServerWaitLeftMs(node.server ? *node.server : kNoServer) > 0)) {
            waiting = true;
            continue;
        }
        TakeItem(i, url, baseUrl, kind, retryCount, auth, resumeSize, resumeFile);
        return true;
    }
    return false;
}

int ApplyExclusions() {
    GlobalLockGuard lock(GlobalLock());
    // Taking every item first and re-adding it builds the new queue in place, with the duplicate
    // rule applied against the items already re-added.
    std::deque<Node*> taken;
    if (!g_onHold) {
        taken.swap(g_queue);
        g_index.Clear();
        Recount();
        if (!taken.empty()) CurrentProject.Modified = true;
    }
    int dropped = 0;
    for (Node* node : taken) {
        const std::string url(node->Url());
        const std::string base = node->Base();
        const Extra* extra = node->extra;
        if (!QueueAdd(url, base, node->kind, node->retryCount, nullptr,
                      extra ? extra->auth.get() : nullptr, extra ? extra->resumeSize : 0,
                      extra ? extra->resumeFile : std::string(), extra ? extra->readyAtMs : 0,
                      QueueEntry::Returning)) {
            ++dropped;
            CurrentRetrievalSeam().ItemDropped();
        }
        FreeNode(node);
    }
    return dropped;
}

void QueueClear() {
    CurrentRetrievalSeam().QueueCleared();
    GlobalLockGuard lock(GlobalLock());
    g_onHold = false;
    for (size_t i = 0; i < g_queue.size(); ++i) CurrentRetrievalSeam().ItemDropped();
    FreeAll();
    Recount();
}

bool QueueRemoveAt(size_t index) {
    GlobalLockGuard lock(GlobalLock());
    if (index >= g_queue.size()) return false;
    Unlink(index);
    CurrentProject.Modified = true;
    Recount();
    CurrentRetrievalSeam().ItemDropped();
    return true;
}

std::optional<QueueItemFields> QueueItemAt(size_t index) {
    GlobalLockGuard lock(GlobalLock());
    if (index >= g_queue.size()) return std::nullopt;
    const Node& node = *g_queue[index];
    return QueueItemFields{node.kind, std::string(node.Url()), node.Base(), node.retryCount};
}

std::optional<std::string> QueueUrlAt(size_t index) {
    GlobalLockGuard lock(GlobalLock());
    if (index >= g_queue.size()) return std::nullopt;
    return std::string(g_queue[index]->Url());
}

bool QueueReplaceAt(size_t index, const QueueItemFields& fields) {
    GlobalLockGuard lock(GlobalLock());
    if (index >= g_queue.size()) return false;
    if (fields.url.size() > kMaxQueueUrlBytes || fields.baseUrl.size() > kMaxQueueUrlBytes) {
        return false;
    }
    Node* old = g_queue[index];
    Node* node = MakeNode(fields.url, fields.baseUrl, fields.kind, fields.retryCount);
    node->extra = old->extra;
    old->extra = nullptr;
    node->server = old->server;
    // The item keeps its place; its key changed, so the index moves it to its new one.
    g_index.Erase(old);
    g_queue[index] = node;
    g_index.Insert(node);
    FreeNode(old);
    CurrentProject.Modified = true;
    return true;
}

std::vector<std::string> QueueUrls() {
    GlobalLockGuard lock(GlobalLock());
    std::vector<std::string> urls;
    urls.reserve(g_queue.size());
    for (const Node* node : g_queue) urls.emplace_back(node->Url());
    return urls;
}

int32_t QueueCount() { return g_count.load(); }
bool QueueOnHold() { return g_onHold.load(); }
void SetQueueOnHold(bool on) { g_onHold = on; }

void QueueForEach(const std::function<void(const QueueItem&)>& visit) {
    GlobalLockGuard lock(GlobalLock());
    for (const Node* node : g_queue) visit(ItemOf(*node));
}

void QueueForEachView(const std::function<void(const QueueItemView&)>& visit) {
    GlobalLockGuard lock(GlobalLock());
    std::string base;
    for (const Node* node : g_queue) {
        base.clear();
        node->AppendBase(base);
        QueueItemView view;
        view.kind = node->kind;
        view.url = node->Url();
        view.baseUrl = base;
        view.retryCount = node->retryCount;
        if (node->extra) {
            view.resumeSize = node->extra->resumeSize;
            view.resumeFile = node->extra->resumeFile;
        }
        visit(view);
    }
}

}  // namespace kvx

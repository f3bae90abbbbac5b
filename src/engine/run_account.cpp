// One retrieval's account: where each item it took on ended, and the line that says so.
#include "engine/run_account.h"

#include <atomic>

#include "engine/display_text.h"
#include "platform/frontend.h"

namespace kvx {
namespace {

struct Counters {
    std::atomic<bool> open{false};
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> takenOn{0}, stored{0}, alreadyComplete{0}, pagesRead{0}, dropped{0},
        merged{0}, left{0};
    std::array<std::atomic<uint32_t>, kFailureClassCount> failed{};
};
Counters g_account;

void Add(std::atomic<uint32_t>& counter) {
    if (g_account.open.load(std::memory_order_acquire)) {
        counter.fetch_add(1, std::memory_order_relaxed);
    }
}

void ZeroCounters() {
    for (std::atomic<uint32_t>* c :
         {&g_account.takenOn, &g_account.stored, &g_account.alreadyComplete, &g_account.pagesRead,
          &g_account.dropped, &g_account.merged, &g_account.left}) {
        c->store(0, std::memory_order_relaxed);
    }
    for (std::atomic<uint32_t>& c : g_account.failed) c.store(0, std::memory_order_relaxed);
}

}  // namespace

const char* FailureClassName(FailureClass c) {
    switch (c) {
        case FailureClass::NotFound:
            return "not found or forbidden";
        case FailureClass::Refused:
            return "refused reply";
        case FailureClass::Certificate:
            return "certificate";
        case FailureClass::Redirect:
            return "redirect refused or looping";
        case FailureClass::RetryLimit:
            return "retry limit";
        case FailureClass::Storage:
            return "storage";
        case FailureClass::BadAddress:
            return "bad address";
        case FailureClass::Other:
            return "other";
    }
    return "other";
}

uint32_t RunAccount::Failed() const {
    uint32_t sum = 0;
    for (uint32_t n : failed) sum += n;
    return sum;
}

int64_t RunAccount::Open() const {
    return int64_t{takenOn} - merged - stored - pagesRead - dropped - Failed() - left;
}

void OpenRunAccount(uint32_t queued) {
    ZeroCounters();
    g_account.takenOn.store(queued, std::memory_order_relaxed);
    g_account.ended.store(false, std::memory_order_relaxed);
    g_account.open.store(true, std::memory_order_release);
}

void CloseRunAccount(uint32_t leftInQueue) {
    g_account.open.store(false, std::memory_order_release);
    g_account.left.store(leftInQueue, std::memory_order_relaxed);
    g_account.ended.store(true, std::memory_order_release);
}

RunAccount CurrentRunAccount() {
    RunAccount a;
    a.ended = g_account.ended.load(std::memory_order_acquire);
    a.takenOn = g_account.takenOn.load(std::memory_order_relaxed);
    a.stored = g_account.stored.load(std::memory_order_relaxed);
    a.alreadyComplete = g_account.alreadyComplete.load(std::memory_order_relaxed);
    a.pagesRead = g_account.pagesRead.load(std::memory_order_relaxed);
    a.dropped = g_account.dropped.load(std::memory_order_relaxed);
    a.merged = g_account.merged.load(std::memory_order_relaxed);
    a.left = g_account.left.load(std::memory_order_relaxed);
    for (int i = 0; i < kFailureClassCount; ++i) {
        a.failed[static_cast<size_t>(i)] =
            g_account.failed[static_cast<size_t>(i)].load(std::memory_order_relaxed);
    }
    return a;
}

void ResetRunAccount() {
    g_account.open.store(false, std::memory_order_release);
    g_account.ended.store(false, std::memory_order_release);
    ZeroCounters();
}

void AccountTakenOn() { Add(g_account.takenOn); }

void AccountStored(bool alreadyComplete) {
    if (alreadyComplete) Add(g_account.alreadyComplete);
    Add(g_account.stored);
}

void AccountPageRead() { Add(g_account.pagesRead); }
void AccountDropped() { Add(g_account.dropped); }
void AccountMerged() { Add(g_account.merged); }

void AccountFailed(FailureClass c, const std::string& url, const std::string& reason) {
    if (!g_account.open.load(std::memory_order_acquire)) return;
    const int index = static_cast<int>(c);
    if (index < 0 || index >= kFailureClassCount) return;
    g_account.failed[static_cast<size_t>(index)].fetch_add(1, std::memory_order_relaxed);
    std::string line = ShownText(url) + " (" + FailureClassName(c) + ")";
    if (!reason.empty()) line += ": " + ShownText(reason);
    CurrentFrontEnd().ItemFailed(line);
}

void AccountRequeued(QueueAddResult result, FailureClass onLimit, bool userAborted,
                     const std::string& url, const std::string& reason) {
    switch (result) {
        case QueueAddResult::Added:
            break;
        case QueueAddResult::Duplicate:
            AccountMerged();
            break;
        case QueueAddResult::Excluded:
            AccountDropped();
            break;
        case QueueAddResult::RetryLimit:
            // The thread's abort button refuses the re-queue this way: the user's choice.
            if (userAborted) {
                AccountDropped();
            } else {
                AccountFailed(onLimit, url, reason);
            }
            break;
        case QueueAddResult::BadUrl:
            AccountFailed(FailureClass::BadAddress, url, reason);
            break;
        case QueueAddResult::NoMemory:
            AccountFailed(FailureClass::Other, url, reason);
            break;
    }
}

std::string AccountLine(const RunAccount& a) {
    std::string line = "Stored " + std::to_string(a.stored);
    if (a.alreadyComplete > 0) {
        line += " (" + std::to_string(a.alreadyComplete) + " already complete)";
    }
    line += ", pages read " + std::to_string(a.pagesRead);
    line += ", dropped by your rules " + std::to_string(a.dropped);
    line += ", failed " + std::to_string(a.Failed());
    if (a.Failed() > 0) {
        std::string classes;
        for (int i = 0; i < kFailureClassCount; ++i) {
            const uint32_t n = a.failed[static_cast<size_t>(i)];
            if (n == 0) continue;
            if (!classes.empty()) classes += ", ";
            classes += std::string(FailureClassName(static_cast<FailureClass>(i))) + " " +
                       std::to_string(n);
        }
        line += " (" + classes + ")";
    }
    line += ", left in the queue " + std::to_string(a.left);
    return line;
}

}  // namespace kvx

// The pictures that wait in their slots to be stored, and storing and settling one whole.
#include "engine/store_behind.h"

#include <array>
#include <atomic>
#include <optional>
#include <utility>

#include "engine/dispatcher.h"
#include "engine/run_account.h"
#include "engine/server_wait.h"
#include "engine/status.h"
#include "engine/storage.h"
#include "engine/thread_slot.h"
#include "model/project.h"
#include "model/queue.h"
#include "platform/frontend.h"
#include "platform/sync.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

constexpr int kFileNotCreatedText = 141;

std::atomic<bool> g_enabled{false};
// Each slot's entry belongs to the slot's worker.
std::array<std::optional<PictureToStore>, kSlotCount> g_waiting;
int32_t g_storingBehind = 0;  // guarded by the global lock

void StorePicture(const PictureToStore& picture) {
    std::string stored, failure;
    if (StoreWholePicture(picture.host, picture.path, picture.extension,
                          std::string_view(picture.bytes.get(), picture.size),
                          picture.lastModified, stored, failure)) {
        CountStat(CurrentProject.SessionPictures);
        CountStat(CurrentProject.TotalPictures);
        AccountStored();
        CurrentFrontEnd().PictureStored(stored);
        return;
    }
    // As a job reports a file it could not create, and the item goes back for another attempt.
    // The entry has no thread's prefix: the slot runs another item by now.
    const std::string detail = picture.queueUrl + " (" + failure + ")";
    LogError(-1, UiText(kFileNotCreatedText), detail);
    const int64_t readyAt = RetryReadyAt(picture.retryCount);
    QueueAddResult result = QueueAddResult::Added;
    QueueAdd(picture.queueUrl, picture.baseUrl, ItemKind::Picture, picture.retryCount, &result,
             nullptr, 0, {}, readyAt, QueueEntry::Returning);
    AccountRequeued(result, FailureClass::Storage, false,
                    picture.fullUrl.empty() ? picture.queueUrl : picture.fullUrl,
                    UiText(kFileNotCreatedText) + " " + detail);
}

}  // namespace

void StartStoreBehind() { g_enabled = true; }

void EndStoreBehind() { g_enabled = false; }

bool StoreBehind(int slot, PictureToStore&& picture) {
    if (!g_enabled.load() || slot < 0 || slot >= kSlotCount) return false;
    // A picture still waiting (its slot's next job never sent a request) goes first.
    StorePictureBehind(slot);
    {
        GlobalLockGuard lock(GlobalLock());
        ++g_storingBehind;
    }
    g_waiting[static_cast<size_t>(slot)] = std::move(picture);
    return true;
}

void StorePictureBehind(int slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    std::optional<PictureToStore>& waiting = g_waiting[static_cast<size_t>(slot)];
    if (!waiting) return;
    StorePicture(*waiting);
    waiting.reset();
    // The manager may be waiting for the last picture to settle before it ends the retrieval:
    // it is woken in the same hold of the lock that the count changes under, so its look at
    // both leaves no gap.
    GlobalLockGuard lock(GlobalLock());
    if (--g_storingBehind == 0) WakeRetrievalManager();
}

int32_t PicturesStoringBehind() { return g_storingBehind; }

}  // namespace kvx

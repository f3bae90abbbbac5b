// The engine's side of the model's seam: each event forwarded to the part of the engine it is for.
#include "engine/model_seam.h"

#include "engine/dispatcher.h"
#include "engine/picture_by_type.h"
#include "engine/run_account.h"
#include "engine/server_wait.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "model/retrieval_seam.h"

namespace kvx {
namespace {

class EngineSide final : public RetrievalSeam {
public:
    bool RetrievalRunning() override { return Retrieving.load(); }
    void ItemTakenOn() override { AccountTakenOn(); }
    void ItemDropped() override { AccountDropped(); }
    void ItemOutOfAttempts(const std::string& url) override {
        AccountFailed(FailureClass::RetryLimit, url, "No attempt left");
    }
    void ItemQueued() override { WakeRetrievalManager(); }
    void QueueCleared() override { ClearPictureTypeLinks(); }
    bool AnyServerWaiting() override { return kvx::AnyServerWaiting(); }
    int64_t ServerWaitLeftMs(const std::string& server) override {
        return kvx::ServerWaitLeftMs(server);
    }
    void HeldJobs(std::vector<HeldJob>& jobs) override {
        // Job fields are written under the global lock, which the caller holds. A busy slot
        // holds its job from the moment the dispatcher hands it out, also before the worker's
        // thread handle is stored.
        for (const ThreadSlot& slot : Slots) {
            if (slot.busy) jobs.push_back({slot.url, slot.baseUrl, slot.kind, slot.retryCount});
        }
    }
    void StatisticsChanged() override { UpdateStatistics(); }
};

EngineSide g_engineSide;

[[maybe_unused]] const bool g_installedAtStart = (InstallEngineSeam(), true);

}  // namespace

void InstallEngineSeam() { InstallRetrievalSeam(&g_engineSide); }

}  // namespace kvx

// The do-nothing side of the model's seam to the engine, and the installed one.
#include "model/retrieval_seam.h"

#include <atomic>

namespace kvx {
namespace {

RetrievalSeam g_nothing;
std::atomic<RetrievalSeam*> g_installed{nullptr};

}  // namespace

RetrievalSeam& CurrentRetrievalSeam() {
    RetrievalSeam* seam = g_installed.load(std::memory_order_acquire);
    return seam ? *seam : g_nothing;
}

void InstallRetrievalSeam(RetrievalSeam* seam) { g_installed.store(seam, std::memory_order_release); }

}  // namespace kvx

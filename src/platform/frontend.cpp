#include "platform/frontend.h"

#include <atomic>

namespace kvx {
namespace {
// Shows nothing, so the engine composes no status lines for it.
class NullFrontEnd : public FrontEnd {
public:
    bool ShowsThreadStatus() const override { return false; }
};
NullFrontEnd g_nullFrontEnd;
std::atomic<FrontEnd*> g_frontEnd{&g_nullFrontEnd};
}  // namespace

FrontEnd& CurrentFrontEnd() { return *g_frontEnd.load(std::memory_order_acquire); }

void InstallFrontEnd(FrontEnd* fe) {
    g_frontEnd.store(fe ? fe : &g_nullFrontEnd, std::memory_order_release);
}

}  // namespace kvx

/*
 * Keeps one process-wide pointer to the active front end; it is never null, so callers need no
 * check.
 */
#include "platform/frontend.h"

#include <atomic>

namespace kvx {
namespace {
FrontEnd g_nullFrontEnd;
std::atomic<FrontEnd*> g_frontEnd{&g_nullFrontEnd};
}  // namespace

FrontEnd& CurrentFrontEnd() { return *g_frontEnd.load(std::memory_order_acquire); }

void InstallFrontEnd(FrontEnd* fe) {
    g_frontEnd.store(fe ? fe : &g_nullFrontEnd, std::memory_order_release);
}

}  // namespace kvx

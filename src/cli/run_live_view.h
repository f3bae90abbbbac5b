#pragma once
// What a run shows while the retrieval runs: the engine's reports kept for the view, the live
// view that redraws them in place on a terminal, and the failed items named on stderr.

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/thread_slot.h"
#include "platform/frontend.h"

namespace kvx::cli {

// Error-log lines that the live view keeps visible under the thread lines.
inline constexpr size_t kRecentErrorLines = 3;

// What the engine reports, kept for the view. Called on the engine's threads.
class RunFrontEnd : public FrontEnd {
public:
    explicit RunFrontEnd(const std::array<bool, kSlotCount>& holds) : holds_(holds) {
        InstallFrontEnd(this);
    }
    ~RunFrontEnd() override { InstallFrontEnd(nullptr); }
    RunFrontEnd(const RunFrontEnd&) = delete;
    RunFrontEnd& operator=(const RunFrontEnd&) = delete;

    // Only the live view shows the lines; set before the retrieval starts.
    bool ShowsThreadStatus() const override { return showsStatus_.load(); }
    void ShowStatus(bool on) { showsStatus_ = on; }
    void SetThreadStatus(int slot, const std::string& text) override {
        if (slot < 0 || slot >= kSlotCount) return;
        std::lock_guard guard(mutex_);
        status_[static_cast<size_t>(slot)] = text;
    }
    // Fixed before the retrieval starts, so any thread may read it.
    bool HoldBox(int slot) override {
        return slot >= 0 && slot < kSlotCount && holds_[static_cast<size_t>(slot)];
    }

    void ErrorLogged(const std::string& entry) override {
        std::lock_guard guard(mutex_);
        recent_.push_back(entry);
        if (recent_.size() > kRecentErrorLines) recent_.pop_front();
    }
    void ItemFailed(const std::string& line) override {
        std::lock_guard guard(mutex_);
        unprinted_.push_back(line);
    }

    std::array<std::string, kSlotCount> Status() const {
        std::lock_guard guard(mutex_);
        return status_;
    }
    // The failed items since the last call, in the order they failed.
    std::vector<std::string> TakeUnprinted() {
        std::lock_guard guard(mutex_);
        return std::exchange(unprinted_, {});
    }
    std::deque<std::string> RecentErrors() const {
        std::lock_guard guard(mutex_);
        return recent_;
    }

private:
    const std::array<bool, kSlotCount> holds_;
    std::atomic<bool> showsStatus_{false};
    mutable std::mutex mutex_;
    std::array<std::string, kSlotCount> status_;
    std::vector<std::string> unprinted_;
    std::deque<std::string> recent_;
};

// The live view on a terminal: the thread status lines, statistics, queue size and state,
// redrawn in place.
class LiveView {
public:
    LiveView(std::ostream& out, const RunFrontEnd& fe, int threads);

    void Draw();

private:
    std::ostream& out_;
    const RunFrontEnd& fe_;
    size_t width_;
    int threads_;
    size_t drawn_ = 0;
};

// Standard error's lines for the items that failed since the last call.
void PrintFailedItems(RunFrontEnd& frontEnd, std::ostream& err);

}  // namespace kvx::cli

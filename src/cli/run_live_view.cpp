// What a run shows while the retrieval runs: on a terminal the live view (thread status lines,
// the last error-log entries, statistics, queue size and state, redrawn in place), and the items
// that failed for good, named on stderr.
#include "cli/run_live_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli/project_options.h"
#include "cli/run_summary.h"
#include "engine/status.h"
#include "texts/ui_strings.h"

namespace kvx::cli {
namespace {

constexpr int kStringStopping = 100;
constexpr int kStringWorking = 101;
constexpr int kStringIdle = 102;

// Cut to width columns, counting UTF-8 sequences as one column each.
std::string FitWidth(const std::string& text, size_t width) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation && ++columns > width) return text.substr(0, i);
    }
    return text;
}

size_t TerminalWidth() {
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1;
    return 79;
}

const std::string& StateText() {
    if (!Retrieving.load()) return UiText(kStringIdle);
    return UiText(StopRequested.load() ? kStringStopping : kStringWorking);
}

}  // namespace

LiveView::LiveView(std::ostream& out, const RunFrontEnd& fe, int threads)
    : out_(out), fe_(fe), width_(TerminalWidth()), threads_(threads) {}

void LiveView::Draw() {
    std::vector<std::string> lines;
    auto status = fe_.Status();
    for (int i = 0; i < threads_; ++i) {
        lines.push_back(std::to_string(i + 1) + ": " +
                        TerminalLines(status[static_cast<size_t>(i)]));
    }
    for (const std::string& entry : fe_.RecentErrors()) lines.push_back("! " + entry);
    lines.push_back(StatisticsLine());
    lines.push_back(QueueSizeLine());
    lines.push_back(StateText());
    if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "A";
    for (const std::string& line : lines) out_ << "\x1b[2K" << FitWidth(line, width_) << "\n";
    out_.flush();
    drawn_ = lines.size();
}

void PrintFailedItems(RunFrontEnd& frontEnd, std::ostream& err) {
    for (const std::string& item : frontEnd.TakeUnprinted()) {
        err << TerminalLines(FailedItemLine(item)) << "\n";
    }
    err.flush();
}

}  // namespace kvx::cli

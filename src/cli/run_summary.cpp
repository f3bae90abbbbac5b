// The end of `run`: its exit status, from how the retrieval ended and its account, and the
// summary lines on stdout (with --quiet only the account, on stderr, when something went wrong).
#include "cli/run_summary.h"

#include <sys/stat.h>

#include <ostream>

#include "cli/cli_app.h"
#include "engine/status.h"

namespace kvx::cli {
namespace {

constexpr int kStringAborted = 114;
constexpr int kStringDisconnection = 125;
constexpr int kStringNoFolder = 327;
constexpr int kStringCredentials = 384;

}  // namespace

int ExitStatusOf(const RunEnd& end) {
    if (!end.saved) return kExitSaveFailed;
    switch (end.reason) {
        case kStringDisconnection:
            return kExitDisconnected;
        case kStringCredentials:
            return kExitCredentials;
        case kStringNoFolder:
            return kExitNoFolder;
        case kStringAborted:
            return kExitAborted;
        default:
            if (end.interrupted) return kExitAborted;
            return end.account.AllWell() ? kExitOk : kExitItemsFailed;
    }
}

std::string FailedItemLine(const std::string& item) { return "korvexambler-cli: failed " + item; }

void PrintSummary(const RunEnd& end, int status, bool quiet, const std::string& errorLog,
                  std::ostream& out, std::ostream& err) {
    const std::string account = AccountLine(end.account);
    if (quiet) {
        if (status != kExitOk) err << "korvexambler-cli: " << account << "\n";
        return;
    }
    out << StatisticsLine() << "\n";
    out << account << "\n";
    if (end.interrupted) out << "Transfers cut off: " << end.cutOff << "\n";
    struct stat st {};
    if (::stat(errorLog.c_str(), &st) == 0) out << "Error log: " << errorLog << "\n";
}

}  // namespace kvx::cli

#pragma once
// What `run` tells at its end: the account of the retrieval in one line, and the exit status
// that follows from it and from how the retrieval ended.

#include <iosfwd>
#include <string>
#include <vector>

#include "engine/run_account.h"

namespace kvx::cli {

struct RunEnd {
    int reason = -1;           // AbortReason() once the retrieval ended
    bool interrupted = false;  // Ctrl-C was pressed
    int cutOff = 0;            // transfers a second Ctrl-C ended
    bool saved = true;         // PROJECT.kvx was written back (or there is none)
    RunAccount account;
};

// 0 only when the retrieval ended by itself and every item it took on was stored or dropped by
// a rule of the user's; 8 when it ended by itself with items failed or left over; the statuses
// of the other endings (stopped, disconnected, refused credentials, no folder, not saved) first.
int ExitStatusOf(const RunEnd& end);

// Standard error's line for one failed item (FrontEnd::ItemFailed's line).
std::string FailedItemLine(const std::string& item);

// The figures of the end: without quiet the statistics line, the account, the transfers cut
// off and the error log's path on out; with quiet nothing on out, and the account on err when
// the status is not 0.
void PrintSummary(const RunEnd& end, int status, bool quiet, const std::string& errorLog,
                  std::ostream& out, std::ostream& err);

}  // namespace kvx::cli

// The project file of a run: opening PROJECT.kvx or a new project, --save, the save at the end,
// and the reason given when a project file cannot be written.
#include "cli/run_project.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "model/project.h"
#include "model/project_file.h"
#include "model/project_file_limits.h"
#include "platform/sync.h"

namespace kvx::cli {
namespace {

// Why a project file cannot be written there, found without creating anything; empty when the
// folder looks writable (the box has said what the save found).
std::string WhyNotWritable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (::stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
    if (::access(folder.c_str(), W_OK) != 0) return folder + ": " + std::strerror(errno);
    return {};
}

}  // namespace

bool OpenRunProject(const RunOptions& o) {
    NewProject();
    return !o.project || LoadProject(*o.project);
}

CounterOptions CounterOptionsOver(const RunOptions& o) {
    CounterOptions counter = o.counter;
    if (o.project && !counter.hex) {
        GlobalLockGuard lock(GlobalLock());
        counter.hex = CurrentProject.HexCounter;
    }
    return counter;
}

void SettleRunProject(const RunOptions& o) {
    if (o.project) return;
    GlobalLockGuard lock(GlobalLock());
    CurrentProject.Modified = false;
}

void ReportSaveFailure(const std::string& path, std::ostream& err) {
    const std::string reason = WhyNotWritable(path);
    if (!reason.empty()) err << "korvexambler-cli: " << path << ": " << reason << "\n";
}

int SaveRunProjectAs(const RunOptions& o, CliStreams& io) {
    {
        GlobalLockGuard lock(GlobalLock());
        if (std::optional<TextTooLong> tooLong = RecordTextTooLong(CurrentProject)) {
            io.err << "korvexambler-cli: --save: " << TextTooLongReason(*tooLong) << "\n";
            return kExitUsage;
        }
        CurrentProject.FileName = *o.save;
        CurrentProject.Modified = true;
    }
    if (SaveProject(false)) return kExitOk;
    ReportSaveFailure(*o.save, io.err);
    return kExitSaveFailed;
}

bool SaveRunProjectAtEnd(const RunOptions& o) {
    WaitForAutosave();
    return !o.project || SaveProject(false);
}

}  // namespace kvx::cli

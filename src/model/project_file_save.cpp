// Saving a project file: the file encoded straight from the live queue into a temporary file
// beside it and renamed over it, the question, the save dialog and the boxes of a failed save,
// and the autosave thread of a running retrieval.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "diag/trace_log.h"
#include "model/counter_urls.h"
#include "model/masks.h"
#include "model/project_file_limits.h"
#include "model/project_file_parts.h"
#include "model/queue.h"
#include "model/retrieval_seam.h"
#include "platform/dialogs.h"
#include "platform/file_io.h"
#include "platform/frontend.h"
#include "platform/settings_store.h"
#include "platform/sync.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"

namespace kvx {
using namespace project_io;

namespace project_io {

// ---- The save's steps ----

void FollowLastProject(const std::string& fileName) {
    UserPreferences& prefs = CurrentPreferences;
    const std::string& value = prefs.RememberProject ? fileName : std::string();
    // An autosave runs beside the user-interface thread: it writes only a real change.
    if (prefs.LastProject != value) prefs.LastProject = value;
}

}  // namespace project_io

namespace {

constexpr const char* kQuestionCaption = "Korvexambler 1.9.2";
constexpr size_t kProposedNameMax = 259;  // the save dialog's room is 260 with the terminator

// ---- Writing a file in place of another ----

enum class WriteOutcome { Ok, CannotCreate, WriteFailed };

// A symbolic link keeps pointing at the project: the file it names is the one replaced.
std::string ReplacedPath(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    }
    return path;
}

int CreateTemporaryBeside(const std::string& target, std::string& tempPath) {
    static std::atomic<uint32_t> sequence{0};
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t stamp =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        tempPath = folder + "." + name + "." + std::to_string(::getpid()) + "-" +
                   std::to_string(sequence.fetch_add(1)) + "-" + std::to_string(stamp % 1000000u) +
                   ".tmp";
        // 0666 lets the umask decide, as for any new file of the user's.
        int fd =
            ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes the file's bytes beside the project file, flushes them to disk and renames them over it, so the
// old file stays whole until the new one is complete.
WriteOutcome ReplaceFile(const std::string& path, const std::function<bool(int fd)>& writeTo) {
    const std::string target = ReplacedPath(path);
    std::string tempPath;
    int fd = CreateTemporaryBeside(target, tempPath);
    if (fd < 0) return WriteOutcome::CannotCreate;

    struct stat old {};
    bool ok = true;
    if (::stat(target.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 0777) == 0;
    ok = ok && writeTo(fd) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tempPath.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return WriteOutcome::WriteFailed;
    }
    // The rename itself reaches the disk with the folder.
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return WriteOutcome::Ok;
}


void ShowSaveFailure(const std::string& fileName) {
    ShowMessageBox(FormatText(UiText(kStrCannotOpen), {fileName}), UiText(kStrSaveCaption),
                   BoxIcon::Warning, BoxButtons::Ok);
}

void TraceAutosaveFailure() { KVX_TRACE("Failed to autosave project!"); }

// The dialog's name for a save without FileName; nothing when cancelled.
std::optional<std::string> AskSaveName() {
    FileDialogRequest request;
    request.title = UiText(kStrSaveTitle);
    request.filter = UiText(kStrFileFilter);
    request.defaultExtension = "kvx";
    request.initialPath = SuggestProjectFileName().substr(0, kProposedNameMax);
    return CurrentDialogs().SaveFile(request);
}

// ---- Autosave thread ----

std::mutex g_autosaveMutex;  // guards the handle, never held during a save

// A save still running at exit is waited for rather than cut off.
struct AutosaveThread {
    std::thread thread;
    ~AutosaveThread() {
        if (thread.joinable()) thread.join();
    }
};
AutosaveThread g_autosave;
std::atomic<bool> g_autosaveRunning{false};
// Set on the autosave thread, which holds the global lock: it must never wait for the user.
thread_local bool t_autosaveThread = false;

void AutosaveMain() {
    t_autosaveThread = true;
    {
        GlobalLockGuard lock(GlobalLock());
        SaveProject(false);
    }
    g_autosaveRunning = false;
}

// The record, the masks and, while Retrieving, the busy slots' jobs; the queue stays where
// it is. Under the global lock.
ProjectFileContents CaptureSettings(bool retrieving) {
    ProjectFileContents c;
    CopyProjectSettings(c.record, CurrentProject);
    if (retrieving) {
        // Job fields are written under the global lock, which this thread holds: no worker
        // needs to be stopped while its record is taken.
        std::vector<HeldJob> jobs;
        CurrentRetrievalSeam().HeldJobs(jobs);
        for (HeldJob& job : jobs) {
            c.queue.push_back(
                {std::move(job.url), std::move(job.baseUrl), job.kind,
                 static_cast<uint16_t>(job.retryCount > 0 ? job.retryCount - 1 : 0)});
        }
    }
    MasksForEach([&](const ExclusionMask& m) { c.masks.push_back(m.mask); });
    return c;
}

}  // namespace

bool EncodeCurrentProject(const std::function<bool(std::string_view)>& write,
                          std::optional<TextTooLong>* tooLong, bool* passwordLeftOut) {
    if (tooLong) tooLong->reset();
    std::string plain;
    {
        GlobalLockGuard lock(GlobalLock());
        plain = CurrentProject.AuthPassword;
    }
    // The key file is read (or made) before the lock is taken for the walk.
    const std::string password = SealPassword(plain, passwordLeftOut);

    GlobalLockGuard lock(GlobalLock());
    const bool retrieving = CurrentRetrievalSeam().RetrievalRunning();
    ProjectFileContents head = CaptureSettings(retrieving);
    head.record.AuthPassword = plain;
    // The queue itself holds no text beyond a file's bounds; the record and the slots' jobs may.
    if (std::optional<TextTooLong> found = FirstTextTooLong(head)) {
        if (tooLong) *tooLong = std::move(found);
        return false;
    }
    std::string bytes;
    bytes.reserve(2 << 20);
    Encoder e(bytes, &write);
    const RecordWalk queue = [&](const std::function<void(const QueueItemView&)>& visit) {
        for (const ProjectFileQueueRecord& r : head.queue) {
            visit({r.kind, r.url, r.baseUrl, r.retryCount, 0, {}});
        }
        QueueForEachView(visit);
    };
    const RecordWalk resume = [](const std::function<void(const QueueItemView&)>& visit) {
        QueueForEachView(visit);
    };
    return Encode(e, bytes, head.record, password, head.masks, queue,
                  retrieving ? nullptr : &resume);
}

ProjectFileContents CaptureCurrentProject() {
    GlobalLockGuard lock(GlobalLock());
    const bool retrieving = CurrentRetrievalSeam().RetrievalRunning();
    ProjectFileContents c = CaptureSettings(retrieving);
    QueueForEachView([&](const QueueItemView& item) {
        c.queue.push_back({std::string(item.url), std::string(item.baseUrl), item.kind,
                           item.retryCount});
        if (!retrieving) c.resume.push_back({std::string(item.resumeFile), item.resumeSize});
    });
    return c;
}

bool SaveProject(bool ask) {
    FollowLastProject(CurrentPreferences.LastProject);
    bool modified;
    std::string fileName;
    {
        GlobalLockGuard lock(GlobalLock());
        modified = CurrentProject.Modified;
        fileName = CurrentProject.FileName;
    }
    if (!modified) return true;
    const bool autosave = t_autosaveThread;

    if (ask && !autosave) {
        BoxAnswer answer = ShowMessageBox(UiText(kStrSaveQuestion), kQuestionCaption,
                                          BoxIcon::Question, BoxButtons::YesNoCancel);
        if (answer == BoxAnswer::No) return true;
        if (answer == BoxAnswer::Cancel) return false;
    }
    if (fileName.empty()) {
        // The autosave thread holds the global lock: a dialog now would stall every worker.
        if (autosave) {
            TraceAutosaveFailure();
            return false;
        }
        std::optional<std::string> chosen = AskSaveName();
        GlobalLockGuard lock(GlobalLock());
        if (!chosen || chosen->empty()) {
            CurrentProject.FileName.clear();
            return false;
        }
        fileName = *chosen;
        CurrentProject.FileName = fileName;
    }
    FollowLastProject(fileName);

    // A text the file cannot hold is named, rather than written into a file that would not
    // load again or blamed on opening the file.
    auto refuseTooLong = [&](const TextTooLong& tooLong) {
        if (autosave) {
            KVX_TRACE(TextTooLongMessage(tooLong));
            TraceAutosaveFailure();
        } else {
            ShowMessageBox(TextTooLongMessage(tooLong), UiText(kStrSaveCaption), BoxIcon::Warning,
                           BoxButtons::Ok);
        }
        CurrentFrontEnd().RefreshMainWindow();
        return false;
    };
    {
        GlobalLockGuard lock(GlobalLock());
        if (std::optional<TextTooLong> tooLong = FirstTextTooLong(CaptureSettings(CurrentRetrievalSeam().RetrievalRunning()))) {
            return refuseTooLong(*tooLong);
        }
    }

    for (;;) {
        // The file is encoded straight from the live queue, under the global lock, into the
        // temporary file in pieces.
        std::optional<TextTooLong> tooLong;
        bool passwordLeftOut = false;
        WriteOutcome outcome = ReplaceFile(fileName, [&](int fd) {
            return EncodeCurrentProject(
                [fd](std::string_view piece) { return WriteAll(fd, piece); }, &tooLong,
                &passwordLeftOut);
        });
        if (passwordLeftOut) KVX_TRACE("Project password could not be protected; not stored.");
        if (tooLong) return refuseTooLong(*tooLong);
        if (outcome == WriteOutcome::Ok) break;
        // A file that cannot be created during a retrieval is only traced; the autosave thread
        // shows no box for a failed write either, since it would wait holding the lock.
        if (autosave || (outcome == WriteOutcome::CannotCreate && CurrentRetrievalSeam().RetrievalRunning())) {
            TraceAutosaveFailure();
            CurrentFrontEnd().RefreshMainWindow();
            return false;
        }
        if (outcome == WriteOutcome::WriteFailed) {
            ShowSaveFailure(fileName);
            CurrentFrontEnd().RefreshMainWindow();
            return false;
        }
        BoxAnswer answer =
            ShowMessageBox(FormatText(UiText(kStrCannotOpen), {fileName}), UiText(kStrSaveCaption),
                           BoxIcon::Warning, BoxButtons::RetryCancel);
        if (answer != BoxAnswer::Retry) {
            CurrentFrontEnd().RefreshMainWindow();
            return false;
        }
    }
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = false;
    }
    CurrentFrontEnd().ProjectFileUsed(fileName);
    CurrentFrontEnd().RefreshMainWindow();
    CurrentFrontEnd().UpdateTitle();
    return true;
}

bool SaveProjectAs() {
    std::string fileName;
    bool modified;
    {
        GlobalLockGuard lock(GlobalLock());
        fileName = CurrentProject.FileName;
        modified = CurrentProject.Modified;
        CurrentProject.FileName.clear();
        CurrentProject.Modified = true;
    }
    if (SaveProject(false)) return true;
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = fileName;
        CurrentProject.Modified = modified;
    }
    CurrentFrontEnd().UpdateTitle();
    return false;
}

void StartAutosave() {
    std::lock_guard guard(g_autosaveMutex);
    if (g_autosaveRunning.load()) return;  // the previous save is still writing
    if (g_autosave.thread.joinable()) g_autosave.thread.join();
    g_autosaveRunning = true;
    try {
        g_autosave.thread = std::thread(AutosaveMain);
    } catch (const std::system_error&) {
        g_autosaveRunning = false;
    }
}

void WaitForAutosave() {
    std::lock_guard guard(g_autosaveMutex);
    if (g_autosave.thread.joinable()) g_autosave.thread.join();
}

std::string SuggestProjectFileName() {
    const std::string& last = CurrentPreferences.LastProject;
    size_t slash = last.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : last.substr(0, slash + 1);
    return folder + MakeTargetFolderName() + ".kvx";
}

}  // namespace kvx

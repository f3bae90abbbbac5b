// Loading a project file: the whole of a regular file read and decoded before anything of the
// current project changes, a rejected file named in a box, and the decoded file put into the
// current project, its queue and its masks in one hold of the global lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "model/counter_urls.h"
#include "model/masks.h"
#include "model/project_file_parts.h"
#include "model/queue.h"
#include "model/retrieval_seam.h"
#include "platform/dialogs.h"
#include "platform/file_io.h"
#include "platform/frontend.h"
#include "platform/sync.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"

namespace kvx {
using namespace project_io;
namespace {

// A file's bytes in one block that is never filled before the read: no pass over a long
// queue's bytes before they are decoded.
struct FileBytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    std::string_view View() const { return {data.get(), size}; }
};

// The whole of a regular file (no FIFO or device, which could block or never end); a read
// error gives what a file that ends early gives.
ProjectReadResult ReadWholeFile(const std::string& path, FileBytes& bytes) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ProjectReadResult::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ProjectReadResult::CannotOpen;
    }
    bytes = {};
    bool readOk = true;
    try {
        size_t room = static_cast<size_t>(st.st_size) + 1;
        bytes.data.reset(new char[room]);
        for (;;) {
            if (bytes.size == room) {  // the file grew meanwhile
                std::unique_ptr<char[]> larger(new char[room * 2]);
                std::memcpy(larger.get(), bytes.data.get(), bytes.size);
                bytes.data = std::move(larger);
                room *= 2;
            }
            ssize_t n = ::read(fd, bytes.data.get() + bytes.size, room - bytes.size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) readOk = false;
            if (n <= 0) break;
            bytes.size += static_cast<size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        readOk = false;
    }
    ::close(fd);
    if (!readOk) bytes = {};
    return ProjectReadResult::Ok;
}

// Puts a decoded file into the current project in one hold of the lock.
void ApplyLoadedProject(const ProjectFileContents& c, const std::vector<QueueRecordView>& queue,
                        const std::string& path) {
    GlobalLockGuard lock(GlobalLock());
    QueueClear();  // clears QueueOnHold as well
    MasksClear();
    Project& p = CurrentProject;
    CopyProjectSettings(p, c.record);
    p.NumThreads = EffectiveThreadCount(p.NumThreads);

    // The records were admitted under the saved project's rules when they were queued, so
    // they go back as saved: the masks are not in the list yet, and inclusion mode would
    // drop every picture; duplicates stay as they were saved. The file's MaxRetries holds.
    p.OnlyMatchingMasks = false;
    p.NoDuplicateUrls = false;
    std::string url, baseUrl;  // kept from record to record, so their room is reused
    for (size_t i = 0; i < queue.size(); ++i) {
        const QueueRecordView& r = queue[i];
        // Resume records belong to the queue records by position, whether or not an earlier
        // record was dropped. A partial file is continued only inside the file's own target
        // folder; the storage checks it again against the folder in force when it is used.
        uint32_t resumeSize = 0;
        std::string resumeFile;
        if (i < c.resume.size() && !c.resume[i].resumeFile.empty() &&
            IsInsideFolder(c.resume[i].resumeFile, c.record.TargetFolder)) {
            resumeSize = c.resume[i].resumeSize;
            resumeFile = c.resume[i].resumeFile;
        }
        url.assign(r.url);
        baseUrl.assign(r.baseUrl);
        QueueAdd(url, baseUrl, r.kind, r.retryCount, nullptr, nullptr, resumeSize, resumeFile);
    }
    for (const std::string& mask : c.masks) MasksAdd(mask);
    p.OnlyMatchingMasks = c.record.OnlyMatchingMasks;
    p.NoDuplicateUrls = c.record.NoDuplicateUrls;

    p.FileName = path;
    p.Modified = false;
    for (uint32_t* counter : {&p.SessionPages, &p.SessionPictures, &p.SessionErrors,
                              &p.SessionBytes, &p.SessionSeconds}) {
        std::atomic_ref<uint32_t>(*counter).store(0, std::memory_order_relaxed);
    }
    std::atomic_ref<uint64_t>(p.SessionMilliseconds).store(0, std::memory_order_relaxed);
    // What taking the main window's fields over derives from them.
    p.SendReferer = !p.Referer.empty();
}

}  // namespace

ProjectReadResult ReadProjectFile(const std::string& path, ProjectFileContents& out) {
    FileBytes bytes;
    if (ReadWholeFile(path, bytes) == ProjectReadResult::CannotOpen) {
        return ProjectReadResult::CannotOpen;
    }
    return DecodeProjectFile(bytes.View(), out) ? ProjectReadResult::Ok
                                                : ProjectReadResult::Corrupt;
}

bool LoadProject(const std::string& path) {
    if (CurrentRetrievalSeam().RetrievalRunning()) return false;
    ProjectFileContents contents;
    FileBytes bytes;
    std::vector<QueueRecordView> queue;  // views into bytes
    ProjectReadResult result = ReadWholeFile(path, bytes);
    if (result == ProjectReadResult::Ok && !Decode(bytes.View(), contents, &queue)) {
        result = ProjectReadResult::Corrupt;
    }
    if (result == ProjectReadResult::CannotOpen) {
        ShowMessageBox(FormatText(UiText(kStrCannotOpen), {path}), UiText(kStrLoadCaption),
                       BoxIcon::Warning, BoxButtons::Ok);
        return false;
    }
    FollowLastProject(path);
    if (result == ProjectReadResult::Corrupt) {
        // Nothing of the current project was touched: the file was read whole first.
        ShowMessageBox(FormatText(UiText(kStrCorrupt), {path}), UiText(kStrLoadCaption),
                       BoxIcon::Warning, BoxButtons::Ok);
        CurrentFrontEnd().RefreshMainWindow();
        return false;
    }
    ApplyLoadedProject(contents, queue, path);
    queue = {};
    bytes = {};
    CurrentFrontEnd().ProjectFileUsed(path);
    CurrentFrontEnd().RefreshMainWindow();
    bool zeroIncrement;
    {
        GlobalLockGuard lock(GlobalLock());
        zeroIncrement = CurrentProject.Increment == 0;
    }
    // The counter rules replace a zero increment by 1 with their warning.
    if (zeroIncrement) CommitIncrementField("0");
    CurrentFrontEnd().UpdateTitle();
    return true;
}

bool LoadProject() {
    if (CurrentRetrievalSeam().RetrievalRunning()) return false;
    FileDialogRequest request;
    request.title = UiText(kStrLoadTitle);
    request.filter = UiText(kStrFileFilter);
    request.defaultExtension = "kvx";
    std::optional<std::string> chosen = CurrentDialogs().OpenFile(request);
    if (!chosen || chosen->empty()) return false;
    return LoadProject(*chosen);
}

}  // namespace kvx

// Loading a project file: the whole of a regular file read and decoded, its queue into items
// made ahead, before anything of the current project changes; a rejected file named in a box;
// the decoded file put into the current project, its queue and its masks in one hold of the
// global lock.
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

// A regular file opened for reading (no FIFO or device, which could block or never end), or -1.
int OpenRegularFile(const std::string& path, struct stat& st) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The whole of a regular file; a read error gives what a file that ends early gives.
ProjectReadResult ReadWholeFile(const std::string& path, FileBytes& bytes) {
    struct stat st {};
    int fd = OpenRegularFile(path, st);
    if (fd < 0) return ProjectReadResult::CannotOpen;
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

// A file decoded for loading: its queue records made into items ahead, in file order.
struct LoadedFile {
    ProjectFileContents contents;  // without queue and resume records
    QueueBatch queue;
};

// Decodes the whole file before anything of the current project changes. A read error gives
// what a file that ends early gives, and no memory for the queue what a short file gives.
ProjectReadResult ReadFileForLoad(const std::string& path, LoadedFile& file) {
    struct stat st {};
    int fd = OpenRegularFile(path, st);
    if (fd < 0) return ProjectReadResult::CannotOpen;
    std::vector<std::pair<size_t, ProjectFileResumeRecord>> resume;  // those with a file
    RecordSinks sinks;
    sinks.queue = [&](const QueueRecordView& r) {
        return file.queue.Append(r.url, r.baseUrl, r.kind, r.retryCount);
    };
    sinks.resume = [&](size_t index, ProjectFileResumeRecord&& r) {
        resume.emplace_back(index, std::move(r));
    };
    bool ok;
    {
        Decoder d(fd);
        ok = Decode(d, file.contents, &sinks) && !d.ReadFailed();
    }
    ::close(fd);
    // Resume records belong to the queue records by position, whether or not an earlier
    // record is dropped. A partial file is continued only inside the file's own target
    // folder; the storage checks it again against the folder in force when it is used.
    for (size_t i = 0; ok && i < resume.size(); ++i) {
        const ProjectFileResumeRecord& r = resume[i].second;
        if (!IsInsideFolder(r.resumeFile, file.contents.record.TargetFolder)) continue;
        if (resume[i].first < file.queue.Size()) {
            ok = file.queue.SetResume(resume[i].first, r.resumeSize, r.resumeFile);
        }
    }
    if (!ok) file.queue.Clear();
    return ok ? ProjectReadResult::Ok : ProjectReadResult::Corrupt;
}

// Puts a decoded file into the current project in one hold of the lock.
void ApplyLoadedProject(const ProjectFileContents& c, QueueBatch& queue,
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
    QueueAddBatch(queue);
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
    LoadedFile file;
    const ProjectReadResult result = ReadFileForLoad(path, file);
    if (result == ProjectReadResult::CannotOpen) {
        ShowMessageBox(FormatText(UiText(kStrCannotOpen), {path}), UiText(kStrLoadCaption),
                       BoxIcon::Warning, BoxButtons::Ok);
        return false;
    }
    FollowLastProject(path);
    if (result == ProjectReadResult::Corrupt) {
        // Nothing of the current project was touched: the file was decoded whole first.
        ShowMessageBox(FormatText(UiText(kStrCorrupt), {path}), UiText(kStrLoadCaption),
                       BoxIcon::Warning, BoxButtons::Ok);
        CurrentFrontEnd().RefreshMainWindow();
        return false;
    }
    ApplyLoadedProject(file.contents, file.queue, path);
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

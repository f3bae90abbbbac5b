// Storing pictures under the target folder: names, mirrored folders, partial files, writing.
#include "engine/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "engine/thread_slot.h"
#include "http/url.h"
#include "platform/file_io.h"
#include "platform/sync.h"
#include "model/counter_urls.h"
#include "model/project.h"

namespace kvx {
namespace {

std::string FolderWithSlash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

bool OnlyDots(const std::string& text) {
    return !text.empty() && text.find_first_not_of('.') == std::string::npos;
}

int CreateNewAt(int dirFd, const std::string& name) {
    return ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// The picture bytes of a slot not yet written. Only the slot's own job touches its entry.
struct GatheredBytes {
    std::unique_ptr<char[]> bytes;
    size_t count = 0;
};
std::array<GatheredBytes, kSlotCount> g_gathered;

}  // namespace

std::optional<EarlierFile> FindEarlierFile(const std::string& host, const std::string& path) {
    std::string targetFolder;
    bool restoreDirectories;
    {
        GlobalLockGuard lock(GlobalLock());
        targetFolder = CurrentProject.TargetFolder;
        restoreDirectories = CurrentProject.RestoreDirectories;
    }
    const size_t slash = path.rfind('/');
    if (!restoreDirectories || slash == std::string::npos) return std::nullopt;
    // Every piece must map to itself: a folder or name that sanitizing, decoding or skipping
    // changed could be shared by two URLs, and their bytes must never be spliced.
    auto ownName = [](const std::string& piece) {
        return piece.size() >= 2 && !OnlyDots(piece) && SanitizeFileName(piece) == piece &&
               piece.find_first_of("%+") == std::string::npos;
    };
    std::vector<std::string> folders;
    std::string siteHost;
    if (GetUrlHost(PlainSiteUrl(), siteHost, "") && siteHost != host) {
        if (!ownName(host)) return std::nullopt;
        folders.push_back(host);
    }
    for (size_t start = path.find('/'); start < slash;) {
        size_t end = path.find('/', start + 1);
        std::string segment = path.substr(start + 1, end - start - 1);
        if (!ownName(segment)) return std::nullopt;
        folders.push_back(std::move(segment));
        start = end;
    }
    const std::string name = path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    const size_t tail = dot == std::string::npos ? 0 : name.size() - dot;
    if (!ownName(name) || dot == std::string::npos || tail < 2 || tail > 5) return std::nullopt;

    const std::string target = FolderWithSlash(targetFolder);
    int dirFd = ::open(target.empty() ? "." : target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return std::nullopt;
    std::string full = target;
    for (const std::string& sub : folders) {
        int next = ::openat(dirFd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dirFd);
        if (next < 0) return std::nullopt;
        dirFd = next;
        full += sub + "/";
    }
    struct stat st {};
    const bool found = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dirFd);
    if (!found || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > INT32_MAX) {
        return std::nullopt;
    }
    EarlierFile earlier;
    earlier.path = full + name;
    earlier.size = static_cast<uint32_t>(st.st_size);
    // A server's date has whole seconds; the time of a write almost never does.
    earlier.timeFromServer = st.st_mtim.tv_nsec == 0;
    earlier.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
    return earlier;
}

void RemoveUnfinishedFile(const std::string& path) {
    if (path.empty()) return;
    std::string targetFolder;
    {
        GlobalLockGuard lock(GlobalLock());
        targetFolder = CurrentProject.TargetFolder;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (IsInsideFolder(path, targetFolder)) ::unlink(path.c_str());
}

void ValidateResume(int slot) {
    ThreadSlot& s = Slots[static_cast<size_t>(slot)];
    if (s.resumeSize == 0) {
        s.resumeFile.clear();
        return;
    }
    if (s.resumeFile.empty()) {
        s.resumeSize = 0;
        return;
    }
    // The path comes from the queue or a project file: continue only a file of the target folder.
    bool keep = false;
    if (IsInsideFolder(s.resumeFile, CurrentProject.TargetFolder)) {
        int fd = ::open(s.resumeFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat st {};
            keep = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                   static_cast<uint64_t>(st.st_size) == s.resumeSize;
            ::close(fd);
        }
    }
    if (!keep) {
        s.resumeFile.clear();
        s.resumeSize = 0;
    }
}

namespace {

int Failed(std::string* failure, const std::string& path, int error) {
    if (failure) *failure = path + ": " + std::strerror(error);
    return -1;
}

}  // namespace

int OpenTargetFile(const std::string& host, const std::string& path, const std::string& extension,
                   std::string& resumeFile, uint32_t resumeSize, std::string* failure) {
    // Only the project's fields need the lock. The file system work runs without it, so that
    // jobs do not wait for each other's disk; O_EXCL picks a free name even when two jobs want
    // the same one.
    std::string targetFolder;
    bool restoreDirectories, autoAppendExtension;
    {
        GlobalLockGuard lock(GlobalLock());
        targetFolder = CurrentProject.TargetFolder;
        restoreDirectories = CurrentProject.RestoreDirectories;
        autoAppendExtension = CurrentProject.AutoAppendExtension;
    }
    const std::string target = FolderWithSlash(targetFolder);
    if (resumeSize > 0 && !resumeFile.empty()) {
        if (!IsInsideFolder(resumeFile, targetFolder)) {
            if (failure) *failure = resumeFile + ": outside the target folder";
            return -1;
        }
        int fd = ::open(resumeFile.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return Failed(failure, resumeFile, errno);
        if (::lseek(fd, static_cast<off_t>(resumeSize), SEEK_SET) < 0) {
            const int error = errno;
            ::close(fd);
            return Failed(failure, resumeFile, error);
        }
        return fd;
    }
    if (path.empty()) {
        if (failure) *failure = "the URL names no file";
        return -1;
    }

    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        std::string pattern = target + "picXXXXXX";
        int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return Failed(failure, target + "picXXXXXX", errno);
        resumeFile = pattern;
        return fd;
    }

    std::string name = SanitizeFileName(UnescapeUrl(path.substr(slash + 1)));
    std::vector<std::string> folders;
    if (restoreDirectories) {
        std::string siteHost;
        if (GetUrlHost(PlainSiteUrl(), siteHost, "") && siteHost != host && !OnlyDots(host)) {
            folders.push_back(SanitizeFileName(host));
        }
        // Segments lie between two slashes; the first slash starts the path.
        size_t start = path.find('/');
        while (start < slash) {
            size_t end = path.find('/', start + 1);
            std::string segment = path.substr(start + 1, end - start - 1);
            if (segment.size() >= 2 && !OnlyDots(segment))
                folders.push_back(SanitizeFileName(segment));
            start = end;
        }
    }

    if (!extension.empty() && autoAppendExtension) {
        size_t dot = name.rfind('.');
        size_t tail = dot == std::string::npos ? 0 : name.size() - dot;
        if (dot == std::string::npos || tail < 2 || tail > 5) name += extension;
    }

    // The folders are walked by descriptor, none of them followed when it is a link: a link
    // planted in the target folder must not carry pictures elsewhere.
    // A failure names the file that was to be made, as the user knows it.
    std::string wanted = target;
    for (const std::string& sub : folders) wanted += sub + "/";
    wanted += name;
    std::string folder = target;
    // Without sub-folders the file is made by its path, which resolves the target folder just as
    // opening it would: opening and closing the folder cost two system calls per picture.
    int dirFd = AT_FDCWD;
    std::string prefix = target;  // what a name is made under, relative to dirFd
    if (!folders.empty()) {
        dirFd = ::open(target.empty() ? "." : target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return Failed(failure, wanted, errno);
        prefix.clear();
    }
    for (const std::string& sub : folders) {
        ::mkdirat(dirFd, sub.c_str(), 0755);  // an existing folder is fine
        int next = ::openat(dirFd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(dirFd);
        if (next < 0) return Failed(failure, wanted, error);
        dirFd = next;
        folder += sub + "/";
    }

    int fd = -1;
    std::string chosen;
    std::string lastTried = folder + name;
    int lastError = EEXIST;
    auto tryCreate = [&](const std::string& candidate) {
        // An empty name is the folder itself, which exists.
        fd = candidate.empty() ? -1 : CreateNewAt(dirFd, prefix + candidate);
        if (fd >= 0) {
            chosen = folder + candidate;
            return true;
        }
        lastError = candidate.empty() ? EEXIST : errno;
        lastTried = folder + candidate;
        return lastError == EEXIST;
    };
    if (tryCreate(name) && fd < 0) {
        size_t dot = name.rfind('.');
        std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        std::string tail = dot == std::string::npos ? std::string() : name.substr(dot);
        // Only a name that is taken is worth another number; a name too long, a full disk or a
        // folder that went away fails for every number alike.
        for (int n = 1; n <= 9999 && fd < 0; ++n) {
            char number[16];
            std::snprintf(number, sizeof number, "_%02d", n);
            if (!tryCreate(stem + number + tail)) break;
        }
    }
    if (dirFd != AT_FDCWD) ::close(dirFd);
    if (fd < 0) return Failed(failure, lastError == EEXIST ? wanted : lastTried, lastError);
    resumeFile = chosen;
    return fd;
}

bool WriteBody(int slot, char* buffer, int32_t& pendingCount) {
    ThreadSlot& s = Slots[static_cast<size_t>(slot)];
    // Only the slot's own job opens, writes and closes its file, so the write needs no lock, and
    // holding the global lock across it would stall every thread behind a slow (network) disk.
    const int fd = s.fileFd;
    const size_t size = pendingCount > 0 ? static_cast<size_t>(pendingCount) : 0;
    pendingCount = 0;
    if (fd < 0) return false;
    GatheredBytes& gathered = g_gathered[static_cast<size_t>(slot)];
    if (!gathered.bytes) gathered.bytes.reset(new (std::nothrow) char[kPictureWriteSize]);
    if (!gathered.bytes || size > kPictureWriteSize) {
        return FlushTargetFile(slot) && WriteAll(fd, std::string_view(buffer, size));
    }
    if (gathered.count + size > kPictureWriteSize && !FlushTargetFile(slot)) return false;
    std::memcpy(gathered.bytes.get() + gathered.count, buffer, size);
    gathered.count += size;
    return true;
}

bool FlushTargetFile(int slot) {
    GatheredBytes& gathered = g_gathered[static_cast<size_t>(slot)];
    const size_t count = gathered.count;
    gathered.count = 0;
    if (count == 0) return true;
    const int fd = Slots[static_cast<size_t>(slot)].fileFd;
    return fd >= 0 && WriteAll(fd, std::string_view(gathered.bytes.get(), count));
}

namespace {

// Gives the file the reply's Last-Modified (UTC) when that is set and a real date.
void SetFileTime(int fd, const CalendarTime& lastModified) {
    if (lastModified.year > 0) {
        std::tm tm{};
        tm.tm_year = lastModified.year - 1900;
        tm.tm_mon = lastModified.month - 1;
        tm.tm_mday = lastModified.day;
        tm.tm_hour = lastModified.hour;
        tm.tm_min = lastModified.minute;
        tm.tm_sec = lastModified.second;
        time_t when = ::timegm(&tm);
        // timegm rolls impossible fields over (day 45, hour 99) and normalises tm in place: only
        // a date that converts back to the reply's own fields is a file time.
        std::tm back{};
        bool exact = lastModified.year >= 1601 && lastModified.milliseconds <= 999 &&
                     when != static_cast<time_t>(-1) && ::gmtime_r(&when, &back) &&
                     back.tm_year == lastModified.year - 1900 &&
                     back.tm_mon == lastModified.month - 1 && back.tm_mday == lastModified.day &&
                     back.tm_hour == lastModified.hour && back.tm_min == lastModified.minute &&
                     back.tm_sec == lastModified.second;
        if (exact) {
            timespec times[2];
            times[0].tv_sec = times[1].tv_sec = when;
            times[0].tv_nsec = times[1].tv_nsec =
                static_cast<long>(lastModified.milliseconds % 1000) * 1000000L;
            ::futimens(fd, times);
        }
    }
}

}  // namespace

void CloseTargetFile(int slot, const CalendarTime& lastModified) {
    FlushTargetFile(slot);
    int fd;
    {
        // The slot forgets the file under the lock; setting its time and closing it need none.
        GlobalLockGuard lock(GlobalLock());
        ThreadSlot& s = Slots[static_cast<size_t>(slot)];
        fd = s.fileFd;
        s.fileFd = -1;
    }
    if (fd < 0) return;
    SetFileTime(fd, lastModified);
    ::close(fd);
}

bool StoreWholePicture(const std::string& host, const std::string& path,
                       const std::string& extension, std::string_view bytes,
                       const CalendarTime& lastModified, std::string& storedPath,
                       std::string& failure) {
    storedPath.clear();
    std::string made;
    const int fd = OpenTargetFile(host, path, extension, made, 0, &failure);
    if (fd < 0) return false;
    errno = 0;
    bool whole = WriteAll(fd, bytes);
    int error = errno != 0 ? errno : ENOSPC;  // a write that takes nothing sets no errno
    if (whole) SetFileTime(fd, lastModified);
    // A file system that reports a lost write only at the close (NFS, a full quota) has not
    // stored the picture either.
    if (::close(fd) != 0 && whole) {
        whole = false;
        error = errno;
    }
    if (!whole) {
        failure = made + ": " + std::strerror(error);
        ::unlink(made.c_str());
        return false;
    }
    storedPath = std::move(made);
    return true;
}

}  // namespace kvx

#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/ascii.h"
#include "platform/file_io.h"
#include "platform/paths.h"

#include "platform/registry_internal.h"

namespace kvx::registry {
namespace {

using detail::SplitPath;

// Another process holds the lock only for one read-modify-write; a wait this long means it hangs.
constexpr auto kLockWaitLimit = std::chrono::seconds(10);
constexpr auto kLockPollInterval = std::chrono::milliseconds(2);

std::mutex g_warningsMutex;
std::vector<std::string> g_lastWarnings;

void SetLastWarnings(std::vector<std::string> warnings) {
    std::lock_guard lock(g_warningsMutex);
    g_lastWarnings = std::move(warnings);
}


// True when path names base or (with subKeys) a key below it.
bool PathMatches(const std::string& path, const std::vector<std::string>& base, bool subKeys) {
    std::vector<std::string> parts = SplitPath(path);
    if (parts.size() < base.size() || (!subKeys && parts.size() != base.size())) return false;
    for (size_t i = 0; i < base.size(); ++i) {
        if (!EqualsNoCase(parts[i], base[i])) return false;
    }
    return true;
}

const char* RootName(Hive hive) {
    return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_CLASSES_ROOT";
}

std::string FullPath(Hive hive, const std::string& key) {
    std::string path = RootName(hive);
    for (const std::string& part : SplitPath(key)) path += "\\" + part;
    return path;
}


}  // namespace

// --- The hive files ---

namespace {

// Holds the advisory lock of one hive for the length of one operation.
class HiveLock {
public:
    HiveLock(const std::string& hivePath, bool exclusive) {
        std::string path = hivePath + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        ::fchmod(fd_, 0600);
        // Polling keeps the wait bounded, which a blocking flock would not.
        auto deadline = std::chrono::steady_clock::now() + kLockWaitLimit;
        while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= deadline) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            std::this_thread::sleep_for(kLockPollInterval);
        }
        locked_ = true;
    }
    ~HiveLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

enum class LoadResult { Loaded, Missing, Failed };

// Only a regular file, and no more than its size: a hive that was made a link to a device or a
// pipe cannot make the reader allocate without end.
LoadResult LoadFile(const std::string& path, std::string* text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return LoadResult::Failed;
    }
    text->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text->size()) {
        ssize_t n = ::read(fd, text->data() + done, text->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return LoadResult::Failed;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    text->resize(done);
    ::close(fd);
    return LoadResult::Loaded;
}

// Replaces the hive so that a reader sees either the old file or the new one, never a part.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    std::string dir = path.substr(0, path.rfind('/'));
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

HiveText LoadHive(const std::string& path, bool* readable) {
    std::string text;
    std::vector<std::string> warnings;
    HiveText hive;
    LoadResult result = LoadFile(path, &text);
    *readable = result != LoadResult::Failed;
    if (result == LoadResult::Loaded) hive = ParseHiveText(text, &warnings, path);
    SetLastWarnings(std::move(warnings));
    return hive;
}

// One read under the shared lock. Since the hive is only ever replaced by rename, a reader that
// cannot take the lock (a read-only folder) still sees a whole file.
HiveText ReadHive(Hive hive) {
    std::string path = HiveFilePath(hive);
    struct stat st {};
    if (::stat(paths::ConfigDir().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastWarnings({});
        return {};
    }
    HiveLock lock(path, false);
    bool readable = false;
    return LoadHive(path, &readable);
}

// One read-modify-write under the exclusive lock. change returns whether it changed anything;
// an unchanged hive is not rewritten.
thread_local std::string t_lastWriteError;

bool WriteFailed(const std::string& what) {
    t_lastWriteError = what + ": " + std::strerror(errno);
    return false;
}

bool ModifyHive(Hive hive, const std::function<bool(HiveText&)>& change) {
    t_lastWriteError.clear();
    if (!paths::EnsureConfigDir()) {
        SetLastWarnings({});
        return WriteFailed(paths::ConfigDir());
    }
    std::string path = HiveFilePath(hive);
    HiveLock lock(path, true);
    if (!lock.locked()) return WriteFailed(path + ".lock");
    bool readable = false;
    HiveText text = LoadHive(path, &readable);
    // A hive that exists but cannot be read would be lost by a rewrite.
    if (!readable) return WriteFailed(path);
    if (!change(text)) return true;
    return ReplaceFile(path, FormatHiveText(text)) || WriteFailed(path);
}

Key* FindKey(HiveText& text, Hive hive, const std::string& key) {
    std::vector<std::string> parts = SplitPath(FullPath(hive, key));
    for (Key& k : text.keys) {
        if (PathMatches(k.path, parts, false)) return &k;
    }
    return nullptr;
}

Key& FindOrAddKey(HiveText& text, Hive hive, const std::string& key, bool* added) {
    *added = false;
    if (Key* k = FindKey(text, hive, key)) return *k;
    *added = true;
    text.keys.push_back({FullPath(hive, key), {}, {}});
    return text.keys.back();
}

bool RemoveValue(Key& key, const std::string& name) {
    bool removed = false;
    std::erase_if(key.values, [&](const NamedValue& v) {
        return EqualsNoCase(v.name, name) ? (removed = true) : false;
    });
    std::erase_if(key.otherValues, [&](const OtherValue& v) {
        return EqualsNoCase(v.name, name) ? (removed = true) : false;
    });
    return removed;
}

// A name or key path must fit on its line.
bool FitsOnALine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

std::string HiveFilePath(Hive hive) {
    return paths::ConfigDir() + (hive == Hive::CurrentUser ? "/user.reg" : "/classes.reg");
}

std::string LastWriteError() { return t_lastWriteError; }

std::vector<std::string> LastReadWarnings() {
    std::lock_guard lock(g_warningsMutex);
    return g_lastWarnings;
}

bool CreateKey(Hive hive, const std::string& key) {
    if (!FitsOnALine(key)) return false;
    // A key that is there needs no write: a store that can be read but not written (a read-only
    // folder, a file whose mode an administrator set) still gives its values.
    {
        HiveText text = ReadHive(hive);
        if (FindKey(text, hive, key)) return true;
    }
    return ModifyHive(hive, [&](HiveText& text) {
        bool added = false;
        FindOrAddKey(text, hive, key, &added);
        return added;
    });
}

std::optional<Value> GetValue(Hive hive, const std::string& key, const std::string& name) {
    HiveText text = ReadHive(hive);
    Key* k = FindKey(text, hive, key);
    if (!k) return std::nullopt;
    for (const NamedValue& v : k->values) {
        if (EqualsNoCase(v.name, name)) return v.value;
    }
    return std::nullopt;
}

bool SetValue(Hive hive, const std::string& key, const std::string& name, const Value& value) {
    if (!FitsOnALine(key) || !FitsOnALine(name)) return false;
    return ModifyHive(hive, [&](HiveText& text) {
        bool added = false;
        Key& k = FindOrAddKey(text, hive, key, &added);
        for (NamedValue& v : k.values) {
            if (!EqualsNoCase(v.name, name)) continue;
            v.value = value;
            return true;
        }
        RemoveValue(k, name);  // a value of another type under that name
        k.values.push_back({name, value});
        return true;
    });
}

bool DeleteValue(Hive hive, const std::string& key, const std::string& name) {
    return ModifyHive(hive, [&](HiveText& text) {
        Key* k = FindKey(text, hive, key);
        return k && RemoveValue(*k, name);
    });
}

bool DeleteKey(Hive hive, const std::string& key) {
    std::vector<std::string> parts = SplitPath(FullPath(hive, key));
    if (parts.size() < 2) return false;  // the hive's root stays
    return ModifyHive(hive, [&](HiveText& text) {
        return std::erase_if(text.keys,
                             [&](const Key& k) { return PathMatches(k.path, parts, true); }) > 0;
    });
}

bool KeyExists(Hive hive, const std::string& key) {
    HiveText text = ReadHive(hive);
    // A key that only has sub-keys in the file exists too, as in the registry.
    std::vector<std::string> parts = SplitPath(FullPath(hive, key));
    for (const Key& k : text.keys) {
        if (PathMatches(k.path, parts, true)) return true;
    }
    return false;
}

std::vector<NamedValue> ListValues(Hive hive, const std::string& key) {
    HiveText text = ReadHive(hive);
    Key* k = FindKey(text, hive, key);
    return k ? k->values : std::vector<NamedValue>{};
}

}  // namespace kvx::registry

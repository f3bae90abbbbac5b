// Where the user's configuration and the program's shipped files live.
#include "platform/paths.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace kvx::paths {

std::string ConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/korvexambler";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/korvexambler";
    // Without HOME the account's home, never a folder relative to wherever the program runs.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the account has no entry. The strings of entry lie
    // in buffer, so the path is copied out before buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return std::string(found->pw_dir) + "/.config/korvexambler";
    }
    // Last resort: a relative HOME, or the current folder.
    return std::string(home && home[0] ? home : ".") + "/.config/korvexambler";
}

bool EnsureConfigDir() {
    std::string dir = ConfigDir();
    // Create each missing level; only the program's own folder is private.
    for (size_t slash = dir.find('/', 1); ; slash = dir.find('/', slash + 1)) {
        std::string part = slash == std::string::npos ? dir : dir.substr(0, slash);
        bool last = slash == std::string::npos;
        // A level that exists is fine, so for "/home/u/.config/korvexambler" the first two calls
        // normally just report EEXIST.
        if (::mkdir(part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) return false;
        if (last) break;
    }
    struct stat st {};
    // EEXIST is also reported for a plain file of that name, hence the folder test.
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir.c_str(), W_OK) == 0;
}

std::string ProgramPath() {
    std::vector<char> buffer(4096);
    // readlink adds no terminating NUL, so the length comes from n.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return std::string(buffer.data(), static_cast<size_t>(n));
}

bool OpenWithDesktop(const std::string& path) {
    // The path is one argument of xdg-open: no shell ever sees it.
    const char* argv[] = {"xdg-open", path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv),
                     environ) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Waits for xdg-open to end, and a non-zero exit code counts as failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kvx::paths

// Writing whole texts to descriptors, and the check that a path lies inside a folder.
#include "platform/file_io.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kvx {

// Loops over write until the whole text is out, and compares resolved paths to tell whether one
// lies below another.
bool WriteAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.empty() ? "." : path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

}  // namespace

bool IsInsideFolder(const std::string& path, const std::string& folder) {
    std::string base = RealPath(folder);
    std::string target = RealPath(path);
    if (base.empty() || target.empty()) return false;
    // The closing slash keeps "/a/bc" from passing as inside "/a/b"; the root already ends in one.
    if (base != "/") base += '/';
    // The folder itself does not count as inside.
    return target.size() > base.size() && target.compare(0, base.size(), base) == 0;
}

}  // namespace kvx

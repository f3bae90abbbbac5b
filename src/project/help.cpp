#include "project/help.h"

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "platform/paths.h"

namespace kvx {
namespace {

std::mutex g_mutex;
std::function<bool(const std::string&)> g_opener;  // empty: the desktop's handler
std::atomic<bool> g_noHandler{false};

}  // namespace

int ShowHelp(void* /*owner*/, const std::string& file, int /*command*/,
             const std::string& /*data*/) {
    if (g_noHandler) return 0;
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        opener = g_opener;
    }
    bool shown = opener ? opener(file) : paths::OpenWithDesktop(file);
    if (!shown) {
        // Like a help viewer that cannot be loaded: not tried again in this run.
        g_noHandler = true;
        return 0;
    }
    return 1;
}

void SetHelpOpenerForTesting(std::function<bool(const std::string&)> opener) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_opener = std::move(opener);
    g_noHandler = false;
}

}  // namespace kvx

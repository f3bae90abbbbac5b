// Opening the manual with the desktop's handler.
#include "platform/help.h"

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

std::string FileUrl(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

int ShowHelp(void* /*owner*/, const std::string& file, int /*command*/,
             const std::string& topic) {
    if (g_noHandler) return 0;
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    std::function<bool(const std::string&)> opener;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        opener = g_opener;
    }
    // A plain path keeps working with handlers that take no URL; a topic needs the URL form.
    const std::string target = topic.empty() ? file : FileUrl(file) + "#" + topic;
    bool shown = opener ? opener(target) : paths::OpenWithDesktop(target);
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

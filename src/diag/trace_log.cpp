/*
 * Writes trace records to a file, to an echo function or to both, and masks credentials in text
 * meant for them. Path and echo are swapped as whole shared pointers, and each setter then
 * recomputes the flag that Enabled() reads. Commit does no masking, so a caller must pass
 * sensitive text through MaskCredentials first.
 */
#include "diag/trace_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/file_io.h"
#include "platform/settings_store.h"

namespace kvx::trace {
namespace {

// Set once at start-up and then only read; a shared_ptr swap keeps a test's later change safe.
std::atomic<std::shared_ptr<const std::string>> g_path{std::make_shared<const std::string>()};
std::atomic<bool> g_enabled{false};
std::atomic<std::shared_ptr<const std::function<void(std::string_view)>>> g_echo;

// Must run after every change of path or echo, or trace points keep following the old state.
void UpdateEnabled() {
    std::shared_ptr<const std::function<void(std::string_view)>> echo = g_echo.load();
    g_enabled.store(!g_path.load()->empty() || (echo && *echo));
}

// The word must be in lower case, since only text is folded; at must not exceed text.size(), or
// the subtraction wraps.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

void InitFromSettings() { SetTracePath(SettingsStore::ReadText("tracefile")); }

void SetTracePath(const std::string& path) {
    g_path.store(std::make_shared<const std::string>(path));
    UpdateEnabled();
}

void SetTraceEcho(std::function<void(std::string_view record)> echo) {
    g_echo.store(std::make_shared<const std::function<void(std::string_view)>>(std::move(echo)));
    UpdateEnabled();
}

// Relaxed order is enough because Commit loads path and echo itself.
bool Enabled() { return g_enabled.load(std::memory_order_relaxed); }

std::string MaskCredentials(std::string_view text) {
    std::string out(text);
    size_t lineStart = 0;
    while (lineStart < out.size()) {
        size_t lineEnd = out.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string::npos) lineEnd = out.size();
        // The masked part: after the scheme name for the authorization fields, the whole value
        // for a cookie (a session cookie is as good as a password).
        size_t maskFrom = std::string::npos;
        // "Authorization: Basic abc" becomes "Authorization: Basic ********": the scheme name ends
        // at index 20, so masking starts at 21.
        for (std::string_view field : {"authorization:", "proxy-authorization:"}) {
            if (StartsWithNoCase(out, lineStart, field)) {
                size_t p = lineStart + field.size();
                while (p < lineEnd && out[p] == ' ') ++p;
                while (p < lineEnd && out[p] != ' ') ++p;  // the scheme name
                maskFrom = p < lineEnd ? p + 1 : lineEnd;
            }
        }
        const bool setCookie = StartsWithNoCase(out, lineStart, "set-cookie:");
        if (setCookie || StartsWithNoCase(out, lineStart, "cookie:")) {
            // 11 and 7 are the lengths of "set-cookie:" and "cookie:".
            size_t p = lineStart + (setCookie ? 11 : 7);
            while (p < lineEnd && out[p] == ' ') ++p;
            maskFrom = p;
        }
        if (maskFrom != std::string::npos && maskFrom < lineEnd) {
            out.replace(maskFrom, lineEnd - maskFrom, "********");
            // The replacement changes the text's length, so the line's end is set anew, just after
            // the eight asterisks.
            lineEnd = maskFrom + 8;
        }
        lineStart = lineEnd;
        while (lineStart < out.size() && (out[lineStart] == '\r' || out[lineStart] == '\n')) {
            ++lineStart;
        }
    }
    return out;
}

Record::Record(const char* sourceName, int line) { text_ << sourceName << ':' << line << ' '; }

void Record::Commit() {
    text_ << '\n';
    // The local pointer keeps the function alive if another thread swaps it during the call.
    if (auto echo = g_echo.load(); echo && *echo) (*echo)(text_.str());
    std::shared_ptr<const std::string> path = g_path.load();
    if (path->empty()) return;
    // O_APPEND puts each record at the current end, a new file is for its owner only, and a
    // symbolic link as last component makes the open fail.
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A record that cannot be written is dropped silently.
    if (fd < 0) return;
    WriteAll(fd, text_.str());
    ::close(fd);
}

}  // namespace kvx::trace

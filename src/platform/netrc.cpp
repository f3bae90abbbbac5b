/*
 * Looks up a host's login in a netrc file. NetrcLoginFor opens the file, vets it, reads it whole
 * and passes the text to ParseNetrc, which splits it into words and walks them once. The checks
 * use the open descriptor, so the file that was checked is the one that is read, even if the path
 * is changed meanwhile.
 */
#include "platform/netrc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ascii.h"

namespace kvx {
namespace {

// A netrc file is a few lines; a bigger one is no netrc file.
constexpr off_t kMaxNetrcBytes = 1 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Words separated by blanks; a word in double quotes may hold blanks and \" escapes. A
// "macdef" definition runs to the next empty line and is skipped whole.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size()) break;
        std::string word;
        if (text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // The backslash is dropped and the next character taken as it is, so an escaped
                // quote does not end the word.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                word += text[i];
            }
            // Steps over the closing quote; when there was none, i ends past the text, which the
            // outer loop condition allows for.
            ++i;
        } else {
            while (i < text.size() && !IsBlank(text[i])) word += text[i++];
        }
        if (word == "macdef") {
            // Without an empty line after it, the definition takes the rest of the text.
            size_t end = text.find("\n\n", i);
            i = end == std::string::npos ? text.size() : end + 2;
            continue;
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace

std::optional<NetrcLogin> ParseNetrc(const std::string& text, const std::string& host) {
    std::vector<std::string> words = Words(text);
    std::optional<NetrcLogin> match, fallback;
    // Which entry the following login and password belong to.
    enum class Entry { None, Other, Host, Default } entry = Entry::None;
    NetrcLogin current;
    // Files the entry just ended. It must run before entry changes and once more after the last
    // word. The first entry of a kind wins, and the reset keeps a login from leaking into the next
    // entry.
    auto close = [&] {
        if (entry == Entry::Host && !match) match = current;
        if (entry == Entry::Default && !fallback) fallback = current;
        current = {};
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool hasValue = i + 1 < words.size();
        if (w == "machine" && hasValue) {
            close();
            // Entries for other hosts are tracked too, so that their logins are collected and then
            // dropped by close.
            entry = EqualsNoCase(words[++i], host) ? Entry::Host : Entry::Other;
        } else if (w == "default") {
            close();
            entry = Entry::Default;
        } else if ((w == "login" || w == "password" || w == "account") && hasValue) {
            // Taking the value here keeps it from being read as a keyword: a password "default"
            // starts no entry. An account value is consumed for the same reason and not kept.
            const std::string& value = words[++i];
            if (w == "login") current.login = value;
            if (w == "password") current.password = value;
        }
    }
    close();
    // The default entry counts only when no machine matched, wherever it stands in the file.
    return match ? match : fallback;
}

std::string DefaultNetrcPath() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + "/.netrc" : std::string();
}

std::optional<NetrcLogin> NetrcLoginFor(const std::string& path, const std::string& host,
                                        bool named, std::string* warning) {
    auto refuse = [&](const std::string& why) -> std::optional<NetrcLogin> {
        if (warning) *warning = path + ": " + why;
        return std::nullopt;
    };
    // With O_NOFOLLOW a path whose last part is a symbolic link fails to open and is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (!named && errno == ENOENT) return std::nullopt;
        return refuse(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxNetrcBytes) {
        ::close(fd);
        return refuse("not a netrc file");
    }
    // Any permission bit for group or others refuses the file: 0600 passes, 0640 does not.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return refuse("others may read or change it, so its logins are not used (chmod 600)");
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // A file that shrank after fstat would otherwise leave NUL characters at the end.
    text.resize(done);
    return ParseNetrc(text, host);
}

}  // namespace kvx

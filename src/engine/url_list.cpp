#include "engine/url_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "model/queue.h"
#include "http/url.h"
#include "platform/ascii.h"

namespace kvx {
namespace {

// A list file is read in pieces of this size; a line is carried over from one to the next.
constexpr size_t kReadSize = 64 * 1024;

// A table, since every byte of a long list is looked at here.
constexpr std::array<bool, 256> kEndsAddress = [] {
    std::array<bool, 256> ends{};
    for (size_t c = 0; c < ends.size(); ++c) ends[c] = c <= 0x20 || c >= 0x7F;
    for (unsigned char c : std::string_view("\"#'()<>[]")) ends[c] = true;
    return ends;
}();

bool EndsAddress(unsigned char c) { return kEndsAddress[c]; }

// The length of "http://" or "https://" at line[i] (letters in any case), else 0.
size_t SchemeAt(std::string_view line, size_t i) {
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (line.size() - i < scheme.size()) continue;
        bool same = true;
        for (size_t k = 0; k < scheme.size() && same; ++k) {
            char c = line[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == scheme[k];
        }
        if (same) return scheme.size();
    }
    return 0;
}

// Where the address whose host starts at from ends.
size_t AddressEnd(std::string_view line, size_t from) {
    size_t pos = from;
    if (pos < line.size() && line[pos] == '[') {
        // An IPv6 literal: hex digits, colons and dots up to its closing bracket.
        size_t close = pos + 1;
        bool colon = false;
        while (close < line.size() &&
               (HexDigitValue(line[close]) >= 0 || line[close] == ':' || line[close] == '.')) {
            colon = colon || line[close] == ':';
            ++close;
        }
        if (colon && close < line.size() && line[close] == ']') pos = close + 1;
    }
    while (pos < line.size() && !EndsAddress(static_cast<unsigned char>(line[pos]))) ++pos;
    return pos;
}

// A line that holds one address and nothing else, blanks around it aside: the address up to a
// '#' (the fragment is no part of what is fetched), a view into line; empty when the line is
// text around addresses (markup, several addresses, bytes outside printable ASCII).
std::string_view WholeLineAddress(std::string_view line) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && blank(line[begin])) ++begin;
    while (end > begin && blank(line[end - 1])) --end;
    const size_t scheme = SchemeAt(line, begin);
    if (scheme == 0 || end - begin == scheme) return {};
    // 1: no address of a line holds it; 2: the fragment that ends the address.
    static constexpr std::array<uint8_t, 256> kMarks = [] {
        std::array<uint8_t, 256> marks{};
        for (size_t c = 0; c < marks.size(); ++c) marks[c] = c <= 0x20 || c >= 0x7F ? 1 : 0;
        marks['"'] = marks['<'] = marks['>'] = 1;
        marks['#'] = 2;
        return marks;
    }();
    for (size_t i = begin; i < end; ++i) {
        const uint8_t mark = kMarks[static_cast<unsigned char>(line[i])];
        if (mark == 1) return {};
        if (mark == 2) {
            end = i;
            break;
        }
    }
    return line.substr(begin, end - begin);
}

// listed is the caller's, so its text keeps its room from one address to the next.
void ScanLine(std::string_view line, size_t number, ListedUrl& listed,
              const std::function<void(const ListedUrl&)>& found) {
    listed.line = number;
    size_t from = 0;
    if (const std::string_view whole = WholeLineAddress(line); !whole.empty()) {
        // A list's usual line is taken as it stands, so the marks that end an address inside
        // text (parentheses, brackets, quotes) stay part of it: "http://h/a_(1).jpg".
        listed.url.assign(whole);
        listed.tooLong = listed.url.size() > kMaxQueueUrlBytes;
        found(listed);
        // The addresses it holds in turn, as for any address.
        from = static_cast<size_t>(whole.data() - line.data()) + 1;
    }
    for (size_t i = from; i < line.size(); ++i) {
        if ((line[i] | 0x20) != 'h') continue;  // every address starts with "http"
        const size_t scheme = SchemeAt(line, i);
        if (scheme == 0) continue;
        const size_t end = AddressEnd(line, i + scheme);
        listed.url.assign(line.substr(i, end - i));
        listed.tooLong = listed.url.size() > kMaxQueueUrlBytes;
        found(listed);
    }
}

}  // namespace

bool ScanUrlList(const std::string& path, const std::function<void(const ListedUrl&)>& found) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string pending;  // the bytes of lines not yet scanned
    ListedUrl listed;
    size_t lineNumber = 1;
    size_t scanned = 0;  // bytes of pending already searched for a line break
    for (;;) {
        const size_t old = pending.size();
        pending.resize(old + kReadSize);
        ssize_t got = ::read(fd, pending.data() + old, kReadSize);
        if (got < 0 && errno == EINTR) {
            pending.resize(old);
            continue;
        }
        pending.resize(old + static_cast<size_t>(got > 0 ? got : 0));
        if (got <= 0) break;
        std::string_view text(pending);
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', scanned)) != std::string_view::npos;) {
            ScanLine(text.substr(start, nl - start), lineNumber++, listed, found);
            start = scanned = nl + 1;
        }
        pending.erase(0, start);
        scanned = pending.size();
    }
    ::close(fd);
    if (!pending.empty()) ScanLine(pending, lineNumber, listed, found);  // a last line without a break
    return true;
}

namespace {

// The part of url that its base "index.html" depends on: everything up to its last '/' past
// the host, for a url without the marks that the URL model reads specially; empty otherwise.
// last is the previous url's folder: a url in the same folder is told by its file name alone.
std::string_view FolderOf(std::string_view url, std::string_view last) {
    if (!last.empty() && url.size() > last.size() && url.starts_with(last)) {
        // The folder was found clean; the rest must hold no '/' (so the last '/' is the same,
        // and no "/../" can begin in it) and none of the marks.
        bool same = true;
        for (char c : url.substr(last.size())) {
            if (c == '/' || c == '?' || c == '&' || c == '#' || c == '\\' || c == '@' || c == ' ') {
                same = false;
                break;
            }
        }
        if (same) return url.substr(0, last.size());
    }
    const size_t hostStart = url.find("://");
    if (hostStart == std::string_view::npos) return {};
    for (char c : url) {
        if (c == '?' || c == '&' || c == '#' || c == '\\' || c == '@' || c == ' ') return {};
    }
    const size_t slash = url.rfind('/');
    if (slash < hostStart + 3 || url.find("/../") != std::string_view::npos) return {};
    return url.substr(0, slash + 1);
}

}  // namespace

int LoadUrlsFromFile(const std::string& path, const std::function<bool(const ListedUrl&)>& accept) {
    int added = 0;
    std::string base;
    // Lists hold many pictures of one folder in a row: their base is resolved once.
    std::string baseFolder;
    // The items are made outside the global lock and queued some thousands at a time, each
    // hold of the lock still a short one.
    constexpr size_t kBatchItems = 4096;
    QueueBatch batch;
    ScanUrlList(path, [&](const ListedUrl& listed) {
        if (accept && !accept(listed)) return;
        if (listed.tooLong) return;
        const std::string_view folder = FolderOf(listed.url, baseFolder);
        if (folder.empty() || folder != baseFolder) {
            // A base beyond the queue's limit would refuse the address itself: the base only
            // serves as a Referer, so the item goes without it.
            if (!MakeFullUrl(base, "index.html", listed.url) || base.size() > kMaxQueueUrlBytes) {
                base.clear();
            }
            baseFolder.assign(folder);
        }
        if (!batch.Append(listed.url, base, ItemKind::Picture, 0)) {
            // No memory for the item made ahead: QueueAdd has its own answer to that.
            added += QueueAddBatch(batch);
            if (QueueAdd(listed.url, base, ItemKind::Picture, 0)) ++added;
            return;
        }
        if (batch.Size() >= kBatchItems) added += QueueAddBatch(batch);
    });
    added += QueueAddBatch(batch);
    return added;
}

}  // namespace kvx

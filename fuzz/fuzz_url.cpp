// URL splitting, resolution and the helpers around it. The input is a reference, a NUL byte and
// a base URL (no NUL: the base is empty). Invariants are checked with abort() so that a
// violation is a crash libFuzzer reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/url.h"

namespace {

// Reference and base go through independent checks that restate the library's rules in simple form
// and compare the results. Parsing, resolution, credentials, unescaping, name cleaning and folding
// each have their own check, and no state passes between them. Resolution is the widest: the
// single-part getters must agree with the full result, and the rebuilt URL must split into the
// same server again.
void Check(bool ok) {
    if (!ok) abort();
}

bool IsQueryMark(char c) { return c == '?' || c == '&' || c == '#'; }

// The search starts at index 1, so a mark in first place does not begin a query. Without a mark
// the whole text counts as path.
size_t QueryStart(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (IsQueryMark(path[i])) return i;
    }
    return path.size();
}

// The folding rule done step by step, a search and a deletion per fold; the library's one-pass
// version must give the same text.
void FoldStepByStep(std::string& path) {
    for (;;) {
        size_t query = QueryStart(path);
        size_t dots = path.find("/../");
        // A "/../" inside the query stays as it is: in "/a?b/../c" the query starts at 2 and the
        // dots at 4.
        if (dots == std::string::npos || dots > query) return;
        // Nothing lies above the root, so "/../x" becomes "/x".
        if (dots == 0) {
            path.erase(0, 3);
            continue;
        }
        size_t start = 0;
        // dots is at least 1 here, so dots - 1 cannot wrap. Index 0 is not tested because start is
        // already 0.
        for (size_t j = dots - 1; j >= 1; --j) {
            if (path[j] == '/') {
                start = j;
                break;
            }
        }
        // The slash after the dots is kept to join the rest. In "/a/b/../c", dots is 4 and start
        // is 2, so five characters go and "/a/c" remains.
        path.erase(start, dots + 3 - start);
    }
}

bool IsUnsafeNameByte(unsigned char b) {
    // strchr would also find the terminating NUL, but a zero byte is already caught by the first
    // comparison.
    return b < 0x20 || b >= 0x80 || std::strchr("\\/\"<>?*,;:+=|&", b) != nullptr;
}

bool IsDefault(const kvx::ParsedUrl& u) {
    return !u.valid && u.scheme.empty() && u.host.empty() && u.user.empty() && u.password.empty() &&
           u.port == 0 && u.path.empty();
}

// Strict parsing needs "://" and otherwise returns a default result. Loose parsing accepts any
// text, but without "://" it must name no scheme, host or port.
void CheckParse(const std::string& text) {
    bool absolute = text.find("://") != std::string::npos;
    kvx::ParsedUrl strict = kvx::ParseUrl(text, false);
    kvx::ParsedUrl loose = kvx::ParseUrl(text, true);
    Check(strict.valid == absolute);
    Check(loose.valid);
    if (!absolute) {
        Check(IsDefault(strict));
        Check(loose.scheme.empty() && loose.host.empty() && loose.port == 0);
        return;
    }
    Check(!strict.path.empty() && strict.path[0] == '/');
    Check(strict.path.find(' ') == std::string::npos);
    Check(strict.port >= 0);
    Check(strict.host.find('/') == std::string::npos);
    // Only a bracketed IPv6 literal holds colons.
    bool bracketed =
        strict.host.size() >= 2 && strict.host.front() == '[' && strict.host.back() == ']';
    Check(bracketed || strict.host.find(':') == std::string::npos);
    Check(strict.user.find(':') == std::string::npos);
    Check(strict.user.find('@') == std::string::npos);
}

void CheckResolve(const std::string& reference, const std::string& base) {
    kvx::ParsedUrl url = kvx::ResolveUrl(reference, base);
    // "//host/..." names its host and takes the scheme of the base, so it needs a base that is
    // a URL (or none: http), whatever "://" its path holds further on.
    bool protocolRelative = reference.size() > 2 && reference[0] == '/' && reference[1] == '/' &&
                            reference[2] != '/';
    bool absolute = !protocolRelative && reference.find("://") != std::string::npos;
    bool baseUsable = base.empty() || base.find("://") != std::string::npos;
    bool resolves =
        !reference.empty() &&
        (absolute || (protocolRelative && baseUsable) ||
         (!protocolRelative && kvx::OpaqueSchemeOf(reference).empty() && baseUsable));
    Check(url.valid == resolves);
    if (!url.valid) Check(IsDefault(url));
    if (url.valid) Check(!url.path.empty() && url.path[0] == '/');

    std::string full = "untouched";
    Check(kvx::MakeFullUrl(full, reference, base) == url.valid);
    if (!url.valid) Check(full == "untouched");

    std::string host = "untouched", path = "untouched";
    uint16_t port = 7;
    Check(kvx::GetUrlHost(reference, host, base) == url.valid);
    Check(kvx::GetUrlPath(reference, path, base) == url.valid);
    Check(kvx::GetUrlPort(reference, port, base) == url.valid);
    if (url.valid) {
        Check(host == url.host && path == url.path);
        Check(port == (static_cast<uint32_t>(url.port) & 0xFFFFu));
        // The full form names the same server when it is split again, unless an '@' past the
        // user information (in the path, or in the host behind an empty user name) is then
        // taken for the end of the user information.
        kvx::ParsedUrl again = kvx::ParseUrl(full, false);
        Check(again.valid);
        bool atPastUserInfo = url.path.find('@') != std::string::npos ||
                              (url.user.empty() && url.host.find('@') != std::string::npos);
        if (!atPastUserInfo) {
            Check(again.scheme == url.scheme && again.host == url.host && again.port == url.port &&
                  again.user == url.user);
            if (!url.user.empty()) Check(again.password == url.password);
        }
    } else {
        Check(host == "untouched" && path == "untouched" && port == 7);
    }
}

// Success needs both a resolved URL and a non-empty user name.
void CheckCredentials(const std::string& text) {
    kvx::ParsedUrl url = kvx::ResolveUrl(text, "");
    std::string user = "untouched", password = "untouched";
    bool ok = kvx::GetUrlCredentials(text, user, password);
    Check(ok == (url.valid && !url.user.empty()));
    if (!ok) Check(user == "untouched" && password == "untouched");
}

// Unescaping may only shorten the text, and it must not bring in a NUL that the input did not
// hold, as a decoded "%00" would.
void CheckUnescape(const std::string& text) {
    std::string out = kvx::UnescapeUrl(text);
    Check(out.size() <= text.size());
    if (text.find('\0') == std::string::npos) Check(out.find('\0') == std::string::npos);
    if (text.find_first_of("%+") == std::string::npos) Check(out == text);
}

// Replacement is byte for byte, so the length stays: "a?b" becomes "a_b", and a two-byte UTF-8
// letter becomes two underscores.
void CheckSanitize(const std::string& text) {
    std::string out = kvx::SanitizeFileName(text);
    Check(out.size() == text.size());
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char in = static_cast<unsigned char>(text[i]);
        Check(!IsUnsafeNameByte(static_cast<unsigned char>(out[i])));
        Check(IsUnsafeNameByte(in) ? out[i] == '_' : out[i] == text[i]);
    }
}

void CheckFold(const std::string& text) {
    std::string fast = text;
    kvx::FoldDotSegments(fast);
    Check(fast.size() <= text.size());
    std::string slow = text;
    FoldStepByStep(slow);
    Check(fast == slow);
    // Folding a folded path again must change nothing.
    std::string twice = fast;
    kvx::FoldDotSegments(twice);
    Check(twice == fast);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t nul = input.find('\0');
    std::string reference = input.substr(0, nul);
    std::string base = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    CheckParse(reference);
    CheckParse(base);
    CheckResolve(reference, base);
    CheckResolve(reference, "");
    CheckCredentials(reference);
    // These two checks take the whole input, so they also see the NUL and what follows it.
    CheckUnescape(input);
    CheckSanitize(input);
    CheckFold(reference);
    CheckFold(base);
    return 0;
}

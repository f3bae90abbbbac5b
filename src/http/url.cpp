#include "http/url.h"

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <limits>
#include <string_view>

#include "platform/ascii.h"

namespace kvx {

namespace {

// A port is read from its leading digits only; a value past the signed 32-bit range stays at
// the largest one instead of wrapping, so a written port never turns into 0 ("no port") or
// into a small, plausible number.
int32_t ParsePortDigits(std::string_view text) {
    constexpr uint32_t kMax = std::numeric_limits<int32_t>::max();
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        uint32_t digit = static_cast<uint32_t>(c - '0');
        if (value > (kMax - digit) / 10) return static_cast<int32_t>(kMax);
        value = value * 10 + digit;
    }
    return static_cast<int32_t>(value);
}

bool IsQueryMark(char c) { return c == '?' || c == '&' || c == '#'; }

bool IsNormalizeMark(char c) { return c == '#' || c == '?' || c == '&' || c == '\\'; }

// Backslashes become slashes up to the query, a fragment is dropped. The plain runs between
// marks are copied whole: every queued URL passes here several times.
std::string NormalizeView(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0;;) {
        size_t mark = i;
        while (mark < text.size() && !IsNormalizeMark(text[mark])) ++mark;
        if (mark == text.size()) mark = std::string_view::npos;
        out.append(text.substr(i, mark == std::string_view::npos ? mark : mark - i));
        if (mark == std::string_view::npos || text[mark] == '#') break;
        if (text[mark] != '\\') {
            out.append(text.substr(mark));
            break;
        }
        out.push_back('/');
        i = mark + 1;
    }
    return out;
}

}  // namespace

std::string NormalizeUrlText(const std::string& text) { return NormalizeView(text); }

std::string EscapeUrlSpaces(const std::string& text) {
    size_t space = text.find(' ');
    if (space == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + 8);
    size_t from = 0;
    for (; space != std::string::npos; space = text.find(' ', from)) {
        out.append(text, from, space - from);
        out += "%20";
        from = space + 1;
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string UnescapeUrl(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && text.size() - i > 2) {
            int hi = HexDigitValue(text[i + 1]);
            int lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // A decoded NUL would cut the text short wherever it is used as a C string.
                if (hi != 0 || lo != 0) out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c == '+' ? ' ' : c);
    }
    return out;
}

// Folding "/../" repeatedly from the start of the text, each time at its first occurrence, is
// done here in one pass: the folded part is kept as a stack of segments, so a hostile path of
// many "/../" costs linear time instead of a rescan and a shift per fold. Only the part before
// the query start is touched; no fold can reach into or move the query's first mark.
void FoldDotSegments(std::string& path) {
    if (path.find("/../") == std::string::npos) return;  // the common case: nothing to fold
    size_t queryStart = path.size();
    for (size_t i = 1; i < path.size(); ++i) {
        if (IsQueryMark(path[i])) {
            queryStart = i;
            break;
        }
    }

    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < queryStart; ++i) {
        out.push_back(path[i]);
        size_t n = out.size();
        if (path[i] != '/' || n < 4 || out.compare(n - 4, 4, "/../") != 0) continue;
        // The folded part never holds a "/../", so the one just completed is the first one.
        size_t dots = n - 4;
        if (dots == 0) {
            out.assign(1, '/');
            continue;
        }
        size_t segmentStart = 0;
        for (size_t j = dots - 1; j >= 1; --j) {
            if (out[j] == '/') {
                segmentStart = j;
                break;
            }
        }
        out.resize(segmentStart);
        out.push_back('/');
    }
    out.append(path, queryStart, std::string::npos);
    path.swap(out);
}

ParsedUrl ParseUrl(const std::string& text, bool acceptRelative) {
    ParsedUrl url;
    size_t sep = text.find("://");
    if (sep == std::string::npos) {
        if (!acceptRelative) return url;
        url.path = EscapeUrlSpaces(NormalizeView(text));
        url.valid = true;
        return url;
    }

    url.scheme = text.substr(0, sep);
    size_t hostStart = sep + 3;
    size_t at = text.find('@', hostStart);
    if (at != std::string::npos) {
        std::string_view info = std::string_view(text).substr(hostStart, at - hostStart);
        size_t colon = info.find(':');
        if (colon == std::string_view::npos) {
            url.user = std::string(info);
        } else {
            url.user = std::string(info.substr(0, colon));
            url.password = std::string(info.substr(colon + 1));
        }
        hostStart = at + 1;
    }

    std::string rest = NormalizeView(std::string_view(text).substr(hostStart));
    size_t slash = rest.find('/');
    std::string_view hostPort = std::string_view(rest).substr(0, slash);
    // An IPv6 literal holds colons of its own: the host is the bracketed text, and the port
    // follows the closing bracket.
    size_t colon = hostPort.find(':');
    size_t close = hostPort.find(']');
    if (!hostPort.empty() && hostPort[0] == '[' && close != std::string_view::npos &&
        (close + 1 == hostPort.size() || hostPort[close + 1] == ':')) {
        colon = close + 1 < hostPort.size() ? close + 1 : std::string_view::npos;
        url.host = std::string(hostPort.substr(0, close + 1));
    } else {
        url.host = std::string(hostPort.substr(0, colon));
    }
    if (colon != std::string_view::npos) url.port = ParsePortDigits(hostPort.substr(colon + 1));
    if (slash != std::string::npos) url.path = EscapeUrlSpaces(rest.substr(slash));
    if (url.path.empty()) url.path.assign(1, '/');
    url.valid = true;
    return url;
}

ParsedUrl ResolveUrl(const std::string& reference, const std::string& base) {
    if (reference.empty()) return ParsedUrl{};
    // A protocol-relative reference ("//cdn.example/x.jpg") names its own host and takes only the
    // base's scheme; read as a path it would ask the page's host for the CDN's name.
    if (reference.size() > 2 && reference[0] == '/' && reference[1] == '/' && reference[2] != '/') {
        std::string scheme = "http";
        if (!base.empty()) {
            ParsedUrl baseUrl = ParseUrl(base, false);
            if (!baseUrl.valid) return ParsedUrl{};
            scheme = baseUrl.scheme;
        }
        return ParseUrl(scheme + ":" + reference, false);
    }
    if (reference.find("://") != std::string::npos) return ParseUrl(reference, false);
    // "javascript:..." or "data:..." taken as a path would be fetched from the base's server.
    if (!OpaqueSchemeOf(reference).empty()) return ParsedUrl{};
    if (base.empty()) return ParseUrl("http://" + reference, false);

    ParsedUrl url = ParseUrl(base, false);
    if (!url.valid) return ParsedUrl{};
    std::string refPath = ParseUrl(reference, true).path;
    if (!refPath.empty() && refPath[0] == '/') {
        url.path = std::move(refPath);
        return url;
    }

    size_t query = url.path.find('?');
    size_t slash = url.path.rfind('/', query);
    if (slash == std::string::npos) {
        url.path.assign(1, '/');
        slash = 0;
    }
    url.path.resize(slash + 1);
    url.path += refPath;
    FoldDotSegments(url.path);
    return url;
}

namespace {

bool IsProtocolRelative(const std::string& reference) {
    return reference.size() > 2 && reference[0] == '/' && reference[1] == '/' && reference[2] != '/';
}

// True when reference is already in its fully-qualified form, so that splitting and joining it
// again would give the same text: an absolute URL (not protocol-relative) without user
// information, spaces, fragments or backslashes before its query, whose authority holds a plain
// host and at most a port of canonical digits, followed by a path. Most queued URLs are, and
// each is made full several times.
bool IsFullAlready(const std::string& reference) {
    if (IsProtocolRelative(reference)) return false;
    const size_t sep = reference.find("://");
    if (sep == std::string::npos) return false;
    const std::string_view rest = std::string_view(reference).substr(sep + 3);
    // One look at a table for each character: a million queued URLs pass here on every add.
    static constexpr auto kMarks = [] {
        std::array<uint8_t, 256> marks{};
        marks['@'] = marks[' '] = 1;     // never
        marks['#'] = marks['\\'] = 2;   // not before the query
        marks['?'] = marks['&'] = 3;     // the query begins
        return marks;
    }();
    size_t i = 0;
    while (i < rest.size() && kMarks[static_cast<unsigned char>(rest[i])] == 0) ++i;
    if (i < rest.size()) {
        if (kMarks[static_cast<unsigned char>(rest[i])] != 3) return false;
        for (; i < rest.size(); ++i) {
            if (kMarks[static_cast<unsigned char>(rest[i])] == 1) return false;
        }
    }
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view authority = rest.substr(0, slash);
    for (char c : authority) {
        if (c == '?' || c == '&' || c == '[' || c == ']') return false;
    }
    const size_t colon = authority.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 9 || port[0] == '0') return false;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

const std::string* FullUrlOf(const std::string& reference, const std::string& base,
                             std::string& storage) {
    if (IsFullAlready(reference)) return &reference;
    return MakeFullUrl(storage, reference, base) ? &storage : nullptr;
}

bool MakeFullUrl(std::string& output, const std::string& reference, const std::string& base) {
    if (IsFullAlready(reference)) {
        output = reference;
        return true;
    }
    ParsedUrl url = ResolveUrl(reference, base);
    if (!url.valid) return false;
    std::string text = url.scheme + "://";
    if (!url.user.empty()) text += url.user + ":" + url.password + "@";
    text += url.host;
    if (url.port != 0) {
        text += ':';
        text += std::to_string(static_cast<uint32_t>(url.port));
    }
    text += url.path;
    output = std::move(text);
    return true;
}

bool GetUrlHost(const std::string& reference, std::string& host, const std::string& base) {
    ParsedUrl url = ResolveUrl(reference, base);
    if (!url.valid) return false;
    host = std::move(url.host);
    return true;
}

bool GetUrlPort(const std::string& reference, uint16_t& port, const std::string& base) {
    ParsedUrl url = ResolveUrl(reference, base);
    if (!url.valid) return false;
    port = static_cast<uint16_t>(static_cast<uint32_t>(url.port) & 0xFFFFu);
    return true;
}

bool GetUrlPath(const std::string& reference, std::string& path, const std::string& base) {
    ParsedUrl url = ResolveUrl(reference, base);
    if (!url.valid) return false;
    path = std::move(url.path);
    return true;
}

bool GetUrlCredentials(const std::string& url, std::string& user, std::string& password) {
    ParsedUrl parsed = ResolveUrl(url, "");
    if (!parsed.valid || parsed.user.empty()) return false;
    user = UnescapeUrl(parsed.user);
    password = UnescapeUrl(parsed.password);
    return true;
}

std::string SanitizeFileName(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x80) {
            c = '_';
            continue;
        }
        switch (c) {
            case '\\':
            case '/':
            case '"':
            case '<':
            case '>':
            case '?':
            case '*':
            case ',':
            case ';':
            case ':':
            case '+':
            case '=':
            case '|':
            case '&':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

UrlScheme SchemeOf(const std::string& scheme) {
    if (EqualsNoCase(scheme, "http")) return UrlScheme::Http;
    if (EqualsNoCase(scheme, "https")) return UrlScheme::Https;
    return UrlScheme::Other;
}

uint16_t DefaultPort(UrlScheme scheme) {
    switch (scheme) {
        case UrlScheme::Http:
            return 80;
        case UrlScheme::Https:
            return 443;
        case UrlScheme::Other:
            break;
    }
    return 0;
}

std::string OpaqueSchemeOf(const std::string& reference) {
    if (reference.find("://") != std::string::npos) return {};
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    while (i < reference.size() &&
           (isAlpha(reference[i]) || (i > 0 && (isDigit(reference[i]) || reference[i] == '+' ||
                                                reference[i] == '-' || reference[i] == '.')))) {
        ++i;
    }
    // One letter is a drive ("C:\pics"); digits or nothing after the colon are a port.
    if (i < 2 || i + 1 >= reference.size() || reference[i] != ':') return {};
    if (isDigit(reference[i + 1]) || reference[i + 1] == '/') return {};
    return reference.substr(0, i);
}

bool IsFetchableUrl(const std::string& reference, const std::string& base, std::string* scheme) {
    // An absolute URL names its scheme before its "://"; splitting it would find the same.
    if (const size_t sep = reference.find("://");
        sep != std::string::npos && !IsProtocolRelative(reference)) {
        const std::string named = reference.substr(0, sep);
        if (SchemeOf(named) != UrlScheme::Other) return true;
        if (scheme) *scheme = named;
        return false;
    }
    std::string refused = OpaqueSchemeOf(reference);
    if (refused.empty()) {
        ParsedUrl url = ResolveUrl(reference, base);
        if (!url.valid || SchemeOf(url.scheme) != UrlScheme::Other) return true;
        refused = url.scheme;
    }
    if (scheme) *scheme = refused;
    return false;
}

bool IsTlsDowngrade(const std::string& from, const std::string& to) {
    ParsedUrl a = ParseUrl(from, false);
    ParsedUrl b = ParseUrl(to, false);
    return a.valid && b.valid && SchemeOf(a.scheme) == UrlScheme::Https &&
           SchemeOf(b.scheme) == UrlScheme::Http;
}

std::string UnbracketedHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

bool IsIpAddressHost(const std::string& host) {
    const std::string bare = UnbracketedHost(host);
    if (bare.find('\0') != std::string::npos) return false;
    unsigned char address[16];
    return inet_pton(AF_INET, bare.c_str(), address) == 1 ||
           inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

}  // namespace kvx

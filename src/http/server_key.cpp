// The server key of a URL, read off the usual URL's text without a parse where it can be.
#include "http/server_key.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "http/url.h"
#include "platform/ascii.h"

namespace kvx {
namespace {

std::string KeyOf(std::string_view scheme, std::string_view host, uint32_t port) {
    std::string key;
    key.reserve(scheme.size() + host.size() + 9);
    for (char c : scheme) key += LowerAscii(c);
    key += "://";
    for (char c : host) key += LowerAscii(c);
    if (port == 0) port = key.starts_with("https:") ? 443 : 80;
    key += ':';
    key += std::to_string(port);
    return key;
}

// The usual full URL, "scheme://host[:port]/...", holds no '@' and none of the marks the URL
// model treats specially in its authority: its parts are read off the text as ParseUrl would
// find them. Every queued item asks for its server, so a million of them skip a parse each.
std::optional<std::string> PlainServerKey(const std::string& fullUrl) {
    const size_t sep = fullUrl.find("://");
    if (sep == std::string::npos || fullUrl.find('@', sep + 3) != std::string::npos) {
        return std::nullopt;
    }
    const size_t end = std::min(fullUrl.find('/', sep + 3), fullUrl.size());
    const std::string_view authority = std::string_view(fullUrl).substr(sep + 3, end - sep - 3);
    for (char c : authority) {
        if (c == '#' || c == '?' || c == '&' || c == '\\' || c == '[') return std::nullopt;
    }
    const size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return std::string();
    // Leading digits, held at the largest signed 32-bit value as the URL model holds them.
    uint32_t port = 0;
    if (colon != std::string_view::npos) {
        constexpr uint32_t kMax = 0x7FFFFFFF;
        for (char c : authority.substr(colon + 1)) {
            if (c < '0' || c > '9') break;
            const uint32_t digit = static_cast<uint32_t>(c - '0');
            if (port > (kMax - digit) / 10) {
                port = kMax;
                break;
            }
            port = port * 10 + digit;
        }
    }
    return KeyOf(std::string_view(fullUrl).substr(0, sep), host, port & 0xFFFFu);
}

}  // namespace

std::string ServerKeyOf(const std::string& fullUrl) {
    if (std::optional<std::string> key = PlainServerKey(fullUrl)) return std::move(*key);
    ParsedUrl url = ParseUrl(fullUrl, false);
    if (!url.valid || url.host.empty()) return {};
    return KeyOf(url.scheme, url.host, static_cast<uint32_t>(url.port) & 0xFFFFu);
}

}  // namespace kvx

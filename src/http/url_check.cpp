// The check of URLs from the command line and from lists before anything is queued.
#include "http/url_check.h"

#include <string_view>

#include "http/url.h"
#include "platform/ascii.h"

namespace kvx {
namespace {

// Plain ASCII ranges, so the answer does not depend on a locale. ':' and '%' fail as well as
// spaces and bytes from 0x80 up.
bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool IsIpv6Literal(std::string_view text) {
    if (text.size() < 3) return false;
    for (char c : text) {
        if (HexDigitValue(c) < 0 && c != ':' && c != '.') return false;
    }
    return text.find(':') != std::string_view::npos;
}

std::optional<std::string> PortProblem(std::string_view port) {
    // Five characters at most keep value at or below 99999, so the sum below cannot overflow.
    // Leading zeros count towards them: "00080" is port 80, "000080" is refused.
    if (port.empty() || port.size() > 5) return "the port must be a number from 1 to 65535";
    uint32_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return "the port must be a number from 1 to 65535";
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535) return "the port must be a number from 1 to 65535";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> UrlProblem(const std::string& url) {
    const size_t separator = url.find("://");
    if (separator == std::string::npos) return "it names no scheme (http://)";
    // The URL model decides which schemes the program speaks.
    if (std::string scheme; !IsFetchableUrl(url, {}, &scheme)) {
        return "the scheme \"" + scheme + "\" is not one the program speaks (http, https)";
    }
    std::string_view rest = std::string_view(url).substr(separator + 3);
    // A plain loop: find_first_of looks each character up in the set with a call of its own,
    // and every address of a long list passes here.
    size_t authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != '/' && rest[authorityEnd] != '?' &&
           rest[authorityEnd] != '#') {
        ++authorityEnd;
    }
    std::string_view authority = rest.substr(0, authorityEnd);
    // User information goes first: in "user:pw@host" the search for a port's colon would otherwise
    // stop at the one before "pw".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    // Kept apart from port because an empty port is ambiguous: "host" names none and passes,
    // "host:" names an empty one and is refused.
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos || !IsIpv6Literal(authority.substr(1, close - 1))) {
            return "the host is no IPv6 address in brackets";
        }
        // For "[::1]:8080" close is 4, so after is ":8080" and port "8080".
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return "the host is followed by \"" + std::string(after) + "\"";
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        // The last colon splits, so "a:b:80" leaves "a:b" as the host, and an IPv6 address without
        // brackets also keeps a colon there; the character loop refuses both.
        if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            hasPort = true;
        }
        if (host.empty()) return "it names no host";
        for (char c : host) {
            if (!IsHostCharacter(c))
                return "the host \"" + std::string(host) +
                       "\" holds characters a host name cannot have";
        }
    }
    if (hasPort) return PortProblem(port);
    return std::nullopt;
}

}  // namespace kvx

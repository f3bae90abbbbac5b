#pragma once
// URL splitting, resolution and the fully-qualified form under which URLs are compared and
// stored. Plain text rules, not a URI grammar: only "/../" is folded and only the space is
// escaped. The scheme is kept as written; the program fetches http and https only, and the
// helpers at the end say which a URL is. Pure functions; any thread.

#include <cstdint>
#include <string>

namespace kvx {

struct ParsedUrl {
    bool valid = false;
    std::string scheme;
    std::string host;      // an IPv6 literal keeps its brackets: "[::1]"
    std::string user;      // still escaped
    std::string password;  // still escaped
    int32_t port = 0;      // 0: the URL names no port; past 2147483647 it stays there
    std::string path;
};

std::string NormalizeUrlText(const std::string& text);
std::string EscapeUrlSpaces(const std::string& text);
std::string UnescapeUrl(const std::string& text);
void FoldDotSegments(std::string& path);
ParsedUrl ParseUrl(const std::string& text, bool acceptRelative);
ParsedUrl ResolveUrl(const std::string& reference, const std::string& base);
bool MakeFullUrl(std::string& output, const std::string& reference, const std::string& base);
// MakeFullUrl without a copy: reference itself when it is already in its full form, else the
// full form built in storage; null when it does not resolve.
const std::string* FullUrlOf(const std::string& reference, const std::string& base,
                             std::string& storage);
bool GetUrlHost(const std::string& reference, std::string& host, const std::string& base);
bool GetUrlPort(const std::string& reference, uint16_t& port, const std::string& base);
bool GetUrlPath(const std::string& reference, std::string& path, const std::string& base);
bool GetUrlCredentials(const std::string& url, std::string& user, std::string& password);
std::string SanitizeFileName(const std::string& text);

// The schemes the program speaks; letter case does not matter ("HTTPS://" is https).
enum class UrlScheme { Http, Https, Other };
UrlScheme SchemeOf(const std::string& scheme);
// 80 for http, 443 for https, 0 for any other scheme.
uint16_t DefaultPort(UrlScheme scheme);

// For a reference without "://" that begins with a scheme of its own ("javascript:",
// "data:image/png;...", "mailto:"), that scheme; empty otherwise. "host:8080/x" names a port,
// not a scheme. ResolveUrl does not resolve such a reference: it is no path on the base's host.
std::string OpaqueSchemeOf(const std::string& reference);

// True when the reference, resolved against base, is an http or https URL. Otherwise false,
// and scheme (when given) receives the scheme that is refused.
bool IsFetchableUrl(const std::string& reference, const std::string& base,
                    std::string* scheme = nullptr);

// True when a redirect from the full URL from to the full URL to leaves TLS (https to http),
// which would send the Referer and cookies of a secure page in the clear.
bool IsTlsDowngrade(const std::string& from, const std::string& to);

// A host as the name look-up and certificate checks want it: brackets of an IPv6 literal off.
std::string UnbracketedHost(const std::string& host);
// True for a dotted IPv4 address or an IPv6 literal (with or without brackets).
bool IsIpAddressHost(const std::string& host);

}  // namespace kvx

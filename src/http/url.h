#pragma once
// URL splitting, resolution and the fully-qualified form under which URLs are compared and
// stored. Plain text rules, not a URI grammar: the scheme is never examined, only "/../" is
// folded and only the space is escaped. Pure functions; any thread.

#include <cstdint>
#include <string>

namespace kvx {

struct ParsedUrl {
    bool valid = false;
    std::string scheme;
    std::string host;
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
bool GetUrlHost(const std::string& reference, std::string& host, const std::string& base);
bool GetUrlPort(const std::string& reference, uint16_t& port, const std::string& base);
bool GetUrlPath(const std::string& reference, std::string& path, const std::string& base);
bool GetUrlCredentials(const std::string& url, std::string& user, std::string& password);
std::string SanitizeFileName(const std::string& text);

}  // namespace kvx

/*
 * Chooses the HTTP proxy for a site from environment variables, read through a lookup function
 * that the caller passes in. The site's scheme selects the variable, the no_proxy list can rule
 * the proxy out, and the remaining value is split into login, password, host and port. No result
 * comes with a warning when a value was found but refused, and without one when none is set or the
 * site is exempt.
 */
#include "http/proxy_environment.h"

#include <string_view>

#include "http/url.h"
#include "http/url_check.h"
#include "platform/ascii.h"

namespace kvx {
namespace {

// A proxy named without a port listens where such proxies usually do.
constexpr uint16_t kDefaultProxyPort = 1080;

// The lower-case name wins over the capital one, and an empty value counts as unset. variable
// receives the name that was found, for use in the warning; a null name is passed over.
const char* Value(const std::function<const char*(const char*)>& getenv, const char* lower,
                  const char* upper, std::string& variable) {
    for (const char* name : {lower, upper}) {
        if (!name) continue;
        const char* value = getenv(name);
        if (value && *value) {
            variable = name;
            return value;
        }
    }
    return nullptr;
}

std::string HostOf(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        return authority.substr(0, authority.find(']') + 1);
    }
    return authority.substr(0, authority.rfind(':'));
}

// "example.com", ".example.com" and "*.example.com" cover the host and every name below it; "*"
// covers every host. A port in an entry is ignored.
bool NoProxyCovers(std::string_view list, const std::string& host) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        std::string entry(list.substr(start, end - start));
        // Moved on before the tests below, so that their continue cannot repeat an entry. After
        // the last entry start is size + 1, which ends the loop.
        start = end + 1;
        while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        if (entry == "*") return true;
        // "*.example.com" becomes ".example.com" here and "example.com" on the next line, so the
        // three spellings compare alike.
        if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        // In a bracketed entry such as "[::1]" the last colon belongs to the address, so it is not
        // cut.
        if (entry.front() != '[') {
            if (size_t colon = entry.rfind(':'); colon != std::string::npos) entry.resize(colon);
        }
        if (entry.empty()) continue;
        if (EqualsNoCase(host, entry)) return true;
        // The dot must stand right before the suffix: "a.example.com" is covered by "example.com",
        // "badexample.com" is not.
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            EqualsNoCase(std::string_view(host).substr(host.size() - entry.size()), entry)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<EnvironmentProxy> ProxyFromEnvironment(
    const std::string& siteUrl, const std::function<const char*(const char*)>& getenv,
    std::string* warning) {
    const bool secure = StartsWithNoCase(siteUrl, "https://");
    EnvironmentProxy proxy;
    // A CGI program gets HTTP_PROXY from a request's "Proxy:" field: the capital form is only
    // trusted outside one.
    const bool cgi = getenv("REQUEST_METHOD") != nullptr;
    const char* value =
        secure ? Value(getenv, "https_proxy", "HTTPS_PROXY", proxy.variable)
               : Value(getenv, "http_proxy", cgi ? nullptr : "HTTP_PROXY", proxy.variable);
    if (!value) return std::nullopt;
    std::string noProxyName;
    if (const char* noProxy = Value(getenv, "no_proxy", "NO_PROXY", noProxyName)) {
        // Decided before the proxy value is examined, so an exempt site draws no warning about a
        // bad one.
        if (NoProxyCovers(noProxy, HostOf(siteUrl))) return std::nullopt;
    }

    std::string text = value;
    if (text.find("://") == std::string::npos) text = "http://" + text;
    auto refuse = [&](const std::string& why) -> std::optional<EnvironmentProxy> {
        if (warning) *warning = proxy.variable + " is ignored: " + why;
        return std::nullopt;
    };
    if (!StartsWithNoCase(text, "http://")) return refuse("only an HTTP proxy can be used");
    if (std::optional<std::string> problem = UrlProblem(text)) return refuse(*problem);
    std::string authority = text.substr(7, text.find_first_of("/?#", 7) - 7);
    if (size_t at = authority.rfind('@'); at != std::string::npos) {
        const std::string credentials = authority.substr(0, at);
        authority.erase(0, at + 1);
        // The first colon separates, so "me:a:b" is the login "me" with the password "a:b". The
        // split comes before UnescapeUrl, so a colon which that produces is not mistaken for the
        // separator.
        const size_t colon = credentials.find(':');
        proxy.login = UnescapeUrl(credentials.substr(0, colon));
        if (colon != std::string::npos) proxy.password = UnescapeUrl(credentials.substr(colon + 1));
    }
    const size_t colon = authority.rfind(':');
    // A colon inside brackets is part of the address: "[::1]" has no port, while in "[::1]:3128"
    // the ']' at 4 comes before the colon at 5. The host keeps its brackets.
    const bool hasPort =
        colon != std::string::npos && (authority.front() != '[' || authority.rfind(']') < colon);
    proxy.host = hasPort ? authority.substr(0, colon) : authority;
    proxy.port = hasPort ? static_cast<uint16_t>(std::stoul(authority.substr(colon + 1)))
                         : kDefaultProxyPort;
    return proxy;
}

}  // namespace kvx

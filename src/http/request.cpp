#include "http/request.h"

#include <string_view>

#include "diag/trace_log.h"
#include "http/auth.h"

namespace kvx {
namespace {

// Paths, hosts and referrers come from pages and servers: a CR or LF in one of them would end
// the line early and let the page add header fields of its own, and a NUL cuts the text short
// for some servers. Such bytes are dropped, never sent.
void AppendClean(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') out += c;
    }
}

// The name is written as given and must bring its own ": ". Contents lose their line breaks before
// the one line end is added, so a call yields exactly one line.
void AppendField(std::string& out, std::string_view name, std::string_view contents) {
    out += name;
    AppendClean(out, contents);
    out += "\r\n";
}

// A port equal to the default is left out: 8081 gives ":8081", while 443 is dropped only when the
// caller passes 443 as the default.
void AppendPort(std::string& out, uint16_t port, uint16_t defaultPort = 80) {
    if (port != defaultPort) {
        out += ':';
        out += std::to_string(port);
    }
}

// A URL's user name and password must never leave in a Referer field: the picture may well sit
// on another server than the page that carried them.
std::string WithoutUserInfo(const std::string& url) {
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return url;
    size_t authority = schemeEnd + 3;
    // The authority ends at the first '/', '?' or '#'. Limiting the search to it keeps an '@' in a
    // path or query from being taken for a login.
    size_t authorityEnd = url.find_first_of("/?#", authority);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    size_t at = url.rfind('@', authorityEnd - 1);  // authorityEnd >= 3
    if (at == std::string::npos || at < authority) return url;
    return url.substr(0, authority) + url.substr(at + 1);
}

}  // namespace

void GenerateRequest(std::string& request, const RequestSettings& settings, const std::string& path,
                     const std::string& host, uint16_t port, const std::string& referrer,
                     bool isPicture, const std::string& user, const std::string& password,
                     AuthState* serverAuth, int32_t resumeOffset, bool secure) {
    KVX_TRACE("GenerateRequest(" << path << ")");
    // Inside a tunnel the proxy sees nothing of the request: it is written for the server.
    const bool viaProxy = settings.useProxy && !secure;
    const uint16_t defaultPort = secure ? 443 : 80;

    request.clear();
    request += "GET ";
    if (viaProxy) {
        // A proxy needs the absolute URL; a server directly only the path.
        request += "http://";
        AppendClean(request, host);
        AppendPort(request, port);
    }
    AppendClean(request, path);
    request += settings.httpVersion != 0 ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";

    if (settings.sendAccept && !settings.accept.empty()) {
        AppendField(request, "Accept: ", settings.accept);
    }
    if (isPicture) {
        if (settings.autoReferer && !referrer.empty()) {
            AppendField(request, "Referer: ", WithoutUserInfo(referrer));
        }
    } else if (settings.sendReferer && !settings.referer.empty()) {
        AppendField(request, "Referer: ", WithoutUserInfo(settings.referer));
    }
    if (settings.sendAcceptLanguage && !settings.acceptLanguage.empty()) {
        AppendField(request, "Accept-Language: ", settings.acceptLanguage);
    }
    if (settings.sendAcceptEncoding && !settings.acceptEncoding.empty()) {
        AppendField(request, "Accept-Encoding: ", settings.acceptEncoding);
    }
    if (settings.sendUserAgent && !settings.userAgent.empty()) {
        AppendField(request, "User-Agent: ", settings.userAgent);
    }
    if (settings.sendHost && !host.empty()) {
        request += "Host: ";
        AppendClean(request, host);
        AppendPort(request, port, defaultPort);
        request += "\r\n";
    }
    if (settings.sendConnection && !settings.connectionValue.empty()) {
        AppendField(request,
                    viaProxy ? "Proxy-Connection: " : "Connection: ", settings.connectionValue);
    }

    const std::string* authUser = nullptr;
    const std::string* authPassword = nullptr;
    if (!user.empty() && !password.empty()) {
        authUser = &user;
        authPassword = &password;
    } else if (settings.useServerAuth) {
        authUser = &settings.authLogin;
        authPassword = &settings.authPassword;
    }
    if (authUser) {
        std::string field;
        CreateAuthRequestField(field, serverAuth, path, *authUser, *authPassword, false);
        if (!field.empty()) AppendField(request, "", field);
    }

    if (viaProxy && settings.useProxyAuth) {
        KVX_TRACE("Proxy auth used, creating...");
        std::string field;
        CreateAuthRequestField(field, &ProxyAuthState, path, settings.proxyLogin,
                               settings.proxyPassword, true);
        KVX_TRACE("Created: '" << trace::MaskCredentials(field) << "'");
        if (!field.empty()) AppendField(request, "", field);
    }

    // Only a positive offset resumes: a negative one would make "bytes=-N-", which no server
    // reads as a range.
    if (resumeOffset > 0) {
        request += "Range: bytes=" + std::to_string(resumeOffset) + "-\r\n";
    }
    if (settings.sendCookie && !settings.cookie.empty()) {
        AppendField(request, "Cookie: ", settings.cookie);
    }
    request += "\r\n";
    KVX_TRACE(trace::MaskCredentials(request));
}

void GenerateConnectRequest(std::string& request, const RequestSettings& settings,
                            const std::string& host, uint16_t port) {
    std::string authority;
    AppendClean(authority, host);
    authority += ':';
    authority += std::to_string(port);
    KVX_TRACE("GenerateConnectRequest(" << authority << ")");

    request = "CONNECT " + authority + " HTTP/1.1\r\n";
    request += "Host: " + authority + "\r\n";
    if (settings.sendUserAgent && !settings.userAgent.empty()) {
        AppendField(request, "User-Agent: ", settings.userAgent);
    }
    if (settings.useProxyAuth) {
        KVX_TRACE("Proxy auth used, creating...");
        std::string field;
        CreateAuthRequestField(field, &ProxyAuthState, authority, settings.proxyLogin,
                               settings.proxyPassword, true);
        KVX_TRACE("Created: '" << trace::MaskCredentials(field) << "'");
        if (!field.empty()) AppendField(request, "", field);
    }
    request += "\r\n";
    KVX_TRACE(trace::MaskCredentials(request));
}

}  // namespace kvx

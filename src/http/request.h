#pragma once
// The one GET request the system sends, and the CONNECT that asks a proxy for a tunnel, composed
// from the request settings the caller passes: the project's request fields and the proxy
// preferences, copied by the caller in one short step under the global lock.
//
// GenerateRequest runs on worker threads and on the interface thread; CreateAuthRequestField
// takes the lock itself for the AuthState it reads.

#include <cstdint>
#include <string>

namespace kvx {

struct AuthState;

// What shapes a request: the project's request fields and server credentials, and the proxy
// preferences.
struct RequestSettings {
    int32_t httpVersion = 0;  // 0 asks in HTTP/1.0, any other value in HTTP/1.1
    bool sendAccept = false;
    std::string accept;
    bool autoReferer = false;  // a picture's request names the page that led to it
    bool sendReferer = false;  // a page's request names the fixed referer
    std::string referer;
    bool sendAcceptLanguage = false;
    std::string acceptLanguage;
    bool sendAcceptEncoding = false;
    std::string acceptEncoding;
    bool sendUserAgent = false;
    std::string userAgent;
    bool sendHost = false;
    bool sendConnection = false;
    std::string connectionValue;
    bool sendCookie = false;
    std::string cookie;
    // The project's credentials, used when the URL carries none.
    bool useServerAuth = false;
    std::string authLogin;
    std::string authPassword;
    bool useProxy = false;
    bool useProxyAuth = false;
    std::string proxyLogin;
    std::string proxyPassword;
};

// request is replaced by the whole request text, ending with the empty line. path begins with
// '/'; port is 80 (443 with secure) when the URL names none; referrer may be empty; user and
// password are the decoded credentials of the URL (empty when none); serverAuth may be null;
// resumeOffset is the number of bytes already stored, 0 for a fresh transfer. secure: the
// request goes inside TLS to the server itself, through a proxy's tunnel as well, so it is
// written as for a direct connection and carries nothing meant for the proxy.
void GenerateRequest(std::string& request, const RequestSettings& settings, const std::string& path,
                     const std::string& host, uint16_t port, const std::string& referrer,
                     bool isPicture, const std::string& user, const std::string& password,
                     AuthState* serverAuth, int32_t resumeOffset, bool secure = false);

// The request that asks the proxy for a tunnel to host:port: "CONNECT host:port HTTP/1.1", the
// Host and User-Agent fields and, when the settings give proxy credentials, the answer to
// the proxy's challenge. The proxy's credentials go into this request only.
void GenerateConnectRequest(std::string& request, const RequestSettings& settings,
                            const std::string& host, uint16_t port);

}  // namespace kvx

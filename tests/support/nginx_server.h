#pragma once
// Debian's nginx for end-to-end tests: its own configuration, document root, pid file, logs and
// temp paths in a temporary directory, listening on a free loopback port. Tests add files and
// the directives of the one server block (locations, gzip, auth_basic); the server ends with the
// object or the test process.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "support/temp_dir.h"

namespace kvx::test {

class NginxServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";

    static bool Installed();

    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // A file under the document root, such as "img/cat.jpg"; modified, when not 0, becomes its
    // modification time (seconds since 1970, UTC), which nginx sends as Last-Modified.
    void AddFile(const std::string& relativePath, const std::string& bytes, time_t modified = 0);
    // A file beside the configuration that is not served (a password file); its full path.
    std::string AddPrivateFile(const std::string& name, const std::string& bytes);
    // Directives appended inside the server block; before Start.
    void AddServerDirectives(const std::string& text);
    // Directives of the http block, outside the server (limit_req_zone); before Start.
    void AddHttpDirectives(const std::string& text);
    // Serves https with this certificate and key (PEM files) instead of http; before Start.
    void UseTls(const std::string& certificate, const std::string& key);
    // The protocols the TLS server offers (nginx's ssl_protocols); before Start.
    void UseTlsProtocols(const std::string& protocols) { tlsProtocols_ = protocols; }
    // Listens on [::1] as well, on the same port; before Start.
    void AlsoListenOnIpv6();

    // Writes the configuration, starts nginx and waits (bounded) until it accepts connections.
    // On failure error says why, with nginx's own messages.
    bool Start(std::string& error);
    void Stop();

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" (https with UseTls) followed by path, which starts with '/'.
    std::string Url(const std::string& path) const;
    // The same for another host name or address, such as "localhost" or "[::1]".
    std::string UrlAt(const std::string& host, const std::string& path) const;
    std::string DocumentRoot() const { return dir_.File("htdocs"); }
    // One line per request: status, request line, then range=, via=, enc=, bytes=, tls= (the
    // protocol), reused= ("r" for a resumed TLS session), conn= (nginx's connection number)
    // proxyauth= (a Proxy-Authorization field that reached the server) and t= (nginx's $msec).
    std::string AccessLog() const;
    std::string ErrorLog() const;

private:
    bool StartOnce(std::string& error);
    void WriteConfig() const;

    TempDir dir_;
    std::string directives_;
    std::string httpDirectives_;
    std::string certificate_, key_;
    std::string tlsProtocols_ = "TLSv1.2 TLSv1.3";
    bool ipv6_ = false;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kvx::test

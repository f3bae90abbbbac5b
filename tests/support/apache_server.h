#pragma once
// A real Apache httpd for authentication tests: its own configuration, password files, logs and
// document root in a temporary directory, listening on a free loopback port. Two protected
// areas: /basic/ (Basic, htpasswd file with {SHA} lines) and /digest/ (Digest MD5, qop auth,
// htdigest file). The server runs in its own process group and is stopped by its PID when the
// object goes (or on Stop); it never outlives the test.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kvx::test {

struct ApacheAccount {
    std::string user;
    std::string password;
};

class ApacheServer {
public:
    // The binary that Start runs.
    static constexpr const char* kBinary = "/usr/sbin/apache2";
    static constexpr const char* kModuleDir = "/usr/lib/apache2/modules";

    // True when the binary and every module the configuration loads are installed.
    static bool Installed();

    ApacheServer(std::string realm, std::vector<ApacheAccount> accounts);
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    // A file under the document root, e.g. "basic/pic.jpg"; before Start.
    void AddFile(const std::string& relativePath, const std::string& bytes);
    // Serves https with this certificate and key (PEM files) instead of http; before Start.
    void UseTls(const std::string& certificate, const std::string& key);

    // Writes everything, starts the server and waits (bounded) until it accepts connections.
    // On failure error says why, with the server's own messages.
    bool Start(std::string& error);
    void Stop();

    uint16_t port() const { return port_; }
    std::string ErrorLog() const;

    // Password file lines, made here rather than by the server's tools.
    static std::string HtpasswdShaLine(const std::string& user, const std::string& password);
    static std::string HtdigestLine(const std::string& user, const std::string& realm,
                                    const std::string& password);

private:
    bool StartOnce(std::string& error);
    void WriteConfig() const;

    TempDir dir_;
    std::string realm_;
    std::vector<ApacheAccount> accounts_;
    std::vector<std::pair<std::string, std::string>> files_;
    std::string certificate_, key_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kvx::test

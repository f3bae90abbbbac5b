#pragma once
// Debian's tinyproxy for end-to-end tests: its own configuration, log and pid file in a
// temporary directory, listening on a free loopback port, serving loopback clients only and
// forwarding to the host 127.0.0.1 only (others get 403). It runs in the foreground and ends with
// the object or the test process.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace kvx::test {

class TinyproxyServer {
public:
    static constexpr const char* kBinary = "/usr/bin/tinyproxy";

    static bool Installed();

    TinyproxyServer();
    ~TinyproxyServer();
    TinyproxyServer(const TinyproxyServer&) = delete;
    TinyproxyServer& operator=(const TinyproxyServer&) = delete;

    // Directives appended to the configuration (BasicAuth, ...); before Start.
    void AddDirectives(const std::string& text);

    // Writes the configuration, starts tinyproxy and waits (bounded) until it accepts
    // connections. On failure error says why, with tinyproxy's own messages.
    bool Start(std::string& error);
    void Stop();

    uint16_t port() const { return port_; }
    // Its log, which names every request it forwarded.
    std::string Log() const;

private:
    bool StartOnce(std::string& error);
    void WriteConfig() const;

    TempDir dir_;
    std::string directives_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kvx::test

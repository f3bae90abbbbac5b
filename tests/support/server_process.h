#pragma once
// Running a real server program for a test: a free loopback port, a child in its own process
// group that ends with the test process, a bounded wait for the port, and a stop by PID.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::test {

// A port that was free on 127.0.0.1 a moment ago; 0 when none could be had. The server may still
// lose it to another process, so callers retry on "address in use".
uint16_t FreeLoopbackPort();

// True when 127.0.0.1:port accepts a connection now.
bool AcceptsOnLoopback(uint16_t port);

struct Credentials {
    uid_t uid;
    gid_t gid;
};

// nobody and nogroup, when both exist.
std::optional<Credentials> NobodyCredentials();

// Runs binary with argv (argv[0] included), stdin from /dev/null and stdout and stderr appended
// to logPath, as runAs when given (the caller must be root then). The child leads its own process
// group and gets SIGTERM when the thread that started it ends, so a test binary that dies does
// not leave it running. -1 on failure.
//
// A server that changes its own user loses that death signal; one that would do so is better
// started as runAs.
pid_t SpawnServer(const std::string& binary, const std::vector<std::string>& argv,
                  const std::string& logPath, std::optional<Credentials> runAs = {});

enum class ServerWait { Accepting, Ended, TimedOut };

// Waits until the server accepts on port, it ends (pid becomes -1) or limit passes.
ServerWait WaitForServer(pid_t& pid, uint16_t port, std::chrono::milliseconds limit);

// Waits up to 15 s for a just-spawned server to accept on port. On failure error says why, with
// the server's log, and a server that is still running is stopped.
bool AwaitServerStart(const std::string& name, pid_t& pid, uint16_t port,
                      const std::function<std::string()>& log, std::string& error);

// Starts a server on a free loopback port: picks port, then calls startOnce. Another process may
// take the port between the probe and the server's bind, so an attempt whose log then holds
// inUse is tried again on another port, three attempts in all.
bool StartOnFreePort(uint16_t& port, const std::function<bool(std::string&)>& startOnce,
                     const std::function<std::string()>& log, std::string_view inUse,
                     std::string& error);

// SIGTERM to the server, SIGKILL to its whole group after grace; reaps it and sets pid to -1.
void StopServer(pid_t& pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

// Writes a file (creating its folders) readable by every user, as servers that drop to nobody
// need; the folders keep their modes.
void WriteWorldReadable(const std::string& path, const std::string& bytes);

// The contents of a file, or an empty text when it cannot be read.
std::string ReadTextFile(const std::string& path);

}  // namespace kvx::test

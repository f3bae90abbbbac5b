#pragma once
// Small raw TCP peers on 127.0.0.1 for connection tests: a listener on a free port whose thread
// accepts one connection and runs a script over it, a port that refuses, and a listener whose
// full backlog leaves new connections pending. Every wait has a deadline and checks a stop flag,
// so a broken test fails instead of hanging.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kvx::test {

using namespace std::chrono_literals;

// The accepted connection as a script sees it. Runs on the peer's thread.
class PeerLink {
public:
    PeerLink(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

    int fd() const { return fd_; }
    bool stopping() const { return stop_.load(); }

    // All bytes, or false when the deadline passes, the client goes away or the peer stops.
    bool Send(std::string_view bytes, std::chrono::milliseconds deadline = 10s);
    // Sleeps in short slices; returns early when the peer stops.
    void Pause(std::chrono::milliseconds duration);
    // Up to maximum bytes that are available or arrive before the deadline; empty when the
    // client closed, the deadline passed or the peer stops.
    std::string ReadSome(size_t maximum, std::chrono::milliseconds deadline = 10s);
    // Everything until the client closes, read in pieces of at most chunk bytes with a pause
    // after each piece.
    std::string ReadUntilClosed(size_t chunk = 65536, std::chrono::milliseconds pause = 0ms,
                                std::chrono::milliseconds deadline = 20s);
    // Accepts and never answers: returns when the peer stops.
    void HoldUntilStopped();

private:
    int fd_;
    const std::atomic<bool>& stop_;
};

class LoopbackPeer {
public:
    using Script = std::function<void(PeerLink&)>;

    struct Options {
        int backlog = 8;
        int receiveBuffer = 0;  // SO_RCVBUF of the accepted socket; 0 keeps the default
    };

    explicit LoopbackPeer(Script script);
    LoopbackPeer(Script script, Options options);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    uint16_t port() const { return port_; }
    // Waits until the script has returned and the connection is closed; afterwards whatever
    // the script wrote is safe to read. False when the limit passes first.
    bool WaitFinished(std::chrono::milliseconds limit = 20s);

private:
    void Run(Script script);

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// A port bound on 127.0.0.1 without listening: connections to it are refused, and nothing
// else can take the port while this object lives.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A listener with backlog 0 that never accepts, its queue filled by one connection of its
// own: further connection attempts stay pending until they time out or are aborted.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    uint16_t port_ = 0;
};

// Whether this machine can listen on ::1 (some containers have no IPv6 loopback).
bool HasIpv6Loopback();

}  // namespace kvx::test

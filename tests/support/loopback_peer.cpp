/*
 * Plays the server side of one TCP connection on a background thread. Sockets of the link are
 * non-blocking: a send or receive is tried first, and only when it cannot proceed does WaitFor
 * poll in slices until the deadline or the shared stop flag ends it. The LoopbackPeer constructor
 * listens before it starts the thread, so a client can connect as soon as it returns. Run accepts,
 * lends the descriptor and flag to the script through a PeerLink, closes the connection and sets
 * finished_. RefusingPort and StalledListener use no thread and merely hold sockets in a certain
 * state.
 */
#include "support/loopback_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kvx::test {

namespace {

using Clock = std::chrono::steady_clock;

// The longest one poll sleeps before the stop flag and the deadline are looked at again, so a wait
// can overrun its deadline by about this much.
constexpr int kSliceMs = 20;

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A socket bound to 127.0.0.1 on a free port, which is returned through port.
int BindLoopback(uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then writes the chosen port back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind on loopback failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits for events on fd in short slices until the deadline or the stop flag; true when ready.
bool WaitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stop) {
    while (!stop.load() && Clock::now() < deadline) {
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, kSliceMs);
        // Errors and hang-ups also give a positive count, so true means that the next call will
        // not block, not that it will succeed.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

}  // namespace

bool PeerLink::Send(std::string_view bytes, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
        // test process.
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            // The kernel may take only part: of 1000 bytes offered with 400 taken, the next round
            // offers the other 600.
            bytes.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (!WaitFor(fd_, POLLOUT, until, stop_)) return false;
    }
    return true;
}

void PeerLink::Pause(std::chrono::milliseconds duration) {
    const auto until = Clock::now() + duration;
    while (!stop_.load() && Clock::now() < until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 5ms));
    }
}

std::string PeerLink::ReadSome(size_t maximum, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    std::string bytes(maximum, '\0');
    for (;;) {
        ssize_t got = ::recv(fd_, bytes.data(), maximum, 0);
        // Zero means that the client closed its side. The resize then gives the same empty string
        // as a timeout, so callers cannot tell the two apart.
        if (got >= 0) {
            bytes.resize(static_cast<size_t>(got));
            return bytes;
        }
        if (errno != EAGAIN && errno != EINTR) return {};
        if (!WaitFor(fd_, POLLIN, until, stop_)) return {};
    }
}

std::string PeerLink::ReadUntilClosed(size_t chunk, std::chrono::milliseconds pause,
                                      std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    std::string all;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left <= 0ms) return all;
        // Passing on only the remaining time keeps one deadline over all reads: 15 s into a 20 s
        // limit, the next read waits 5 s at most.
        std::string piece = ReadSome(chunk, left);
        if (piece.empty()) return all;
        all += piece;
        if (pause > 0ms) Pause(pause);
    }
}

void PeerLink::HoldUntilStopped() {
    while (!stop_.load()) std::this_thread::sleep_for(5ms);
}

LoopbackPeer::LoopbackPeer(Script script) : LoopbackPeer(std::move(script), Options{}) {}

LoopbackPeer::LoopbackPeer(Script script, Options options) {
    listener_ = BindLoopback(port_);
    if (options.receiveBuffer > 0) {
        // Set before listen so that the accepted socket starts with the small window.
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer,
                     sizeof options.receiveBuffer);
    }
    // No destructor runs for a constructor that throws, so the failure branch has to close the
    // listener itself.
    if (::listen(listener_, options.backlog) != 0) {
        ::close(listener_);
        throw std::runtime_error("listen failed");
    }
    // A client may vanish between poll and accept; a blocking accept would then hang Run beyond
    // the reach of the stop flag.
    SetNonBlocking(listener_);
    thread_ = std::thread([this, script = std::move(script)]() mutable { Run(std::move(script)); });
}

LoopbackPeer::~LoopbackPeer() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

void LoopbackPeer::Run(Script script) {
    const auto until = Clock::now() + 30s;
    int fd = -1;
    while (fd < 0 && WaitFor(listener_, POLLIN, until, stop_)) {
        fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (fd >= 0) {
        PeerLink link(fd, stop_);
        script(link);
        ::close(fd);
    }
    // Also reached when no client came within 30 s and the script never ran, so finished_ alone
    // does not prove that there was a connection.
    finished_.store(true);
}

bool LoopbackPeer::WaitFinished(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!finished_.load()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    // The join is short, as setting finished_ is the last thing Run does. The joinable check lets
    // repeated calls and the destructor skip it.
    if (thread_.joinable()) thread_.join();
    return true;
}

RefusingPort::RefusingPort() { fd_ = BindLoopback(port_); }

RefusingPort::~RefusingPort() { ::close(fd_); }

StalledListener::StalledListener() {
    listener_ = BindLoopback(port_);
    if (::listen(listener_, 0) != 0) {
        ::close(listener_);
        throw std::runtime_error("listen failed");
    }
    // Backlog 0 still admits one queued connection; two fillers make sure the queue is full.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, so that connect returns at once even when the full queue leaves the
        // handshake pending; a blocking filler could hold up the constructor.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(fd);
    }
    // Give the handshake of the first filler time to land in the accept queue.
    std::this_thread::sleep_for(50ms);
}

StalledListener::~StalledListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
}

bool HasIpv6Loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Creating the socket is not enough: the kernel may know IPv6 while ::1 is not configured, and
    // only bind shows that. Port 0 rules out a clash with another server.
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace kvx::test

// kvx-demo-site: a generated picture gallery on a free loopback port, for the demo and for trying
// the program out without the Internet. Prints the port on stdout, serves HTTP/1.0-style replies
// with Content-Length and ends on SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "demo_site.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits are sliced so that a stop is seen within this time.
constexpr int kSliceMs = 200;
// A client that does not finish its request in this time is dropped.
constexpr auto kRequestDeadline = std::chrono::seconds(10);
// Checked before each read, so a head can reach 16384 + 2048 = 18432 bytes before its client is
// dropped.
constexpr size_t kMaxHead = 16384;

// sig_atomic_t is a type that a signal handler may write; setting it is all OnStop() does, and the
// loops look at it between waits.
volatile sig_atomic_t g_stop = 0;

extern "C" void OnStop(int) { g_stop = 1; }

// The deadline is for the whole reply, not for each send. False means a stop, the deadline or a
// socket error, possibly after part of the bytes has gone out.
bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    auto deadline = Clock::now() + kRequestDeadline;
    while (done < bytes.size()) {
        if (g_stop || Clock::now() >= deadline) return false;
        pollfd p{fd, POLLOUT, 0};
        // Covers both a timeout and an interrupted poll; either way the stop flag and the deadline
        // are looked at again.
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Runs on a thread of its own and owns fd, which it closes on every way out.
void Serve(int fd) {
    std::string head;
    auto deadline = Clock::now() + kRequestDeadline;
    // Bare line feeds end a head too. The whole text is searched again after each read, as the
    // blank line can arrive split across two.
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        if (g_stop || Clock::now() >= deadline || head.size() > kMaxHead) {
            ::close(fd);
            return;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        char buffer[2048];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return;
        }
        head.append(buffer, static_cast<size_t>(n));
    }

    std::optional<std::string> path = kvx::demo::RequestPath(head);
    kvx::demo::Resource r;
    if (path) {
        r = kvx::demo::Lookup(*path);
    } else {
        r.status = 400;
    }
    if (r.status != 200) r.body = "<html><body>" + std::to_string(r.status) + "</body></html>\n";
    const char* reason = r.status == 200 ? "OK" : r.status == 404 ? "Not Found" : "Bad Request";
    std::string reply = "HTTP/1.0 " + std::to_string(r.status) + " " + reason +
                        "\r\nContent-Type: " + r.contentType +
                        "\r\nContent-Length: " + std::to_string(r.body.size()) +
                        "\r\nConnection: close\r\n\r\n";
    // A HEAD reply still carries the Content-Length of the body it leaves out.
    if (!head.starts_with("HEAD ")) reply += r.body;
    SendAll(fd, reply);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace

int main() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        std::perror("kvx-demo-site: socket");
        return 1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose, and getsockname() below reads the choice back into address
    // for printing.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("kvx-demo-site: bind");
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    // Into a pipe stdout is buffered, and a script waiting for the port would see nothing without
    // the flush.
    std::fflush(stdout);

    std::vector<std::thread> connections;
    while (!g_stop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        connections.emplace_back(Serve, fd);
        // Keep the list short: finished connections are collected as they pile up.
        if (connections.size() > 64) {
            // A std::thread must be joined before it is destroyed, or the program is terminated,
            // so the list cannot simply be cleared.
            for (std::thread& t : connections) t.join();
            connections.clear();
        }
    }
    // The stop flag that ended the accept loop also ends the loops in Serve() and SendAll().
    for (std::thread& t : connections) t.join();
    ::close(listener);
    return 0;
}

#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <sys/time.h>

#include <optional>
#include <stdexcept>

#include "support/test_certificates.h"

namespace kvx::test {
namespace {

// The longest single wait, so loops notice stop_ soon after it is set. It is also the step of a
// pause between pieces, which is rounded up: 50 ms takes three steps, 60 ms.
constexpr int kSliceMs = 20;

void PauseUnlessStopped(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
    for (auto waited = std::chrono::milliseconds(0); waited < duration && !stop;
         waited += std::chrono::milliseconds(kSliceMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
}

// One accepted connection, plain or TLS. The TLS socket stays blocking with short time-outs on
// both directions, so that no OpenSSL call can hold the server past its stop flag for long.
class Link {
public:
    Link(int fd, ssl_ctx_st* tls) : fd_(fd) {
        if (tls == nullptr) return;
        timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ssl_ = SSL_new(tls);
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1 || SSL_accept(ssl_) != 1) failed_ = true;
    }
    ~Link() {
        if (ssl_) SSL_free(ssl_);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool failed() const { return failed_; }
    // Bytes held by TLS count as readable, although poll cannot see them.
    bool Readable() const {
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, kSliceMs) > 0;
    }
    ssize_t Receive(char* into, size_t room) {
        if (!ssl_) return ::recv(fd_, into, room, 0);
        size_t got = 0;
        return SSL_read_ex(ssl_, into, room, &got) == 1 ? static_cast<ssize_t>(got) : -1;
    }
    bool SendAll(const char* data, size_t size, const std::atomic<bool>& stop) {
        size_t done = 0;
        while (done < size && !stop) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, kSliceMs) <= 0) continue;
            if (ssl_) {
                size_t sent = 0;
                if (SSL_write_ex(ssl_, data + done, size - done, &sent) != 1) return false;
                done += sent;
                continue;
            }
            ssize_t n = ::send(fd_, data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return done == size;
    }
    // The end of this side's data: over TLS with the closing alert unless the reply was cut.
    void EndSending(bool cut) {
        if (ssl_ && !cut && !failed_) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool failed_ = false;
};

}  // namespace

ScriptedReply ScriptedReply::Ok(const std::string& body, const std::string& contentType,
                                const std::string& extraHeaders) {
    ScriptedReply r;
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
              "Connection: close\r\n\r\n" + body;
    return r;
}

ScriptedReply ScriptedReply::Ranged(const std::string& body, const std::string& lastModified) {
    // The bytes stay empty here, because the answer depends on the request's Range field; Serve
    // fills them in once it has read the request.
    ScriptedReply r;
    r.ranged = true;
    r.rangedBody = body;
    r.lastModified = lastModified;
    return r;
}

namespace {

// The value of a request's header field, or nothing.
std::optional<std::string> FieldValue(const std::string& request, const std::string& name) {
    // The line break before the name keeps Range from matching inside If-Range. The match is exact
    // in case and expects one space after the colon.
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::nullopt;
    // The 4 covers the line break before the name and the colon and space after it.
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

// The reply of a server that honours byte ranges.
std::string RangedReply(const ScriptedReply& r, const std::string& request, bool& body) {
    const size_t size = r.rangedBody.size();
    std::string common = "Content-Type: " + r.rangedType + "\r\n";
    if (!r.lastModified.empty()) common += "Last-Modified: " + r.lastModified + "\r\n";
    std::optional<std::string> range = FieldValue(request, "Range");
    std::optional<std::string> ifRange = FieldValue(request, "If-Range");
    // Honours an open range such as "bytes=100-". A range with an end, or an If-Range that differs
    // from Last-Modified, gets the full body with 200. The prefix test comes before back(), which
    // must not be called on an empty value.
    const bool honour = range && range->rfind("bytes=", 0) == 0 && range->back() == '-' &&
                        (!ifRange || *ifRange == r.lastModified);
    body = true;
    if (honour) {
        // Skips the 6 characters of "bytes="; the conversion then stops at the dash, so
        // "bytes=100-" gives 100.
        size_t start = std::stoul(range->substr(6));
        // Offsets count from 0, so start 10 of a 10-byte body is already past the end. That reply
        // has no body and is not counted as one.
        if (start >= size) {
            body = false;
            return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                   std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        // For start 4 of 10 bytes this gives "bytes 4-9/10" and a Content-Length of 6, because the
        // last position is inclusive.
        return "HTTP/1.1 206 Partial Content\r\n" + common + "Content-Range: bytes " +
               std::to_string(start) + "-" + std::to_string(size - 1) + "/" + std::to_string(size) +
               "\r\nContent-Length: " + std::to_string(size - start) +
               "\r\nConnection: close\r\n\r\n" + r.rangedBody.substr(start);
    }
    return "HTTP/1.1 200 OK\r\n" + common + "Content-Length: " + std::to_string(size) +
           "\r\nConnection: close\r\n\r\n" + r.rangedBody;
}

}  // namespace

ScriptedReply ScriptedReply::Status(const std::string& statusLine, const std::string& headers,
                                    const std::string& body) {
    ScriptedReply r;
    r.bytes = statusLine + "\r\n" + headers + "Connection: close\r\n\r\n" + body;
    return r;
}

std::string RequestTarget(const std::string& request) {
    size_t a = request.find(' ');
    if (a == std::string::npos) return {};
    size_t b = request.find(' ', a + 1);
    // "GET /a HTTP/1.1" gives "/a". Without a second space the rest of the request is returned.
    return request.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

HttpTestServer::HttpTestServer() {
    default_ = ScriptedReply::Status("HTTP/1.1 404 Not Found", "Content-Length: 0\r\n");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which is read back once the socket is bound.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses the listening socket at once, and an exception thrown
    // earlier then leaves no running thread behind.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
    stop_ = true;
    // The accept thread is joined first, so no connection can be added afterwards. The list is
    // then moved out under the lock and joined without it, because Serve takes the same mutex and
    // could otherwise never finish.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(connections_);
    }
    for (auto& t : running) t.join();
    ::close(listenFd_);
}

std::string HttpTestServer::Url(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

bool HttpTestServer::UseTls(const CertificateFiles& files) {
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!context ||
        SSL_CTX_use_certificate_chain_file(context.get(), files.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        return false;
    }
    std::lock_guard lock(mutex_);
    tls_ = std::move(context);
    return true;
}

void HttpTestServer::Script(const std::string& target, std::vector<ScriptedReply> replies) {
    std::lock_guard lock(mutex_);
    scripts_[target] = std::move(replies);
    // Setting a script again starts it from its first reply.
    served_[target] = 0;
}

void HttpTestServer::ScriptDefault(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
}

std::vector<std::string> HttpTestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::chrono::steady_clock::time_point> HttpTestServer::RequestTimes() const {
    std::lock_guard lock(mutex_);
    return requestTimes_;
}

size_t HttpTestServer::BodiesSent(const std::string& target) const {
    std::lock_guard lock(mutex_);
    auto it = bodiesSent_.find(target);
    return it == bodiesSent_.end() ? 0 : it->second;
}

size_t HttpTestServer::RequestCount(const std::string& target) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : requests_) n += RequestTarget(r) == target;
    return n;
}

ScriptedReply HttpTestServer::NextReply(const std::string& target) {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find(target);
    if (it == scripts_.end() || it->second.empty()) return default_;
    size_t& used = served_[target];
    // The last reply repeats once the script is used up: with two replies, the third request finds
    // used at 2 and gets index 1.
    size_t index = std::min(used, it->second.size() - 1);
    ++used;
    return it->second[index];
}

void HttpTestServer::AcceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        ++accepted_;
        connections_.emplace_back([this, fd, tls = tls_] { Serve(fd, tls); });
    }
}

size_t HttpTestServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

void HttpTestServer::Serve(int fd, std::shared_ptr<ssl_ctx_st> tls) {
    char chunk[4096];
    Link link(fd, tls.get());
    bool cut = link.failed();
    while (!cut) {
        std::string request;
        while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
            if (!link.Readable()) continue;
            ssize_t n = link.Receive(chunk, sizeof chunk);
            if (n <= 0) break;
            request.append(chunk, static_cast<size_t>(n));
        }
        if (request.empty()) {
            ::close(fd);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            requestTimes_.push_back(std::chrono::steady_clock::now());
        }
        ScriptedReply reply = NextReply(RequestTarget(request));
        if (reply.neverAnswer) {
            // Hold the connection open until the client leaves or the server stops.
            while (!stop_) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, kSliceMs) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
            }
            ::close(fd);
            return;
        }
        if (reply.ranged) {
            bool body = false;
            reply.bytes = RangedReply(reply, request, body);
            std::lock_guard lock(mutex_);
            if (body) ++bodiesSent_[RequestTarget(request)];
        }
        std::string bytes = reply.bytes.substr(0, reply.truncateAt);
        size_t piece = reply.pieceSize ? reply.pieceSize : bytes.size();
        for (size_t at = 0; at < bytes.size() && !stop_; at += piece) {
            if (!link.SendAll(bytes.data() + at, std::min(piece, bytes.size() - at), stop_)) break;
            PauseUnlessStopped(reply.pause, stop_);
        }
        if (!reply.unasked.empty() && !stop_) {
            PauseUnlessStopped(reply.unaskedDelay, stop_);
            link.SendAll(reply.unasked.data(), reply.unasked.size(), stop_);
        }
        cut = reply.truncateAt != std::string::npos;
        if (!reply.keepOpen || cut || stop_) break;
    }
    link.EndSending(cut);
    // Let the client read everything before the socket goes away.
    for (int i = 0; i < 50 && !stop_; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kSliceMs) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) break;
    }
    ::close(fd);
}

}  // namespace kvx::test

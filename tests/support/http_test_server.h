#pragma once
// An in-process HTTP server on 127.0.0.1 with a free port, for what real servers will not do on
// demand: replies scripted as raw bytes per request target (a sequence for repeated requests),
// sent in pieces with pauses, truncated, or never sent at all. Every request is recorded byte for
// byte. Each connection runs on its own thread; every wait is sliced and checks the stop flag,
// so the destructor returns promptly. With UseTls it speaks TLS: a reply ends with the closing
// alert (close_notify), a truncated one without it, as an attacker who cuts the stream would.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace kvx::test {

struct CertificateFiles;

struct ScriptedReply {
    std::string bytes;
    // Send in pieces of this many bytes with a pause after each (0: all at once).
    size_t pieceSize = 0;
    std::chrono::milliseconds pause{0};
    // Close the connection after this many bytes of the reply (over TLS without the closing
    // alert: the reply's whole length cuts nothing but that alert).
    size_t truncateAt = std::string::npos;
    // Read the request, then send nothing until the client gives up or the server stops.
    bool neverAnswer = false;
    // After the reply, wait for the next request on the same connection instead of closing.
    bool keepOpen = false;
    // Written after the reply, unasked and in a write of its own, once unaskedDelay has passed.
    std::string unasked;
    std::chrono::milliseconds unaskedDelay{0};
    // Serve rangedBody as a server that honours "Range: bytes=N-": 206 with the rest, 416 past
    // the end, 200 with the whole body otherwise or when an If-Range differs from lastModified.
    bool ranged = false;
    std::string rangedBody;
    std::string rangedType = "image/jpeg";
    std::string lastModified;  // sent as Last-Modified when not empty

    // A complete reply with Content-Length.
    static ScriptedReply Ok(const std::string& body, const std::string& contentType = "image/jpeg",
                            const std::string& extraHeaders = {});
    static ScriptedReply Ranged(const std::string& body, const std::string& lastModified = {});
    static ScriptedReply Status(const std::string& statusLine, const std::string& headers = {},
                                const std::string& body = {});
};

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" + path, https once UseTls was called.
    std::string Url(const std::string& path) const;
    // Connections accepted from now on speak TLS with this certificate. False when OpenSSL
    // refuses the files.
    bool UseTls(const CertificateFiles& files);

    // Replies for one request target, used in turn; the last one repeats.
    void Script(const std::string& target, std::vector<ScriptedReply> replies);
    // Reply for targets without a script (default: 404).
    void ScriptDefault(ScriptedReply reply);

    std::vector<std::string> Requests() const;
    // When each request of Requests() had arrived in full, in the same order.
    std::vector<std::chrono::steady_clock::time_point> RequestTimes() const;
    size_t RequestCount(const std::string& target) const;
    // Replies to the target that carried body bytes (200 or 206), for ranged scripts.
    size_t BodiesSent(const std::string& target) const;
    // Connections accepted so far.
    size_t ConnectionCount() const;

private:
    void AcceptLoop();
    void Serve(int fd, std::shared_ptr<ssl_ctx_st> tls);
    ScriptedReply NextReply(const std::string& target);

    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::map<std::string, std::vector<ScriptedReply>> scripts_;
    std::map<std::string, size_t> served_;
    ScriptedReply default_;
    std::vector<std::string> requests_;
    std::vector<std::chrono::steady_clock::time_point> requestTimes_;
    std::map<std::string, size_t> bodiesSent_;
    size_t accepted_ = 0;
    std::shared_ptr<ssl_ctx_st> tls_;
};

// The request target (second word of the request line) of a raw request.
std::string RequestTarget(const std::string& request);

}  // namespace kvx::test

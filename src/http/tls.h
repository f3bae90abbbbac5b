#pragma once
// TLS for https URLs, through OpenSSL's libssl: one client context per set of trust settings,
// kept for the whole retrieval together with the sessions servers offer for resumption, and one
// stream per connection over the connection's non-blocking socket. The stream never waits
// itself: each step says whether it needs the socket readable or writable, and the connection
// waits in its abortable one-second slices.
//
// Threads: a context is shared by every worker and safe to use from all of them; a stream
// belongs to its connection's worker.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;
struct x509_lookup_st;
struct x509_store_ctx_st;

namespace kvx {

struct TlsSettings {
    // A certificate authority of the user's, trusted beside the system's store; may be empty.
    std::string caFile;
    // Certificates that do not verify are accepted (with a warning per connection).
    bool acceptUnverified = false;

    bool operator==(const TlsSettings&) const = default;
};

// Where the system's trusted certificates are. The hashed folders (one file per authority,
// named by its subject's hash) are read lazily, only the files of issuers a chain asks for. The
// bundle, every authority in one file that must be parsed whole (140 of them, most of a short
// run's work), is read only when no folder exists or when a certificate does not verify without
// it; it is then verified again, so the bundle vouches for all it did when it was read at once.
struct TrustPaths {
    std::string bundle;
    std::string folders;  // ':'-separated, as SSL_CERT_DIR
};
// The paths OpenSSL would use: SSL_CERT_FILE and SSL_CERT_DIR, else its own defaults.
TrustPaths SystemTrustPaths();

class TlsContext {
public:
    // The system's trust store is found the way OpenSSL finds it (SSL_CERT_FILE, SSL_CERT_DIR),
    // or at the paths given. Nothing, and error set, when the context or the extra CA file
    // cannot be had.
    static std::shared_ptr<TlsContext> Create(const TlsSettings& settings, std::string& error);
    static std::shared_ptr<TlsContext> Create(const TlsSettings& settings, const TrustPaths& trust,
                                              std::string& error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    const TlsSettings& settings() const { return settings_; }
    ssl_ctx_st* handle() const { return ctx_; }

    // Sessions by "host:port". Take hands a new object over (or null) and removes a TLS 1.3
    // session, which serves one connection only; a TLS 1.2 one stays for the next. The cache keeps them encoded, so that no
    // object of OpenSSL's (a session, its certificates) is ever shared by two connections, and
    // keeps several per server (the newest kSessionsPerServer), since a server sends more than
    // one ticket per handshake and every thread's next connection wants one of its own.
    static constexpr size_t kSessionsPerServer = 8;
    ssl_session_st* TakeSession(const std::string& key);
    void KeepSession(const std::string& key, const ssl_session_st* session);
    void ForgetSession(const std::string& key);

    // Whether the bundle has been read into the trust store (it stays there once it is).
    bool BundleRead() const { return bundleRead_.load(std::memory_order_acquire); }
    // Reads it, once however many connections ask at the same time.
    void ReadBundle();

private:
    explicit TlsContext(const TlsSettings& settings) : settings_(settings) {}

    TlsSettings settings_;
    ssl_ctx_st* ctx_ = nullptr;
    std::string bundle_;
    x509_lookup_st* bundleLookup_ = nullptr;  // the store's, added while it was made
    std::once_flag bundleOnce_;
    std::atomic<bool> bundleRead_{false};
    std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> sessions_;  // DER of each, oldest first
};

// The context for these settings and the current SSL_CERT_FILE / SSL_CERT_DIR: made on first
// use and kept while they stay the same, so that every connection of a retrieval (and of the
// next one) shares its trust store and sessions.
std::shared_ptr<TlsContext> SharedTlsContext(const TlsSettings& settings, std::string& error);

// What became of a handshake's certificate check.
enum class TlsVerdict {
    Verified,
    Unverified,  // did not verify, accepted by the settings: warn
    Refused,     // did not verify: the connection is not used
};

class TlsStream {
public:
    enum class Io { Done, WantRead, WantWrite, Closed, Failed };

    // host: a name or an address literal (brackets allowed); port names the session to resume.
    TlsStream(std::shared_ptr<TlsContext> context, int fd, const std::string& host, uint16_t port);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // False when the stream could not be set up (error() says why).
    bool Ready() const { return ssl_ != nullptr; }

    // One step of the handshake; Done when it is complete (then see verdict()).
    Io Handshake();
    // Done with count > 0, Closed at the end of the stream, or the wait it needs.
    Io Read(void* destination, size_t room, size_t& count);
    Io Write(const void* data, size_t length, size_t& count);
    // Whether data waits, without waiting for it: Done (some), WantRead (none yet), Closed (the
    // closing alert came) or Failed. Takes nothing from the stream.
    Io Peek();
    // Sends the closing alert without waiting for the peer's.
    void Shutdown();

    TlsVerdict verdict() const { return verdict_; }
    // The handshake ended because the certificate did not verify (error() names the problem).
    bool CertificateRefused() const { return certificateRefused_; }
    // Why the certificate did not verify, or why the handshake failed.
    const std::string& error() const { return error_; }
    // "TLSv1.3, TLS_AES_256_GCM_SHA384, subject /CN=...", for the trace log.
    std::string Summary() const;
    bool Resumed() const;

    static void KeepNewSession(ssl_st* ssl, ssl_session_st* session);

private:
    Io Fail(int result);

    std::shared_ptr<TlsContext> context_;
    ssl_st* ssl_ = nullptr;
    std::string sessionKey_;
    TlsVerdict verdict_ = TlsVerdict::Refused;
    bool certificateRefused_ = false;
    std::string error_;
};

// A reason for a verification result of OpenSSL that users can act on: "expired", "unknown
// issuer", "name mismatch", "self-signed", or OpenSSL's own text.
std::string CertificateProblem(long verifyResult);

}  // namespace kvx

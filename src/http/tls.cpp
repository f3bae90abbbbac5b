#include "http/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "http/url.h"

namespace kvx {

namespace {

// The reason OpenSSL's error queue gives for the last failure of this thread, and the queue
// emptied, so that the next operation starts clean.
std::string TakeOpenSslError() {
    // The oldest entry is the one kept, since it lies nearest the cause; later entries are read
    // only to drain the queue. The result is empty when OpenSSL recorded nothing.
    std::string text;
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (text.empty()) text = buffer;
    }
    return text;
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int OnNewSession(SSL* ssl, SSL_SESSION* session) {
    TlsStream::KeepNewSession(ssl, session);
    return 0;  // OpenSSL keeps its reference; the cache holds an encoding of its own
}

bool AnyFolderExists(const std::string& folders) {
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        struct stat info;
        if (!folder.empty() && stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// A second verification in a context of its own, as libssl set up the first: OpenSSL verifies
// with a context only once. Its outcome is copied into the first, which libssl reads after.
int VerifyAgain(X509_STORE_CTX* first) {
    X509_STORE_CTX* again = X509_STORE_CTX_new();
    X509_VERIFY_PARAM* param = X509_VERIFY_PARAM_new();
    bool ready = again != nullptr && param != nullptr &&
                 X509_STORE_CTX_init(again, X509_STORE_CTX_get0_store(first),
                                     X509_STORE_CTX_get0_cert(first),
                                     X509_STORE_CTX_get0_untrusted(first)) == 1 &&
                 X509_VERIFY_PARAM_set1(param, X509_STORE_CTX_get0_param(first)) == 1;
    const int sslIndex = SSL_get_ex_data_X509_STORE_CTX_idx();
    if (ready) {
        X509_STORE_CTX_set0_param(again, param);  // the copy, the name to check included
        param = nullptr;
        X509_STORE_CTX_set_verify_cb(again, X509_STORE_CTX_get_verify_cb(first));
        ready = X509_STORE_CTX_set_ex_data(again, sslIndex,
                                           X509_STORE_CTX_get_ex_data(first, sslIndex)) == 1;
    }
    if (param) X509_VERIFY_PARAM_free(param);
    if (!ready) {
        if (again) X509_STORE_CTX_free(again);
        X509_STORE_CTX_set_error(first, X509_V_ERR_OUT_OF_MEM);
        return 0;
    }
    const int result = X509_verify_cert(again);
    X509_STORE_CTX_set_error(first, X509_STORE_CTX_get_error(again));
    X509_STORE_CTX_set_error_depth(first, X509_STORE_CTX_get_error_depth(again));
    X509_STORE_CTX_set0_verified_chain(first, X509_STORE_CTX_get1_chain(again));
    X509_VERIFY_PARAM_move_peername(X509_STORE_CTX_get0_param(first),
                                    X509_STORE_CTX_get0_param(again));
    X509_STORE_CTX_free(again);
    return result;
}

// A chain that does not verify from the hashed folders is verified again with the bundle read,
// so that every certificate the bundle would vouch for still verifies.
int VerifyCertificate(X509_STORE_CTX* store, void* arg) {
    auto* context = static_cast<TlsContext*>(arg);
    if (context->BundleRead()) return X509_verify_cert(store);
    const int result = X509_verify_cert(store);
    if (result > 0) return result;
    context->ReadBundle();
    return VerifyAgain(store);
}

}  // namespace

std::string CertificateProblem(long verifyResult) {
    switch (verifyResult) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "expired";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "not yet valid";
        // These three codes all mean that the chain could not be followed to a trusted issuer, so
        // they share one answer.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "unknown issuer";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "name mismatch";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return "self-signed";
        case X509_V_ERR_CERT_REVOKED:
            return "revoked";
        default:
            return X509_verify_cert_error_string(verifyResult);
    }
}

// ---------------------------------------------------------------------------------------------
// TlsContext

TrustPaths SystemTrustPaths() {
    TrustPaths paths;
    // Often set to the distribution's bundle for every program of a session; the folders are
    // asked first all the same.
    const char* file = std::getenv(X509_get_default_cert_file_env());
    paths.bundle = file ? file : X509_get_default_cert_file();
    const char* folders = std::getenv(X509_get_default_cert_dir_env());
    paths.folders = folders ? folders : X509_get_default_cert_dir();
    return paths;
}

std::shared_ptr<TlsContext> TlsContext::Create(const TlsSettings& settings, std::string& error) {
    return Create(settings, SystemTrustPaths(), error);
}

std::shared_ptr<TlsContext> TlsContext::Create(const TlsSettings& settings,
                                               const TrustPaths& trust, std::string& error) {
    std::shared_ptr<TlsContext> context(new TlsContext(settings));
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        error = "cannot set up TLS: " + TakeOpenSslError();
        return nullptr;
    }
    context->ctx_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Only the closing alert ends the data: a stream that just stops may have been cut by
    // anyone on the way, so a body without a length that ends so is incomplete (OpenSSL 3
    // reports that end as an error by default).
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The lookups OpenSSL's default paths make, save that the bundle is read on demand. A
    // folder or bundle that is not there is no error, as for the defaults.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    X509_LOOKUP* folders = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    X509_LOOKUP* uris = X509_STORE_add_lookup(store, X509_LOOKUP_store());
    context->bundleLookup_ = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (folders == nullptr || uris == nullptr || context->bundleLookup_ == nullptr) {
        error = "cannot read the system's trusted certificates: " + TakeOpenSslError();
        return nullptr;
    }
    if (!trust.folders.empty()) {
        X509_LOOKUP_add_dir(folders, trust.folders.c_str(), X509_FILETYPE_PEM);
        X509_LOOKUP_add_store(uris, trust.folders.c_str());
    }
    ERR_clear_error();
    context->bundle_ = trust.bundle;
    if (!AnyFolderExists(trust.folders)) context->ReadBundle();
    if (!settings.caFile.empty() &&
        SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) != 1) {
        error = "cannot read the certificate authority file " + settings.caFile + ": " +
                TakeOpenSslError();
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, settings.acceptUnverified ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, VerifyCertificate, context.get());
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
    return context;
}

TlsContext::~TlsContext() {
    if (ctx_) SSL_CTX_free(ctx_);
}

void TlsContext::ReadBundle() {
    std::call_once(bundleOnce_, [this] {
        // Into the lookup added with the store: adding one now would change the store's list
        // of lookups under connections that search it. A missing bundle is no error, and what
        // it leaves in the queue must not fail the handshake that asked.
        ERR_set_mark();
        if (!bundle_.empty()) {
            X509_LOOKUP_load_file(bundleLookup_, bundle_.c_str(), X509_FILETYPE_PEM);
        }
        ERR_pop_to_mark();
        bundleRead_.store(true, std::memory_order_release);
    });
}

SSL_SESSION* TlsContext::TakeSession(const std::string& key) {
    std::lock_guard guard(mutex_);
    auto found = sessions_.find(key);
    if (found == sessions_.end()) return nullptr;
    // The newest lives longest.
    const std::string& der = found->second.back();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
    SSL_SESSION* session = d2i_SSL_SESSION(nullptr, &bytes, static_cast<long>(der.size()));
    // A TLS 1.3 ticket serves one connection; a TLS 1.2 session is resumed again and again, and
    // its server sends no new one when it is.
    if (session == nullptr || SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
        found->second.pop_back();
        if (found->second.empty()) sessions_.erase(found);
    }
    return session;
}

void TlsContext::KeepSession(const std::string& key, const SSL_SESSION* session) {
    int length = i2d_SSL_SESSION(session, nullptr);
    if (length <= 0) return;
    std::string der(static_cast<size_t>(length), '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
    if (i2d_SSL_SESSION(session, &out) != length) return;
    std::lock_guard guard(mutex_);
    std::deque<std::string>& kept = sessions_[key];
    kept.push_back(std::move(der));
    if (kept.size() > kSessionsPerServer) kept.pop_front();
}

void TlsContext::ForgetSession(const std::string& key) {
    std::lock_guard guard(mutex_);
    sessions_.erase(key);
}

std::shared_ptr<TlsContext> SharedTlsContext(const TlsSettings& settings, std::string& error) {
    static std::mutex mutex;
    // Never destroyed: OpenSSL's own clean-up at exit may run before a static's destructor, and
    // freeing a context after it is not allowed.
    static auto* shared = new std::shared_ptr<TlsContext>;
    static auto* sharedPaths = new std::string;
    // The line break keeps the two values apart: "a" with an empty second value differs from an
    // empty first value with "a".
    const std::string paths = EnvironmentValue(X509_get_default_cert_file_env()) + '\n' +
                              EnvironmentValue(X509_get_default_cert_dir_env());
    // Held while a context is created, so workers starting together end up with one context
    // instead of one each.
    std::lock_guard guard(mutex);
    if (*shared && (*shared)->settings() == settings && *sharedPaths == paths) return *shared;
    std::shared_ptr<TlsContext> created = TlsContext::Create(settings, error);
    // A failure leaves the previous context in place. A replaced one lives on until the last
    // stream holding it is gone.
    if (!created) return nullptr;
    *shared = created;
    *sharedPaths = paths;
    return created;
}

// ---------------------------------------------------------------------------------------------
// TlsStream

TlsStream::TlsStream(std::shared_ptr<TlsContext> context, int fd, const std::string& host,
                     uint16_t port)
    : context_(std::move(context)) {
    const std::string bare = UnbracketedHost(host);
    // Built from the bare host, so "[::1]" and "::1" at port 443 both give "::1:443".
    sessionKey_ = bare + ":" + std::to_string(port);
    ERR_clear_error();
    SSL* ssl = context_ ? SSL_new(context_->handle()) : nullptr;
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        error_ = "cannot set up TLS: " + TakeOpenSslError();
        if (ssl) SSL_free(ssl);
        return;
    }
    // KeepNewSession gets only the SSL object and finds its stream through this pointer. The
    // stream cannot be copied, so the address stays right.
    SSL_set_app_data(ssl, this);
    bool named;
    if (IsIpAddressHost(bare)) {
        // An address is checked against the certificate's IP entries and sent as no name.
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), bare.c_str()) == 1;
    } else {
        // The first call sends the name to the server, the second sets the name the certificate
        // must match. Verification without the second would accept a trusted certificate of any
        // host.
        named = SSL_set_tlsext_host_name(ssl, bare.c_str()) == 1 &&
                SSL_set1_host(ssl, bare.c_str()) == 1;
    }
    if (!named) {
        error_ = "cannot check the certificate for the host " + bare + ": " + TakeOpenSslError();
        SSL_free(ssl);
        return;
    }
    if (SSL_SESSION* session = context_->TakeSession(sessionKey_)) {
        // SSL_set_session takes its own reference, so the one from TakeSession is released here.
        // If the session is not accepted, a full handshake follows.
        SSL_set_session(ssl, session);
        SSL_SESSION_free(session);
    }
    // Assigned last, so Ready() stays false after each early return above.
    ssl_ = ssl;
}

TlsStream::~TlsStream() {
    if (ssl_) SSL_free(ssl_);
}

// The session stays its connection's, which may still read it (a later ticket is made from
// it); the cache keeps its encoding.
void TlsStream::KeepNewSession(SSL* ssl, SSL_SESSION* session) {
    auto* stream = static_cast<TlsStream*>(SSL_get_app_data(ssl));
    // TLS 1.3 tickets arrive during later reads, when the verdict is final; those of a refused
    // connection are not kept.
    if (stream == nullptr || stream->verdict_ == TlsVerdict::Refused) return;
    stream->context_->KeepSession(stream->sessionKey_, session);
}

// Must directly follow the failed call on the same thread: SSL_get_error also looks at the error
// queue, which is why each operation empties it first.
TlsStream::Io TlsStream::Fail(int result) {
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ:
            return Io::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return Io::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return Io::Closed;
        default:
            break;
    }
    error_ = TakeOpenSslError();
    // A socket failure can leave the queue empty, and the caller still needs a reason.
    if (error_.empty()) error_ = "connection broken";
    return Io::Failed;
}

TlsStream::Io TlsStream::Handshake() {
    if (!ssl_) return Io::Failed;
    ERR_clear_error();
    // Set before the handshake ends: a TLS 1.2 session arrives inside it.
    verdict_ = TlsVerdict::Verified;
    int result = SSL_connect(ssl_);
    if (result != 1) {
        Io io = Fail(result);
        // The handshake is only paused; the verdict stays provisional until a later call completes
        // it.
        if (io == Io::WantRead || io == Io::WantWrite) return io;
        verdict_ = TlsVerdict::Refused;
        // Tells a certificate failure from another one: with X509_V_OK here, the text set by Fail
        // stands.
        long check = SSL_get_verify_result(ssl_);
        if (check != X509_V_OK) {
            error_ = CertificateProblem(check);
            certificateRefused_ = true;
        }
        context_->ForgetSession(sessionKey_);
        return Io::Failed;
    }
    long check = SSL_get_verify_result(ssl_);
    // OpenSSL also reports X509_V_OK when the server sent no certificate, so its presence is
    // checked separately.
    const bool haveCertificate = SSL_get0_peer_certificate(ssl_) != nullptr;
    if (check == X509_V_OK && haveCertificate) return Io::Done;
    error_ = haveCertificate ? CertificateProblem(check) : "no certificate";
    verdict_ = context_->settings().acceptUnverified ? TlsVerdict::Unverified : TlsVerdict::Refused;
    if (verdict_ == TlsVerdict::Refused) {
        certificateRefused_ = true;
        context_->ForgetSession(sessionKey_);
    }
    // Done says only that the handshake is complete; the verdict may still be Refused.
    return Io::Done;
}

TlsStream::Io TlsStream::Read(void* destination, size_t room, size_t& count) {
    count = 0;
    if (!ssl_) return Io::Failed;
    ERR_clear_error();
    int result = SSL_read_ex(ssl_, destination, room, &count);
    if (result == 1) return Io::Done;
    count = 0;
    return Fail(result);
}

// count may be less than length, and the caller then sends the rest. After a wait result nothing
// counts as sent, and the same bytes must be offered again.
TlsStream::Io TlsStream::Write(const void* data, size_t length, size_t& count) {
    count = 0;
    if (!ssl_) return Io::Failed;
    ERR_clear_error();
    int result = SSL_write_ex(ssl_, data, length, &count);
    if (result == 1) return Io::Done;
    count = 0;
    return Fail(result);
}

TlsStream::Io TlsStream::Peek() {
    if (!ssl_) return Io::Failed;
    ERR_clear_error();
    unsigned char byte = 0;
    size_t count = 0;
    if (SSL_peek_ex(ssl_, &byte, 1, &count) == 1) return Io::Done;
    return Fail(0);
}

void TlsStream::Shutdown() {
    if (!ssl_) return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    // Errors from the shutdown are dropped, so they cannot be taken for those of the next
    // operation on this thread.
    ERR_clear_error();
}

std::string TlsStream::Summary() const {
    if (!ssl_) return {};
    std::string text = SSL_get_version(ssl_);
    text += ", ";
    text += SSL_get_cipher_name(ssl_);
    // The certificate is borrowed from the connection and must not be freed. A subject longer than
    // the buffer is cut short.
    if (X509* certificate = SSL_get0_peer_certificate(ssl_)) {
        char subject[512];
        X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
        text += ", subject ";
        text += subject;
    }
    if (SSL_session_reused(ssl_)) text += ", resumed";
    return text;
}

bool TlsStream::Resumed() const { return ssl_ && SSL_session_reused(ssl_) == 1; }

}  // namespace kvx

/*
 * Takes a slot's connection from connected to ready for an HTTPS request, and turns away URLs and
 * redirects that the transport rules exclude. OpenSecureChannel first has OpenTunnel get a proxy's
 * consent where there is one, then starts TLS on the same socket; the value returned tells the
 * caller whether to go on, retry or give up. Settings are copied under the global lock, which is
 * released before the network is used or a status is shown.
 */
#include "engine/transport.h"

#include <memory>

#include "diag/trace_log.h"
#include "engine/status.h"
#include "http/connection.h"
#include "http/reply.h"
#include "http/request.h"
#include "http/tls.h"
#include "http/url.h"
#include "model/http_settings.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "platform/sync.h"

namespace kvx {

namespace {

// The texts of this step have no place in the numbered table, which language files fill: they
// are shown in English whatever the language.
constexpr const char* kUnsupportedScheme = "Unsupported URL scheme:";
constexpr const char* kDowngradeRefused = "Redirect from HTTPS to HTTP refused:";
constexpr const char* kOpeningTunnel = "Opening a tunnel through the proxy to";
constexpr const char* kTunnelRefused = "Proxy refused the tunnel:";
constexpr const char* kTunnelBroken = "Proxy tunnel failed to";
constexpr const char* kSecuring = "Securing the connection to";
constexpr const char* kTlsUnavailable = "TLS cannot be used:";
constexpr const char* kHandshakeFailed = "TLS handshake failed with";
constexpr const char* kCertificateRefused = "Certificate refused";
constexpr const char* kCertificateAccepted = "Certificate does not verify, accepted by preference";

constexpr int32_t kLineSize = 4096;

void StatusAndLog(int slot, const std::string& text, const std::string& detail) {
    ShowThreadStatus(slot, text, detail);
    LogError(slot, text, detail);
}

std::string Authority(const std::string& host, uint16_t port) {
    return host + ":" + std::to_string(port);
}

// The proxy's answer to CONNECT, read to its empty line. The proxy's challenges go into the
// shared proxy state; nothing of the answer reaches the server's state.
SecureChannel OpenTunnel(int slot, CHTTPConnection& connection, const std::string& host,
                         uint16_t port) {
    const std::string authority = Authority(host, port);
    ShowThreadStatus(slot, kOpeningTunnel, authority);
    std::string request;
    RequestSettings settings;
    {
        // The block ends the hold of the lock before Send and ReadLine, which can wait on the
        // proxy.
        GlobalLockGuard lock(GlobalLock());
        settings = RequestSettingsOf(CurrentProject, CurrentPreferences);
    }
    GenerateConnectRequest(request, settings, host, port);
    ConnectionSocket* socket = connection.socket.get();
    // A connection without a socket is handled like a failed send: the item may be tried again.
    if (socket == nullptr || !socket->Send(request.data(), request.size())) {
        StatusAndLog(slot, kTunnelBroken, authority);
        return SecureChannel::Retry;
    }

    char line[kLineSize];
    if (!connection.ReadLine(line, kLineSize)) {
        StatusAndLog(slot, kTunnelBroken, authority);
        return SecureChannel::Retry;
    }
    const std::string statusLine = line;
    CountBytes(static_cast<uint32_t>(statusLine.size()));
    KVX_TRACE("CONNECT " << authority << ": " << statusLine);
    size_t space = statusLine.find(' ');
    // In "HTTP/1.1 407 Denied" the space is at 8, so the code is the three characters from 9,
    // "407". A line without a space gives an empty code, which ends as Refused once the fields are
    // read.
    const std::string code = space == std::string::npos ? "" : statusLine.substr(space + 1, 3);
    ReplySwitches switches;
    {
        GlobalLockGuard lock(GlobalLock());
        switches = ReplySwitchesOf(CurrentProject, CurrentPreferences);
    }
    // Only a 407 goes through the reply classifier, which counts the challenges answered.
    const bool challenge =
        code == "407" && GetReplyType(statusLine, "", switches) == REPLY_AUTH_NEEDED;

    ReplyInfo info;
    // The fields are read to the end before the code is judged, whatever it is: a challenge stands
    // in them, and after a success any left unread would be taken for the start of the server's
    // TLS data.
    for (;;) {
        if (!connection.ReadLine(line, kLineSize)) {
            StatusAndLog(slot, kTunnelBroken, authority);
            return SecureChannel::Retry;
        }
        std::string field = line;
        CountBytes(static_cast<uint32_t>(field.size()));
        if (challenge) ParseReplyField(field, nullptr, info, switches);
        // The line may still carry its line ending, so an empty string, a leading '\r' and a
        // leading '\n' each mark the end of the fields.
        if (field.empty() || field[0] == '\r' || field[0] == '\n') break;
    }
    if (challenge) return SecureChannel::ProxyChallenge;
    // Any three-character code starting with '2' opens the tunnel. A 407 that the classifier did
    // not report as REPLY_AUTH_NEEDED lands here too and is refused like a 403, whereas a 502
    // leads to a retry.
    if (code.size() != 3 || code[0] != '2') {
        StatusAndLog(slot, kTunnelRefused, statusLine);
        // A proxy that refuses by policy refuses again; one that failed may not.
        return !code.empty() && code[0] == '5' ? SecureChannel::Retry : SecureChannel::Refused;
    }
    // The server speaks only after our first TLS record; anything held now is not from it.
    if (connection.bufferedCount != 0) {
        StatusAndLog(slot, kTunnelBroken, authority);
        return SecureChannel::Refused;
    }
    return SecureChannel::Ready;
}

}  // namespace

bool RefuseUnfetchableUrl(int slot, const std::string& url, const std::string& base) {
    std::string scheme;
    if (IsFetchableUrl(url, base, &scheme)) return false;
    KVX_TRACE("Scheme \"" << scheme << "\" is not retrieved: " << url);
    StatusAndLog(slot, kUnsupportedScheme, url);
    return true;
}

bool RefuseTlsDowngrade(int slot, const std::string& from, const std::string& location) {
    std::string target;
    // MakeFullUrl has to run first, as it fills target for the check after it. A location that
    // cannot be resolved also gives false, so false means just that this rule does not stop the
    // redirect, not that the location is usable.
    if (!MakeFullUrl(target, location, from) || !IsTlsDowngrade(from, target)) return false;
    bool allowed;
    {
        GlobalLockGuard lock(GlobalLock());
        allowed = CurrentPreferences.AllowHttpsToHttpRedirect;
    }
    if (allowed) return false;
    StatusAndLog(slot, kDowngradeRefused, target);
    return true;
}

SecureChannel OpenSecureChannel(int slot, CHTTPConnection& connection, const std::string& host,
                                uint16_t port, bool viaProxy) {
    // The tunnel has to stand before the handshake, whose records are meant for the server behind
    // the proxy. Any other outcome goes to the caller as it is, with TLS not begun.
    if (viaProxy) {
        SecureChannel tunnel = OpenTunnel(slot, connection, host, port);
        if (tunnel != SecureChannel::Ready) return tunnel;
    }

    TlsSettings settings;
    {
        GlobalLockGuard lock(GlobalLock());
        settings.caFile = CurrentPreferences.CaFile;
        settings.acceptUnverified = CurrentPreferences.AcceptUnverifiedCertificates;
    }
    std::string error;
    std::shared_ptr<TlsContext> context = SharedTlsContext(settings, error);
    // Without a context no handshake can start, and another attempt with the same settings would
    // meet the same obstacle, hence Untrusted and not a retry.
    if (!context) {
        StatusAndLog(slot, kTlsUnavailable, error);
        return SecureChannel::Untrusted;
    }

    ShowThreadStatus(slot, kSecuring, host);
    ConnectionSocket* socket = connection.socket.get();
    if (socket != nullptr && socket->StartTls(context, host, port)) {
        const TlsStream& tls = *socket->tls();
        KVX_TRACE("TLS with " << Authority(host, port) << ": " << tls.Summary());
        // StartTls has succeeded, so an unverified certificate does not stop the job: the reason
        // is shown and logged, and the channel is still Ready.
        if (tls.verdict() == TlsVerdict::Unverified) {
            StatusAndLog(slot, std::string(kCertificateAccepted) + " (" + tls.error() + "):", host);
        }
        return SecureChannel::Ready;
    }

    // After a failure there may be no socket or no TLS stream, so tls can be null. Both cases skip
    // the certificate branch and end as a failed handshake without a reason.
    const TlsStream* tls = socket ? socket->tls() : nullptr;
    // A refused certificate is told apart from a broken handshake because it decides the item's
    // fate: Untrusted ends the attempts, while RetryKeepResume re-queues the item with its resume
    // information.
    if (tls && tls->CertificateRefused()) {
        KVX_TRACE("TLS with " << Authority(host, port) << ": certificate refused, "
                              << tls->error());
        StatusAndLog(slot, std::string(kCertificateRefused) + " (" + tls->error() + "):", host);
        return SecureChannel::Untrusted;
    }
    std::string reason = tls && !tls->error().empty() ? " (" + tls->error() + ")" : "";
    KVX_TRACE("TLS with " << Authority(host, port) << " failed" << reason);
    StatusAndLog(slot, kHandshakeFailed, host + reason);
    return SecureChannel::RetryKeepResume;
}

}  // namespace kvx

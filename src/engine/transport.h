#pragma once
// The job's transport rules: which URLs it fetches at all, the TLS step of its connection (with
// the proxy's tunnel first when there is a proxy), and the redirects it will not follow. Each
// refusal or failure is shown in the slot's status line and written to the error log here; the
// job only decides what becomes of the item.

#include <cstdint>
#include <string>

namespace kvx {

class CHTTPConnection;

// True when the item's URL (resolved against base) is not http or https; shown and logged.
bool RefuseUnfetchableUrl(int slot, const std::string& url, const std::string& base);

// True when a redirect from the full URL from to location (resolved against from) would leave
// TLS and the preferences do not allow that; shown and logged.
bool RefuseTlsDowngrade(int slot, const std::string& from, const std::string& location);

// How the TLS step ended, and so what becomes of the item.
enum class SecureChannel {
    Ready,            // TLS is up; the request may be sent
    Retry,            // re-queue without resume information (a send or reply failed)
    RetryKeepResume,  // re-queue as after a failed connect (the handshake broke)
    ProxyChallenge,   // the proxy asked for credentials: its challenge is stored
    // Another attempt cannot mend these:
    Untrusted,  // the certificate was refused, or TLS cannot be set up with these settings
    Refused,    // the proxy refused the tunnel, or answered it with more than its reply
};

// Over a connected connection: through a proxy, asks for the tunnel to host:port first and
// reads the proxy's answer; then the TLS handshake with the server, its certificate checked
// for host. Trace records name the TLS version, cipher and certificate subject.
SecureChannel OpenSecureChannel(int slot, CHTTPConnection& connection, const std::string& host,
                                uint16_t port, bool viaProxy);

}  // namespace kvx

#pragma once
// Challenges of servers and proxies, and the Authorization / Proxy-Authorization fields that
// answer them (Basic, and Digest of RFC 2617). Every AuthState is read and written under the
// global lock.

#include <cstdint>
#include <string>
#include <string_view>

namespace kvx {

// Longest opaque, nonce and realm kept from a challenge.
inline constexpr size_t kAuthTextMax = 255;

struct AuthState {
    int32_t scheme = 0;     // 0 none, 1 Basic, 2 Digest
    int32_t algorithm = 0;  // 0 not stated, 1 MD5, 2 MD5-sess
    int32_t qop = 0;        // 0 not stated, 1 auth, 2 auth-int
    int32_t nonceCount = 0;
    bool unsupported = false;
    std::string opaque;
    std::string nonce;
    std::string realm;
    std::string cachedHA1;  // 32 hex digits once made
    // "host:port" of the server that sent the challenge; the job answers it only there.
    std::string origin;
};

// The one proxy state shared by all workers.
extern AuthState ProxyAuthState;

// value is the header value after the field name; first is true for the first challenge of its
// kind in the current reply. Parses without the lock, then takes the global lock to decide
// whether the new challenge replaces state.
void ParseChallenge(const std::string& value, AuthState& state, bool first);

// state may be null. field becomes the whole header field without its line end, or empty.
// cnonce, when given, replaces the tick count as the Digest client nonce (for reproducible
// tests). No field is made when a value that would go into a Digest field holds a CR, LF or NUL,
// since it would end the header line.
void CreateAuthRequestField(std::string& field, AuthState* state, const std::string& uri,
                            const std::string& user, const std::string& password, bool isProxy,
                            const std::string* cnonce = nullptr);

// True when both fully-qualified URLs name the same server: the same scheme and host (any letter
// case) and the same port, a URL without one having its scheme's own (443 for https, else 80).
// The project's server credentials are offered only to the site URL's own server this way.
bool SameServer(const std::string& a, const std::string& b);

// MD5 of data as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view data);

// RFC 4648 base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view data);

}  // namespace kvx

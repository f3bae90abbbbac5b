#pragma once
// Challenges of servers and proxies, and the Authorization / Proxy-Authorization fields that
// answer them (Basic, and Digest of RFC 2617). Every AuthState is read and written under the
// global lock.

#include <cstdint>
#include <string>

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
};

// The one proxy state shared by all workers.
extern AuthState ProxyAuthState;

void ParseChallenge(const std::string& value, AuthState& state, bool first);

// state may be null. field becomes the whole header field without its line end, or empty.
void CreateAuthRequestField(std::string& field, AuthState* state, const std::string& uri,
                            const std::string& user, const std::string& password, bool isProxy);

}  // namespace kvx

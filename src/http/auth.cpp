// Placeholder until challenges are read: no challenge is ever understood.
#include "http/auth.h"

namespace kvx {

AuthState ProxyAuthState;

void ParseChallenge(const std::string&, AuthState& state, bool) { state = AuthState{}; }

void CreateAuthRequestField(std::string& field, AuthState*, const std::string&, const std::string&,
                            const std::string&, bool) {
    field.clear();
}

}  // namespace kvx

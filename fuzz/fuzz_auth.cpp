// A challenge read into a state, then the fields made from it, as a second request would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value(reinterpret_cast<const char*>(data), size);
    kvx::AuthState state;
    kvx::ParseChallenge(value, state, true);
    // A second challenge built from the same bytes exercises the replacement rules.
    kvx::ParseChallenge(value.substr(size / 2), state, false);
    std::string field;
    for (int i = 0; i < 2; ++i) {
        kvx::CreateAuthRequestField(field, &state, "/dir/index.html", "user", "password", i == 1);
    }
    return 0;
}

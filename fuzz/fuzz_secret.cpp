// A stored text of any bytes must read without a fault, and any secret must come back through
// its protected form. The key lives in a private temporary folder, never in the real home.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/secret.h"
#include "private_config_dir.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kvx::fuzz::PrivateConfigDir("secret");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string plain = kvx::secret::Unprotect(input);
    if (!kvx::secret::IsProtected(input) && plain != input) std::abort();
    std::optional<std::string> stored = kvx::secret::Protect(input);
    if (!stored || kvx::secret::Unprotect(*stored) != input) std::abort();
    return 0;
}

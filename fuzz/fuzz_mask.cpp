// MatchMask on arbitrary URL and mask texts (split at the first NUL byte).
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/masks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string url = input.substr(0, split);
    std::string mask = split == std::string::npos ? std::string("*") : input.substr(split + 1);
    bool match = kvx::MatchMask(url, mask);
    // A mask without wildcards matches exactly its own text, letters a-z folded.
    if (mask.find_first_of("*?") == std::string::npos && mask.find('\0') == std::string::npos &&
        url.find('\0') == std::string::npos && match && url.size() != mask.size()) {
        __builtin_trap();
    }
    return 0;
}

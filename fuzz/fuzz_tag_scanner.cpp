// The tag scanner on arbitrary byte streams with read sizes taken from the input; the second
// byte's low bit selects the scan that carries over-long tags across reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/link_extraction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t step = 1 + data[0] % 97;
    const bool carried = data[1] & 1;
    kvx::PageScan scan;
    char buffer[kvx::kBodyBufferSize];
    int32_t pending = 0;
    for (size_t offset = 2; offset < size;) {
        size_t room = static_cast<size_t>(kvx::kBodyBufferSize - pending);
        size_t n = std::min({step, room, size - offset});
        if (n == 0) break;
        std::memcpy(buffer + pending, data + offset, n);
        pending += static_cast<int32_t>(n);
        offset += n;
        auto check = [](const std::string& link) {
            if (link.find_first_of("\r\n") != std::string::npos) __builtin_trap();
        };
        if (carried) {
            kvx::ScanPageLinks(buffer, pending, scan, check);
            // The carried scan always leaves room for the next read.
            if (pending < 0 || pending >= kvx::kBodyBufferSize) __builtin_trap();
        } else {
            kvx::ScanPageLinks(buffer, pending, check);
            if (pending < 0 || pending > kvx::kBodyBufferSize) __builtin_trap();
        }
    }
    return 0;
}

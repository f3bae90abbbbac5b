// A srcset value through the candidate chooser, and the same bytes as a page through the scan of
// today's tags, fed in reads of varying size as the job feeds its body buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/link_extraction.h"
#include "engine/modern_links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kvx::LargestSrcsetCandidate(text);
    kvx::TodaysTagLinks(text, [](const std::string&) {});

    char buffer[kvx::kBodyBufferSize];
    int32_t pending = 0;
    size_t offset = 0;
    const size_t chunk = size > 0 ? 1 + data[0] % 97 : 1;
    while (offset < size) {
        size_t room = static_cast<size_t>(kvx::kBodyBufferSize - pending);
        size_t n = std::min({chunk, room, size - offset});
        if (n == 0) break;
        std::memcpy(buffer + pending, data + offset, n);
        pending += static_cast<int32_t>(n);
        offset += n;
        kvx::ScanTodaysPageLinks(buffer, pending, [](const std::string&) {});
        if (pending < 0 || pending > kvx::kBodyBufferSize) __builtin_trap();
    }
    return 0;
}

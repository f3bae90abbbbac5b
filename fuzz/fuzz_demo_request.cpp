// The demo gallery's reading of a request head and its lookup of the path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "demo_site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view head(reinterpret_cast<const char*>(data), size);
    if (auto path = kvx::demo::RequestPath(head)) kvx::demo::Lookup(*path);
    return 0;
}

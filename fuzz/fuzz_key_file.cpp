// The desktop's key files as the integration reads and rewrites them: whatever mimeapps.list
// holds, the rewrite makes this program the project type's default and reading finds it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/shell_association.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace kvx::shell;
    (void)KeyFileValue(text, "Desktop Entry", "Exec");
    const std::string rewritten = WithDefaultHandler(text);
    const auto value = KeyFileValue(rewritten, "Default Applications", kProjectMimeType);
    if (!value || value->substr(0, value->find(';')) != kDesktopFileName) __builtin_trap();
    return 0;
}

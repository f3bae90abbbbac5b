// The texts the settings store takes from users: numbers typed for DWORD values, and
// placeholder patterns with their arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "texts/numbered_format.h"
#include "platform/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);

    if (std::optional<int32_t> n = kvx::SettingsStore::ParseNumberText(input)) {
        // A decimal without leading zeros must come back as the same text.
        bool hex = input.size() > 1 && (input[1] == 'x' || input[1] == 'X');
        bool canonical = !hex && input != "-0" && !(input[0] == '0' && input.size() > 1) &&
                         !(input.size() > 1 && input[0] == '-' && input[1] == '0');
        if (canonical && std::to_string(*n) != input) std::abort();
    }

    // Pattern, then the arguments, separated by NUL bytes.
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at = input.find('\0'); at != std::string::npos; at = input.find('\0', from)) {
        parts.push_back(input.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(input.substr(from));
    kvx::NumberedFormat format(parts[0]);
    // Each placeholder is at least four bytes, which bounds the growth; arguments that could
    // multiply the text past a megabyte are left out (the program's patterns are constants).
    size_t bound = parts[0].size();
    for (size_t i = 1; i < parts.size(); ++i) {
        bound += bound / 4 * parts[i].size();
        if (bound > (1u << 20)) break;
        format.Arg(parts[i]);
    }
    std::string text = format.Text();
    (void)text;
    return 0;
}

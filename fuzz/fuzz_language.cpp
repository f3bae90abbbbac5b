// Language files: the INI reader, code page conversion and the escapes, on any bytes. Checks
// that the texts that come out are valid UTF-8 and that writing a text back gives it again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "texts/charset.h"
#include "texts/escapes.h"
#include "texts/ini_reader.h"
#include "texts/locale_language.h"

namespace {

// The first input byte picks a charset from this table and the rest is parsed as INI text. Each
// value found, and then the start of the raw input, is converted, unescaped, escaped again and
// read back through a one-key INI file. A broken rule traps at once.
constexpr int32_t kCharsets[] = {0,   1,   128, 129, 134, 136, 161, 162,
                                 163, 177, 178, 186, 204, 222, 238, 7};

bool IsValidUtf8(const std::string& s) { return kvx::ValidUtf8(s) == s; }

void Check(const std::string& raw, int32_t charset) {
    const std::string utf8 = kvx::ToUtf8FromCharset(raw, charset);
    if (!IsValidUtf8(utf8)) __builtin_trap();
    const std::string text = kvx::UnescapeLanguageText(utf8);
    if (!IsValidUtf8(text)) __builtin_trap();
    // Texts with a NUL are left out of the write-back check.
    if (text.find('\0') != std::string::npos) return;
    const std::string written = kvx::EscapeLanguageText(text);
    // Parsed values never exceed this length, as the entry point checks, so a longer text could
    // not come back whole.
    if (written.size() > kvx::kIniMaxValueLength) return;
    const kvx::IniFile back = kvx::ParseIni("[s]\n1=" + written + "\n");
    if (kvx::UnescapeLanguageText(back.Get("s", "1")) != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The remainder keeps the index inside the table: byte 18 gives index 2, charset 128.
    const int32_t charset = kCharsets[data[0] % (sizeof kCharsets / sizeof kCharsets[0])];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const kvx::IniFile ini = kvx::ParseIni(bytes);
    for (const auto& [section, keys] : ini.sections) {
        for (const auto& [key, value] : keys) {
            if (value.size() > kvx::kIniMaxValueLength) __builtin_trap();
            Check(value, charset);
            kvx::ParseProfileNumber(value, 0);
            kvx::LanguageIdOfLocale(value);
            kvx::Utf8Prefix(value, 259);
        }
    }
    // The raw start is checked too, since bytes that form no INI value would otherwise miss the
    // conversion.
    Check(std::string(bytes.substr(0, 8192)), charset);
    return 0;
}

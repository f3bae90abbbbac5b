#pragma once
// A reader for INI files with the rules of the Windows profile functions: section and key names
// match without regard to (ASCII) case, blanks around names and values are dropped, one pair of
// single or double quotation marks enclosing a value is dropped, a value is cut at 4095 bytes,
// and an empty value counts as missing. Lines starting with ';' are comments. When a key occurs
// twice in a section (or a section twice), the first occurrence is the one read.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kvx {

inline constexpr size_t kIniMaxValueLength = 4095;

struct IniFile {
    // lower-cased section name -> lower-cased key name -> value (after the rules above)
    std::map<std::string, std::map<std::string, std::string>> sections;

    // The value of key in section; empty when missing.
    std::string Get(std::string_view section, std::string_view key) const;

    // A number the way the profile functions read one: optional sign, decimal or 0x hex, the
    // leading digits only, wrapping at 32 bits; fallback when the value is missing or empty.
    int32_t GetNumber(std::string_view section, std::string_view key, int32_t fallback) const;
};

// Parses the bytes of an INI file (a UTF-8 byte-order mark at the start is skipped).
IniFile ParseIni(std::string_view bytes);

// Reads and parses a file; false (and an empty result) when it cannot be read.
bool LoadIniFile(const std::string& path, IniFile& out);

// The blanks that the reader drops around names and values.
constexpr bool IsIniBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The number rule of IniFile::GetNumber applied to one value.
int32_t ParseProfileNumber(std::string_view value, int32_t fallback);

}  // namespace kvx

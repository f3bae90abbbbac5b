// Reading INI files by the rules of the Windows profile functions.
#include "texts/ini_reader.h"

#include <fstream>
#include <iterator>

#include "platform/ascii.h"

namespace kvx {
namespace {

// Bytes become a two-level map of sections, keys and values, and lookups then work on that map
// alone. LoadIniFile reads a whole file and passes it to ParseIni, which splits it into lines and
// cleans names and values with the helpers here. Names are lower-cased both when stored and when
// looked up, so both sides have to use the same folding. Numbers are kept as text and converted at
// each GetNumber call.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsIniBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsIniBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Blanks go first, so the quotes are found at the ends; blanks inside the quotes then survive. The
// size check keeps a lone quotation mark from counting as a pair.
std::string Value(std::string_view raw) {
    std::string_view v = Trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    if (v.size() > kIniMaxValueLength) v = v.substr(0, kIniMaxValueLength);
    return std::string(v);
}

}  // namespace

IniFile ParseIni(std::string_view bytes) {
    IniFile ini;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // Points into the map, whose nodes stay put when other sections are added.
    std::map<std::string, std::string>* section = nullptr;
    while (!bytes.empty()) {
        const size_t eol = bytes.find('\n');
        std::string_view line = bytes.substr(0, eol);
        bytes.remove_prefix(eol == std::string_view::npos ? bytes.size() : eol + 1);
        line = Trim(line);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            // The last bracket closes the name, so "[a]b]" names "a]b"; without one, the rest of
            // the line is the name.
            const size_t close = line.rfind(']');
            std::string_view name = close == std::string_view::npos || close == 0
                                        ? line.substr(1)
                                        : line.substr(1, close - 1);
            section = &ini.sections[Lower(Trim(name))];  // an existing one is kept
            continue;
        }
        const size_t eq = line.find('=');
        if (!section || eq == std::string_view::npos) continue;
        // emplace leaves an existing key alone, which makes the first occurrence win.
        section->emplace(Lower(Trim(line.substr(0, eq))), Value(line.substr(eq + 1)));
    }
    return ini;
}

bool LoadIniFile(const std::string& path, IniFile& out) {
    out = IniFile{};
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return false;
    out = ParseIni(bytes);
    return true;
}

std::string IniFile::Get(std::string_view section, std::string_view key) const {
    const auto s = sections.find(Lower(section));
    if (s == sections.end()) return {};
    const auto k = s->second.find(Lower(key));
    return k == s->second.end() ? std::string() : k->second;
}

int32_t IniFile::GetNumber(std::string_view section, std::string_view key, int32_t fallback) const {
    return ParseProfileNumber(Get(section, key), fallback);
}

// "-12abc" gives -12 and "0x1F" gives 31. Text without leading digits gives 0, not the fallback,
// which is for blank values only.
int32_t ParseProfileNumber(std::string_view v, int32_t fallback) {
    v = Trim(v);
    if (v.empty()) return fallback;
    bool negative = false;
    if (v.front() == '-' || v.front() == '+') {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    uint32_t base = 10;
    if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        base = 16;
        v.remove_prefix(2);
    }
    uint32_t n = 0;  // unsigned: the value wraps at 32 bits like the profile functions' result
    for (char c : v) {
        int digit = HexDigitValue(c);
        if (digit < 0 || static_cast<uint32_t>(digit) >= base) break;
        auto d = static_cast<uint32_t>(digit);
        n = n * base + d;
    }
    if (negative) n = 0u - n;
    return static_cast<int32_t>(n);
}

}  // namespace kvx

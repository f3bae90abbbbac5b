// The hive files' text: the registry editor's export format, read leniently and written exactly.
#include "platform/registry.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/registry_internal.h"

namespace kvx::registry {

namespace detail {

// Key path components; empty components (doubled or edge backslashes) do not count.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace detail

namespace {

using detail::SplitPath;

// FormatHiveText writes this one. The reader takes either header, and without one it warns and
// reads on.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
constexpr const char* kOldHeader = "REGEDIT4";
// Type numbers as they stand in hex(N): prefixes. Binary stays an OtherValue; the other three
// become typed values when their bytes fit.
constexpr uint32_t kTypeSz = 1;
constexpr uint32_t kTypeExpandSz = 2;
constexpr uint32_t kTypeBinary = 3;
constexpr uint32_t kTypeDword = 4;
// The editor keeps hex lines within 80 columns.
constexpr size_t kHexLineWidth = 76;
// A file of junk would otherwise give one warning per line, many times its own size.
constexpr size_t kMaxWarnings = 100;

// --- Text encodings ---

bool IsHex(char c) { return HexDigitValue(c) >= 0; }

// Check IsHex first: a negative result would wrap to a huge unsigned number.
uint32_t HexDigit(char c) { return static_cast<uint32_t>(HexDigitValue(c)); }

// 1 to 8 hex digits, the whole of text.
bool ParseHex32(const std::string& text, uint32_t* value) {
    // Eight digits are the most that fit 32 bits, so the shift below never drops one. *value is
    // written only on success.
    if (text.empty() || text.size() > 8) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (!IsHex(c)) return false;
        v = (v << 4) | HexDigit(c);
    }
    *value = v;
    return true;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when the byte there starts none.
size_t Utf8SequenceLength(const std::string& text, size_t i, uint32_t* codePoint) {
    // Goes through unsigned char because char may be signed, and a byte such as 0xC3 would then
    // compare as negative.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        *codePoint = b0;
        return 1;
    }
    size_t length = 0;
    uint32_t cp = 0;
    // The smallest code point that needs this many bytes. A longer form than needed is refused: E0
    // 80 AF decodes to 0x2F, below 0x800, so the result is 0.
    uint32_t minimum = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, cp = b0 & 0x1Fu, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, cp = b0 & 0x0Fu, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, cp = b0 & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a text cut in
    // mid-sequence.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // F4 90 80 80 would be U+110000 and ED A0 80 the surrogate U+D800. Refusing surrogates matters
    // to ToUtf16Le: it uses lone ones as escapes, so none may come from the text itself.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *codePoint = cp;
    return length;
}

bool IsValidUtf8(const std::string& text) {
    uint32_t cp = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8SequenceLength(text, i, &cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Does not check the range of cp. FromUtf16Le passes no surrogates and nothing above U+10FFFF, so
// what it appends is valid UTF-8.
void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void AppendUnit(std::string* out, uint32_t unit) {
    out->push_back(static_cast<char>(unit & 0xFF));
    out->push_back(static_cast<char>((unit >> 8) & 0xFF));
}

// UTF-16LE with the terminating NUL the editor writes. A byte that is not part of valid UTF-8
// becomes the lone surrogate U+DC00 + byte, so any byte string survives the trip.
std::string ToUtf16Le(const std::string& text) {
    std::string out;
    // Two bytes per input byte is the most needed: ASCII and escaped bytes double, longer
    // sequences do not grow. The extra 2 is for the NUL.
    out.reserve(text.size() * 2 + 2);
    uint32_t cp = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8SequenceLength(text, i, &cp);
        if (n == 0) {
            // ASCII is always a sequence of length one, so only bytes from 0x80 up get here and
            // the escapes stay within U+DC80..U+DCFF. A lone E9 becomes the unit DCE9, stored as
            // E9 DC.
            AppendUnit(&out, 0xDC00u + static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower
            // ten, 0x200, give DE00.
            AppendUnit(&out, 0xD800u + ((cp - 0x10000) >> 10));
            AppendUnit(&out, 0xDC00u + ((cp - 0x10000) & 0x3FF));
        } else {
            AppendUnit(&out, cp);
        }
        i += n;
    }
    // Since the reader drops exactly one NUL, a text that itself ends in NUL bytes also comes back
    // whole.
    AppendUnit(&out, 0);
    return out;
}

// The reverse of ToUtf16Le; one terminating NUL is dropped. When strict, a lone surrogate
// other than an escaped byte fails; otherwise it becomes U+FFFD.
bool FromUtf16Le(const std::string& data, bool strict, std::string* text) {
    if (data.size() % 2 != 0 && strict) return false;
    size_t units = data.size() / 2;
    auto unit = [&](size_t k) {
        return static_cast<uint32_t>(static_cast<unsigned char>(data[2 * k])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(data[2 * k + 1])) << 8);
    };
    if (units > 0 && unit(units - 1) == 0) --units;
    // Built apart and moved out at the end, so *text keeps its old content when a strict read
    // fails.
    std::string out;
    out.reserve(units * 3 / 2);
    for (size_t k = 0; k < units; ++k) {
        uint32_t u = unit(k);
        // Pairs are tested before escapes, as the second half of a pair may lie in the escape
        // range. ToUtf16Le writes a high surrogate only together with its low one, so an escaped
        // byte is never swallowed here.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units && unit(k + 1) >= 0xDC00 &&
            unit(k + 1) <= 0xDFFF) {
            AppendUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
            ++k;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.push_back(static_cast<char>(u - 0xDC00));
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            if (strict) return false;
            AppendUtf8(&out, 0xFFFD);
        } else {
            AppendUtf8(&out, u);
        }
    }
    *text = std::move(out);
    return true;
}

// --- Reading ---

std::string FoldedPath(const std::vector<std::string>& parts) {
    // Joining the parts with single backslashes makes paths equal that differ only in case or in
    // surplus backslashes: \Software\\Foo and software\foo both give software\foo.
    std::string folded;
    for (const std::string& part : parts) {
        if (!folded.empty()) folded.push_back('\\');
        for (char c : part) folded.push_back(LowerAscii(c));
    }
    return folded;
}

std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = LowerAscii(c);
    return folded;
}

// One value as read; whether it is typed or kept raw is settled at the end.
struct ReadEntry {
    // When other is set only raw counts, else only value. This name is the one that holds:
    // raw.name is overwritten from it when the result is built.
    std::string name;
    bool other = false;
    Value value;
    OtherValue raw;
};

// Typed and raw entries share one list and one name map, so a later raw value replaces a typed one
// of the same name, and the reverse. The map holds indexes, which stay right while the vector
// grows.
struct ReadKey {
    std::string path;
    std::vector<ReadEntry> entries;
    std::unordered_map<std::string, size_t> byName;  // folded name -> entry
};

// Lookups go through maps, so a hostile file with many keys or values stays linear.
struct Reader {
    std::string source;
    std::vector<std::string>* warnings;
    std::vector<ReadKey> keys;
    std::unordered_map<std::string, size_t> byPath;  // folded path -> key
    // The section being read, or npos before the first section and after one without a path; value
    // lines are then refused.
    size_t current = std::string::npos;

    // Warnings past kMaxWarnings are only counted, with the line of the first; ParseHiveText turns
    // them into one closing entry.
    size_t unlisted = 0;
    size_t firstUnlisted = 0;

    void Warn(size_t line, const std::string& reason) {
        if (!warnings) return;
        if (warnings->size() < kMaxWarnings) {
            warnings->push_back(source + ":" + std::to_string(line) + ": " + reason);
        } else if (unlisted++ == 0) {
            firstUnlisted = line;
        }
    }
};

std::string TrimRight(const std::string& s) {
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r')) --end;
    return s.substr(0, end);
}

size_t SkipBlanks(const std::string& s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// A quoted text starting at s[*i] == '"'; \\ and \" are the escapes, any other backslash is
// taken as it stands. *i moves past the closing quote.
bool ReadQuoted(const std::string& s, size_t* i, std::string* out) {
    out->clear();
    for (size_t k = *i + 1; k < s.size(); ++k) {
        // The lookahead keeps a lone backslash: C:\new stays as it is, while a\\b gives a\b. An
        // escape consumes both characters, so in "C:\\" the last quote still closes the text.
        if (s[k] == '\\' && k + 1 < s.size() && (s[k + 1] == '\\' || s[k + 1] == '"')) {
            out->push_back(s[++k]);
        } else if (s[k] == '"') {
            *i = k + 1;
            return true;
        } else {
            out->push_back(s[k]);
        }
    }
    return false;
}

// Comma-separated bytes of one or two hex digits, blanks allowed around them.
bool ParseHexBytes(const std::string& text, std::string* bytes) {
    bytes->clear();
    size_t i = SkipBlanks(text, 0);
    // No bytes at all is valid: AppendHex writes just the prefix for an empty value, and that has
    // to read back.
    if (i == text.size()) return true;
    while (true) {
        // Up to three digits are taken so that a run that is too long shows: 0a1 counts 3 and
        // fails, rather than being split into 0a and 1.
        size_t start = i;
        while (i < text.size() && IsHex(text[i]) && i - start < 3) ++i;
        if (i == start || i - start > 2) return false;
        uint32_t b = HexDigit(text[start]);
        if (i - start == 2) b = (b << 4) | HexDigit(text[start + 1]);
        bytes->push_back(static_cast<char>(b));
        i = SkipBlanks(text, i);
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        i = SkipBlanks(text, i + 1);
        // The editor leaves a comma before a line break; after joining it may end the data.
        if (i == text.size()) return true;
    }
}

// r.current must be a valid index; ReadValueLine checks that before any data is read.
void StoreEntry(Reader& r, size_t line, ReadEntry entry) {
    ReadKey& key = r.keys[r.current];
    // The index is the place the entry takes if its name is new, so it must be followed by the
    // push_back with nothing added in between.
    auto [it, added] = key.byName.try_emplace(Folded(entry.name), key.entries.size());
    if (added) {
        key.entries.push_back(std::move(entry));
        return;
    }
    r.Warn(line, "value \"" + entry.name + "\" appears twice; the later one is used");
    ReadEntry& kept = key.entries[it->second];
    // The first spelling and the first place in the list are kept: Foo with 1, then FOO with 2,
    // gives Foo with 2.
    entry.name = kept.name;
    kept = std::move(entry);
}

void StoreTyped(Reader& r, size_t line, const std::string& name, Value value) {
    StoreEntry(r, line, {name, false, std::move(value), {}});
}

// data: everything after '=', continuation lines already joined.
void ReadValueData(Reader& r, size_t line, const std::string& name, const std::string& data) {
    // Each path ends in one stored entry or one warning. After a warning nothing is stored, so an
    // earlier value of the same name stays in force.
    Value value;
    if (!data.empty() && data[0] == '"') {
        size_t i = 0;
        if (!ReadQuoted(data, &i, &value.text)) return r.Warn(line, "missing closing quote");
        if (SkipBlanks(data, i) != data.size()) return r.Warn(line, "text after the closing quote");
        value.type = ValueType::Sz;
        return StoreTyped(r, line, name, std::move(value));
    }
    if (data.compare(0, 6, "dword:") == 0) {
        if (!ParseHex32(data.substr(6), &value.dword)) return r.Warn(line, "bad dword data");
        value.type = ValueType::Dword;
        return StoreTyped(r, line, name, std::move(value));
    }
    OtherValue other;
    size_t colon = std::string::npos;
    if (data.compare(0, 4, "hex:") == 0) {
        other.type = kTypeBinary;
        colon = 3;
    } else if (data.compare(0, 4, "hex(") == 0) {
        // The type number is hexadecimal too, so hex(b): is type 11.
        size_t close = data.find(')', 4);
        if (close == std::string::npos || close + 1 >= data.size() || data[close + 1] != ':' ||
            !ParseHex32(data.substr(4, close - 4), &other.type)) {
            return r.Warn(line, "bad hex type");
        }
        colon = close + 1;
    } else {
        return r.Warn(line, "unreadable value data");
    }
    std::string bytes;
    if (!ParseHexBytes(data.substr(colon + 1), &bytes)) return r.Warn(line, "bad hex data");
    // Text whose bytes do not decode strictly, with an odd count or a stray surrogate, falls
    // through and is kept raw, so a write gives back the same bytes.
    if ((other.type == kTypeSz || other.type == kTypeExpandSz) &&
        FromUtf16Le(bytes, true, &value.text)) {
        value.type = other.type == kTypeSz ? ValueType::Sz : ValueType::ExpandSz;
        return StoreTyped(r, line, name, std::move(value));
    }
    if (other.type == kTypeDword && bytes.size() == 4) {
        value.type = ValueType::Dword;
        // Little-endian, so the highest byte is shifted in first: 2a,00,00,00 gives 0x2a, or 42. A
        // dword of another length is kept raw below.
        for (int k = 3; k >= 0; --k) {
            value.dword = (value.dword << 8) | static_cast<unsigned char>(bytes[k]);
        }
        return StoreTyped(r, line, name, std::move(value));
    }
    other.name = name;
    other.data = std::move(bytes);
    StoreEntry(r, line, {name, true, {}, std::move(other)});
}

void ReadSection(Reader& r, size_t line, const std::string& text) {
    // The last bracket is taken, so a path may itself contain ']'. text starts with '[', so close
    // is at least 1 and the length below cannot wrap.
    size_t close = text.rfind(']');
    std::string path;
    if (close == std::string::npos) {
        // Taken as it stands, so the values below it are not lost.
        path = text.substr(1);
        r.Warn(line, "section line without ']'");
    } else {
        path = text.substr(1, close - 1);
        if (close + 1 != text.size()) r.Warn(line, "text after ']' ignored");
    }
    // Reset before the path is checked, or values under a section without a path would land in the
    // previous key.
    r.current = std::string::npos;
    std::vector<std::string> parts = SplitPath(path);
    if (parts.empty()) return r.Warn(line, "section without a key path");
    // A section that names a known key selects it again, so its values join the earlier ones and
    // the path keeps its first spelling.
    auto [it, added] = r.byPath.try_emplace(FoldedPath(parts), r.keys.size());
    if (added) r.keys.push_back({path, {}, {}});
    r.current = it->second;
}

void ReadValueLine(Reader& r, size_t line, const std::string& text) {
    std::string name;
    size_t i = 0;
    // @ stands for the default value, held under the empty name; a quoted empty name gives the
    // same.
    if (text[0] == '@') {
        i = 1;
    } else if (!ReadQuoted(text, &i, &name)) {
        return r.Warn(line, "missing closing quote");
    }
    i = SkipBlanks(text, i);
    if (i >= text.size() || text[i] != '=') return r.Warn(line, "missing '='");
    if (r.current == std::string::npos) return r.Warn(line, "value outside a key");
    std::string data = text.substr(SkipBlanks(text, i + 1));
    if (data == "-") return r.Warn(line, "value deletion lines are not kept");
    ReadValueData(r, line, name, data);
}

// A file in the editor's own UTF-16LE form is read as if it were UTF-8.
std::string ToNarrowText(const std::string& text) {
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        std::string narrow;
        // Not strict, so a bad unit costs one character and not the whole file.
        FromUtf16Le(text.substr(2), false, &narrow);
        return narrow;
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) return text.substr(3);
    return text;
}

// The line from pos up to the next line break, blanks and CR trimmed; pos moves past it.
std::string NextLine(const std::string& text, size_t* pos) {
    size_t end = text.find('\n', *pos);
    if (end == std::string::npos) end = text.size();
    // start cannot pass end, as a line break is not a blank. On the last line *pos may go to size
    // + 1, so callers compare it with the size before the next call.
    size_t start = SkipBlanks(text, *pos);
    *pos = end + 1;
    return TrimRight(text.substr(start, end - start));
}

}  // namespace

HiveText ParseHiveText(const std::string& input, std::vector<std::string>* warnings,
                       const std::string& source) {
    // The initialisers follow the order of Reader's fields, so a field inserted before current
    // needs one here as well.
    Reader r{source, warnings, {}, {}, std::string::npos};
    const std::string text = ToNarrowText(input);
    bool headerSeen = false;
    size_t lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // lineNumber moves on over joined lines; this one stays, so warnings name the line where
        // the value starts.
        size_t firstLine = ++lineNumber;
        std::string line = NextLine(text, &pos);
        // Hex data may go on over lines that end in a backslash.
        if (!line.empty() && (line[0] == '"' || line[0] == '@') &&
            line.find("=hex") != std::string::npos) {
            while (!line.empty() && line.back() == '\\') {
                line.pop_back();
                if (pos >= text.size()) break;
                ++lineNumber;
                line += NextLine(text, &pos);
            }
        }
        if (line.empty() || line[0] == ';') continue;
        // The first line that is neither blank nor a comment settles this. If it is no header it
        // is warned about once and then read as content, so a value there is not lost.
        if (!headerSeen) {
            headerSeen = true;
            if (line == kHeader || line == kOldHeader) continue;
            r.Warn(firstLine, "missing header line");
        }
        if (line[0] == '[') {
            ReadSection(r, firstLine, line);
        } else if (line[0] == '"' || line[0] == '@') {
            ReadValueLine(r, firstLine, line);
        } else {
            r.Warn(firstLine, "unreadable line");
        }
    }
    // warnings is not null here, since Warn counts only when it has a vector. This entry comes on
    // top of the limit.
    if (r.unlisted > 0) {
        warnings->push_back(source + ":" + std::to_string(r.firstUnlisted) + ": and " +
                            std::to_string(r.unlisted) + " more lines not listed here");
    }
    HiveText hive;
    hive.keys.reserve(r.keys.size());
    // Typed and raw values each keep their order but go to separate lists, so a key that mixed
    // them is written back with the raw ones last.
    for (ReadKey& rk : r.keys) {
        Key key{std::move(rk.path), {}, {}};
        for (ReadEntry& e : rk.entries) {
            if (e.other) {
                e.raw.name = std::move(e.name);
                key.otherValues.push_back(std::move(e.raw));
            } else {
                key.values.push_back({std::move(e.name), std::move(e.value)});
            }
        }
        hive.keys.push_back(std::move(key));
    }
    return hive;
}

// --- Writing ---

namespace {

std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        // Each backslash is doubled, even where ReadQuoted would take a single one, so none can
        // pair up with the character after it: C:\dir becomes C:\\dir.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string QuotedName(const std::string& name) {
    if (name.empty()) return "@";
    std::string quoted(1, '"');
    quoted += Escape(name);
    quoted += '"';
    return quoted;
}

void AppendHex(std::string* out, const std::string& prefix, const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string line = prefix;
    for (size_t k = 0; k < bytes.size(); ++k) {
        auto b = static_cast<unsigned char>(bytes[k]);
        line.push_back(kDigits[b >> 4]);
        line.push_back(kDigits[b & 0xF]);
        // Leaves before the comma and the line break, so the last line never ends in a backslash
        // that would join the next value to it.
        if (k + 1 == bytes.size()) break;
        line.push_back(',');
        // Tested after the comma: a line of 75 characters still takes three more and the
        // backslash, 79 in all, so lines stay under 80 unless the prefix is long.
        if (line.size() >= kHexLineWidth) {
            *out += line + "\\\n";
            line = "  ";
        }
    }
    *out += line + "\n";
}

std::string TypeText(uint32_t type) {
    if (type == kTypeBinary) return "hex:";
    // The longest form, hex(ffffffff):, has 14 characters, so it is never cut.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(type));
    return buffer;
}

bool QuotedFormCarries(const std::string& text) {
    // The explicit length 3 gets the NUL into the set. A line feed inside quotes would end the
    // line for the reader, so such a text goes as hex.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos &&
           IsValidUtf8(text);
}

}  // namespace

std::string FormatHiveText(const HiveText& hive) {
    std::string out = std::string(kHeader) + "\n\n";
    for (const Key& key : hive.keys) {
        // The path goes out unescaped, as ReadSection undoes no escapes.
        out += "[" + key.path + "]\n";
        for (const NamedValue& v : key.values) {
            std::string head = QuotedName(v.name) + "=";
            switch (v.value.type) {
                case ValueType::Dword: {
                    char buffer[16];
                    // Always eight digits, 0000002a for 42, which is also the most ParseHex32
                    // takes.
                    std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(v.value.dword));
                    out += head + "dword:" + buffer + "\n";
                    break;
                }
                case ValueType::Sz:
                    if (QuotedFormCarries(v.value.text)) {
                        out += head + "\"" + Escape(v.value.text) + "\"\n";
                    } else {
                        AppendHex(&out, head + TypeText(kTypeSz), ToUtf16Le(v.value.text));
                    }
                    break;
                // Hex even for simple text: the quoted form reads back as Sz, and the type would
                // be lost.
                case ValueType::ExpandSz:
                    AppendHex(&out, head + TypeText(kTypeExpandSz), ToUtf16Le(v.value.text));
                    break;
            }
        }
        for (const OtherValue& v : key.otherValues) {
            AppendHex(&out, QuotedName(v.name) + "=" + TypeText(v.type), v.data);
        }
        out += "\n";
    }
    return out;
}


}  // namespace kvx::registry

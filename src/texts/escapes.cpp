/*
 * Translates language-file texts between their written form and the characters the program shows.
 * Reading steps over whole UTF-8 sequences; writing goes byte by byte, which works because the
 * bytes it escapes are ASCII and do not occur inside a longer sequence. The writer relies on the
 * reader to restore a list's last NUL and on the INI reader to drop enclosing quotes.
 */
#include "texts/escapes.h"

#include "texts/ini_reader.h"

namespace kvx {
namespace {

// Length of the UTF-8 sequence that starts at s[i] (1 for a stray byte), bounded by s.
size_t CharLength(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if (c >= 0xC0 && c < 0xE0)
        n = 2;
    else if (c >= 0xE0 && c < 0xF0)
        n = 3;
    else if (c >= 0xF0 && c < 0xF8)
        n = 4;
    size_t len = 1;
    // Counts just the continuation bytes present: E2 82 followed by 'a' gives 2, and the 'a' stays
    // for the caller.
    while (len < n && i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80)
        ++len;
    return len;
}

}  // namespace

std::string UnescapeLanguageText(std::string_view w) {
    std::string out;
    out.reserve(w.size());
    bool hasNul = false;
    size_t i = 0;
    while (i < w.size()) {
        if (w[i] != '\\') {
            out.push_back(w[i]);
            ++i;
            continue;
        }
        if (i + 1 >= w.size()) {  // a backslash at the very end
            out.push_back('\\');
            break;
        }
        const char e = w[i + 1];
        i += 2;
        switch (e) {
            case 'r':
                out.push_back('\r');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '"':
                out.push_back('"');
                break;
            case '0':
                out.push_back('\0');
                hasNul = true;
                // The two characters are skipped unread, so \0ab gives the same NUL as \000.
                for (int skip = 0; skip < 2 && i < w.size(); ++skip) i += CharLength(w, i);
                break;
            default:
                // A doubled backslash lands here too and gives one.
                out.push_back('\\');
                // the character after the backslash is dropped, all of its UTF-8 bytes
                i = i - 1 + CharLength(w, i - 1);
                break;
        }
    }
    if (hasNul) out.push_back('\0');
    return out;
}

std::string EscapeLanguageText(std::string_view text) {
    // The reader supplies the final NUL of a NUL list.
    if (text.size() >= 2 && text.back() == '\0' &&
        text.substr(0, text.size() - 1).find('\0') != std::string_view::npos)
        text.remove_suffix(1);
    std::string v;
    v.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
            case '\r':
                v += "\\r";
                break;
            case '\n':
                v += "\\n";
                break;
            case '\t':
                v += "\\t";
                break;
            case '"':
                v += "\\\"";
                break;
            case '\\':
                v += "\\\\";
                break;
            case '\0':
                // The two extra zeros feed the reader's skip; without them it would swallow the
                // text that follows.
                v += "\\000";
                break;
            default:
                v.push_back(c);
                break;
        }
    }
    // Tested after escaping, when a tab or line break at an end is already a backslash pair, so a
    // plain space there still needs the quotes.
    const bool trimmed = !v.empty() && (IsIniBlank(v.front()) || IsIniBlank(v.back()));
    const bool singleQuoted = v.size() >= 2 && v.front() == '\'' && v.back() == '\'';
    if (trimmed || singleQuoted) v = '"' + v + '"';
    return v;
}

}  // namespace kvx

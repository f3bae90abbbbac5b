#include "engine/display_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kvx {

namespace {

constexpr std::string_view kPasswordMask = "********";

void AppendEscape(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

// The length of the valid UTF-8 sequence that starts at text[i], or 0 when the bytes there are
// not one (stray continuation byte, overlong form, surrogate, past U+10FFFF, cut short).
size_t Utf8SequenceLength(std::string_view text, size_t i, uint32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length;
    uint32_t value;
    uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    codePoint = value;
    return length;
}

// Where the URL that starts at `from` ends in a longer text: at a blank or a line break. Nothing
// else ends it, as the URL model would send any other byte before the '@' as credentials.
size_t UrlEnd(std::string_view text, size_t from) {
    size_t i = from;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
           text[i] != '\n')
        ++i;
    return i;
}

// Masks the password of the authority that starts at `hostStart`. The URL model takes the first
// '@' after "://" as the end of the credentials and the first ':' before it as the start of the
// password, so the same span is what would be sent and what is hidden here.
void MaskFrom(std::string& out, std::string_view text, size_t hostStart, size_t& copied) {
    size_t end = UrlEnd(text, hostStart);
    std::string_view rest = text.substr(hostStart, end - hostStart);
    size_t at = rest.find('@');
    if (at == std::string_view::npos) return;
    size_t colon = rest.substr(0, at).find(':');
    if (colon == std::string_view::npos) return;
    size_t passwordStart = hostStart + colon + 1;
    out.append(text.substr(copied, passwordStart - copied));
    if (at > colon + 1) out.append(kPasswordMask);
    copied = hostStart + at;
}

}  // namespace

std::string DisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                AppendEscape(out, c);
            else
                out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        size_t length = Utf8SequenceLength(text, i, codePoint);
        if (length == 0) {
            AppendEscape(out, c);
            ++i;
            continue;
        }
        if (codePoint <= 0x9F) {
            // A C1 control in UTF-8 form: terminals act on these as on their raw bytes.
            for (size_t k = 0; k < length; ++k)
                AppendEscape(out, static_cast<unsigned char>(text[i + k]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string MaskUrlPassword(std::string_view url) {
    std::string out;
    size_t copied = 0;
    size_t search = 0;
    bool anyScheme = false;
    while (true) {
        size_t sep = url.find("://", search);
        if (sep == std::string_view::npos) break;
        anyScheme = true;
        size_t hostStart = sep + 3;
        MaskFrom(out, url, hostStart, copied);
        search = std::max(hostStart, copied);
    }
    if (!anyScheme && UrlEnd(url, 0) == url.size()) MaskFrom(out, url, 0, copied);
    out.append(url.substr(copied));
    return out;
}

std::string ShownText(std::string_view text) { return DisplayText(MaskUrlPassword(text)); }

std::string LinuxLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace kvx

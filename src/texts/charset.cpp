#include "texts/charset.h"

#include <iconv.h>

#include <cerrno>

namespace kvx {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct CharsetName {
    int32_t code;
    const char* codePage;
};

constexpr CharsetName kCharsets[] = {
    {0, "CP1252"},    // ANSI
    {1, "UTF-8"},     // DEFAULT: the system's set, UTF-8 here
    {128, "CP932"},   // SHIFTJIS
    {129, "CP949"},   // HANGUL
    {134, "CP936"},   // GB2312
    {136, "CP950"},   // CHINESEBIG5
    {161, "CP1253"},  // GREEK
    {162, "CP1254"},  // TURKISH
    {163, "CP1258"},  // VIETNAMESE
    {177, "CP1255"},  // HEBREW
    {178, "CP1256"},  // ARABIC
    {186, "CP1257"},  // BALTIC
    {204, "CP1251"},  // RUSSIAN
    {222, "CP874"},   // THAI
    {238, "CP1250"},  // EASTEUROPE
    {255, "CP437"},   // OEM
};

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t ValidSequenceLength(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

const char* CodePageOfCharset(int32_t charsetCode) {
    for (const CharsetName& c : kCharsets)
        if (c.code == charsetCode) return c.codePage;
    return "UTF-8";
}

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t runStart = 0;  // valid bytes are copied in runs
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t n = ValidSequenceLength(bytes, i);
        if (n != 0) {
            i += n;
            continue;
        }
        out.append(bytes.substr(runStart, i - runStart));
        out += kReplacement;
        runStart = ++i;
    }
    out.append(bytes.substr(runStart));
    return out;
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t n = ValidSequenceLength(text, i);
        if (n == 0 || i + n > maxBytes) break;
        i += n;
    }
    return text.substr(0, i);
}

std::string ToUtf8FromCharset(std::string_view bytes, int32_t charsetCode) {
    const std::string_view codePage = CodePageOfCharset(charsetCode);
    if (codePage == "UTF-8") return ValidUtf8(bytes);

    iconv_t cd = iconv_open("UTF-8", codePage.data());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter only ASCII can be trusted.
        std::string out;
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80)
                out.push_back(c);
            else
                out += kReplacement;
        }
        return out;
    }
    std::string out;
    char buffer[1024];
    const auto drain = [&](char** in, size_t* inLeft) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd, in, inLeft, &o, &oLeft);
        const int err = r == static_cast<size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<size_t>(o - buffer));
        return err;
    };
    // A null input flushes what a code page with combining marks (CP1258) still holds back.
    const auto flush = [&] {
        while (drain(nullptr, nullptr) == E2BIG) {
        }
    };
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        const int err = drain(&in, &inLeft);
        if (err == 0 || err == E2BIG) continue;
        // EILSEQ: a byte without a character; EINVAL: an incomplete sequence at the end.
        flush();
        out += kReplacement;
        if (err == EINVAL) {
            inLeft = 0;
        } else {
            ++in;
            --inLeft;
        }
    }
    flush();
    iconv_close(cd);
    return ValidUtf8(out);
}

}  // namespace kvx

#pragma once
// Language-file texts come in the code page that their font character set names; the program
// works in UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace kvx {

// The iconv name of the code page of a Windows font character set code: 0 (ANSI) CP1252,
// 1 (DEFAULT) UTF-8, 204 CP1251, 238 CP1250, ... An unknown code reads as UTF-8.
const char* CodePageOfCharset(int32_t charsetCode);

// bytes converted to UTF-8 from the code page of charsetCode. Every byte (or incomplete
// sequence) that does not convert becomes U+FFFD, so the result is always valid UTF-8.
std::string ToUtf8FromCharset(std::string_view bytes, int32_t charsetCode);

// bytes with every invalid UTF-8 sequence replaced by U+FFFD, one per offending byte.
std::string ValidUtf8(std::string_view bytes);

// The longest prefix of valid UTF-8 text of at most maxBytes bytes (never cuts a character).
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

}  // namespace kvx

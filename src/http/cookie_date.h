#pragma once
// The dates of a Set-Cookie Expires attribute, read the lenient way servers write them (RFC 6265,
// 5.1.1): tokens between delimiters in any order, quotes and commas being delimiters too, a
// two-digit year 70-99 in the 1900s and 00-69 in the 2000s. A date that no calendar holds (day 32,
// 31 February, hour 25) is no date, so that the attribute is ignored rather than read as another
// day. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvx {

// Seconds since 1970 (UTC) of a cookie date; nothing when it does not parse.
std::optional<int64_t> CookieDateSeconds(std::string_view text);

}  // namespace kvx

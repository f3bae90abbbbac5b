#pragma once
// The public suffix list as Debian ships it (libpsl reading the publicsuffix package's data, or
// the copy built into libpsl): the names under which anyone may register a domain, such as com,
// co.uk or github.io. A cookie for one of them would reach every site below it. Any thread.

#include <string_view>

namespace kvx {

// True when domain (lower case, no leading dot) is a public suffix. Without any list every
// domain counts as one, so that domain cookies are refused rather than let through unchecked.
bool IsPublicSuffix(std::string_view domain);

}  // namespace kvx

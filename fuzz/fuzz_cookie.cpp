// Set-Cookie values and cookie files through the jar: parse, store, send back, save, load again.
// A value that reaches a request must never carry a line end; a date read is one of a calendar.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/cookie_date.h"
#include "http/cookie_jar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr int64_t kNow = 1700000000;
    if (std::optional<int64_t> when = kvx::CookieDateSeconds(text)) {
        // 1601-01-01 to 9999-12-31, the years a cookie date can name.
        if (*when < -11644473600 || *when > 253402300799) __builtin_trap();
    }
    kvx::Cookie cookie;
    std::string domain, path;
    int64_t maxAge;
    kvx::ParseSetCookie(text, cookie, domain, path, maxAge, kNow);

    kvx::CookieJar jar;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        jar.SetFromHeader(text.substr(start, end - start), "www.example.com", "/a/b.html",
                          size % 2 == 0, kNow);
        start = end + 1;
    }
    jar.LoadNetscape(text, kNow);
    const std::string header = jar.HeaderFor("www.example.com", "/a/x", true, kNow);
    if (header.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    kvx::CookieJar again;
    again.LoadNetscape(jar.SaveNetscape(kNow), kNow);
    if (again.HeaderFor("www.example.com", "/a/x", true, kNow) != header) __builtin_trap();
    return 0;
}

/*
 * Checks that ServerKeyOf gives the same key for a table of whole, odd and broken URLs as a
 * reference built here from ParseUrl. The reference joins the lower-case scheme and host with a
 * numeric port, and is empty where the parse yields no usable host, so both sides must also agree
 * on what to refuse.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/server_wait.h"
#include "http/url.h"
#include "platform/ascii.h"

namespace kvx {
namespace {

// The server key as the URL model's parse gives it, the reference for the shortcut that
// ServerKeyOf takes over plain URLs.
std::string ParsedKey(const std::string& fullUrl) {
    ParsedUrl url = ParseUrl(fullUrl, false);
    if (!url.valid || url.host.empty()) return {};
    std::string key;
    for (char c : url.scheme) key += LowerAscii(c);
    key += "://";
    for (char c : url.host) key += LowerAscii(c);
    // The port is cut to 16 bits before the zero test: 65616 becomes 80, and 65536 would become 0
    // and take the scheme's default.
    uint32_t port = static_cast<uint32_t>(url.port) & 0xFFFFu;
    if (port == 0) port = key.starts_with("https:") ? 443 : 80;
    return key + ":" + std::to_string(port);
}

TEST(ServerKeyTest, ShortcutAgreesWithTheParse) {
    const char* urls[] = {
        "http://h/a.jpg",        "HTTPS://Host.Example/x",   "http://h:8080/",
        "http://h:08080",        "http://h:0/",              "http://h:/",
        "http://h:99999999999/", "http://h:65616/",          "http://h:12ab/",
        "http://:80/",           "http://",                  "http://u@h/",
        "http://u:p@h:81/x",     "http://h/a@b",             "http://[::1]:8443/a.png",
        "http://h?x/y",          "http://h&x/y",             "http://h#f/x",
        "http://h\\x/y",         "ftp://h/",                 "no scheme",
        "http://h:8:9/",         "https://h/p?q=http://g/",  "http://h.example",
    };
    for (const char* url : urls) EXPECT_EQ(ServerKeyOf(url), ParsedKey(url)) << url;
}

}  // namespace
}  // namespace kvx

#pragma once
// Cookies that servers set, kept per domain and path with their expiry, Secure and HttpOnly
// attributes, sent back on matching requests, and loaded from and saved to a cookie file in the
// Netscape format that curl and wget read and write. Cookie values are secrets: nothing here
// logs or traces them, and the file is written with mode 0600.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvx {

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // lower case, without a leading dot
    std::string path;    // begins with '/'
    bool hostOnly = true;  // only the domain itself, not its sub-domains
    bool secure = false;
    bool httpOnly = false;
    int64_t expires = 0;  // seconds since 1970 (UTC); 0 for a cookie of this session
};

// One jar; not synchronised (the process-wide one below has its own mutex).
class CookieJar {
public:
    // Limits that keep a hostile server from filling memory. A cookie's name and value together
    // are kept whole up to kMaxCookieBytes and refused whole beyond, from a server or a file.
    static constexpr size_t kMaxCookieBytes = 4096;
    static constexpr size_t kMaxCookies = 3000;
    static constexpr size_t kMaxPerDomain = 60;

    // A Set-Cookie value received from host for path over a secure (https) or plain channel.
    // False when the cookie is refused (malformed, another domain's, Secure over plain HTTP).
    // An expiry in the past removes the cookie it names.
    bool SetFromHeader(std::string_view setCookie, std::string_view host, std::string_view path,
                       bool secureChannel, int64_t now);

    // The Cookie field's value for a request ("a=1; b=2"), longer paths first; empty when none.
    std::string HeaderFor(std::string_view host, std::string_view path, bool secureChannel,
                          int64_t now) const;

    // Adds the cookies of a Netscape cookie file's text; lines it cannot read are skipped.
    // Expired cookies are dropped. The number of cookies taken.
    size_t LoadNetscape(std::string_view text, int64_t now);
    // The jar in that format, expired cookies left out.
    std::string SaveNetscape(int64_t now) const;

    const std::vector<Cookie>& Cookies() const { return cookies_; }
    void Clear() { cookies_.clear(); }

private:
    void Store(Cookie cookie, int64_t now);
    std::vector<Cookie> cookies_;
};

// Parses one Set-Cookie value into cookie (domain and path as the server wrote them, empty when
// not given; maxAge -1 when not given). False when it has no name=value pair. For the fuzzer.
bool ParseSetCookie(std::string_view text, Cookie& cookie, std::string& domainAttribute,
                    std::string& pathAttribute, int64_t& maxAge, int64_t now);

// The process-wide jar. Any thread.
void KeepReplyCookies(const std::vector<std::string>& setCookies, const std::string& fullUrl);
// The Cookie value for a request to fullUrl; empty when none or when cookies are not kept.
std::string JarCookiesFor(const std::string& fullUrl);
// request (ending with its empty line) with cookies added: to its Cookie field when it has one,
// else as a new field before the empty line.
void AddCookiesToRequest(std::string& request, const std::string& cookies);
// Loads path into the jar (a missing file is no error); false when it cannot be read.
bool LoadCookieJar(const std::string& path);
// Writes the jar to path through a temporary file with mode 0600 and a rename.
bool SaveCookieJar(const std::string& path);
void ClearCookieJar();

// The retrieval's start and end: with KeepCookies, the jar file (CookieJarFile) is read at the
// start and written at the end.
void BeginCookieJar();
void EndCookieJar();

}  // namespace kvx

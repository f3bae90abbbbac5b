/*
 * Keeps the cookies that replies set and picks out those that a later request must carry. A
 * reply's cookies are split into their parts, checked against the host that sent them and stored;
 * a request gets the live ones whose domain, path and channel match, spliced into its text. One
 * jar serves the whole process: the free functions at the end take the lock and read the clock,
 * while the CookieJar methods do neither and are given the time. The jar is also read from and
 * written to a tab-separated text file, whose entries pass through the same Store step as those
 * from replies.
 */
#include "http/cookie_jar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "http/cookie_date.h"
#include "http/public_suffix.h"
#include "http/url.h"
#include "platform/ascii.h"
#include "platform/file_io.h"
#include "platform/settings_store.h"

namespace kvx {
namespace {

// Longer lifetimes are cut to this (about 11 years); a file's expiry times to the year 9999.
constexpr int64_t kMaxLifetimeSeconds = int64_t{400} * 24 * 3600 * 10;
constexpr int64_t kLatestFileExpiry = 253402300799;
// A cookie file larger than this is not read: no jar of real use comes near it.
constexpr size_t kMaxJarFileBytes = 8 * 1024 * 1024;

// CR and LF are not blanks here: they stay in the text, so that CleanText refuses the cookie.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Domains are compared byte for byte, so hosts and domains pass through here before they are
// stored or matched.
std::string Lower(std::string_view text) {
    std::string out;
    for (char c : text) out += LowerAscii(c);
    return out;
}

// Control characters (CR and LF above all: they would start a new request field), DEL, and the
// tab that separates the cookie file's columns never enter a name or value.
bool CleanText(std::string_view text) {
    for (char c : text) {
        // Where char is signed, a byte of 0x80 or more would be negative and fall below 0x20; the
        // cast lets UTF-8 text through.
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == ';') return false;
    }
    return true;
}

// Attribute values longer than this are ignored, the cookie kept: no real Path, Domain or date
// comes near it.
constexpr size_t kMaxAttributeValueBytes = 1024;

// Name and value together, as browsers and curl measure a cookie: one of up to kMaxCookieBytes
// is kept whole, a larger one refused whole.
bool FitsCookieLimit(std::string_view name, std::string_view value) {
    return name.size() + value.size() <= CookieJar::kMaxCookieBytes;
}

// An address names one host only: no domain lies above it (127.0.0.1 is no sub-domain of 0.0.1).
// An IPv6 literal has colons; a host whose last label is a number is read as IPv4 by resolvers.
bool IsIpAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true;
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    // Without this an empty label would pass the digit test below, which finds no non-digit in it,
    // and count as an address.
    if (last.empty()) return false;
    if (StartsWithNoCase(last, "0x")) return true;
    return last.find_first_not_of("0123456789") == std::string_view::npos;
}

// A decimal number held at cap (no overflow, whatever its length).
std::optional<int64_t> Integer(std::string_view text, int64_t cap) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // value never exceeds cap before the multiplication, so with the caps used here value * 10
        // fits in 64 bits; once at cap it stays there however many digits follow.
        value = std::min<int64_t>(value * 10 + (c - '0'), cap);
    }
    return negative ? -value : value;
}

bool DomainMatches(std::string_view host, const Cookie& c) {
    if (host == c.domain) return true;
    if (c.hostOnly || host.size() <= c.domain.size() || IsIpAddress(host)) return false;
    return host.ends_with(c.domain) && host[host.size() - c.domain.size() - 1] == '.';
}

// cookiePath must not be empty; both ways into the jar give it a leading slash. "/docs" matches
// "/docs" and "/docs/a" but not "/docsold". In the last line requestPath is longer than
// cookiePath, so the index is valid.
bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.starts_with(cookiePath)) return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The path of a request without its query; "/" when it has none.
std::string_view RequestPath(std::string_view path) {
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() || path.front() != '/' ? std::string_view("/") : path;
}

// An expiry of 0 marks a cookie without an end date, which never expires here. That is why a
// cookie to be removed gets time 1 and not 0.
bool Expired(const Cookie& c, int64_t now) { return c.expires != 0 && c.expires <= now; }

std::mutex g_mutex;  // guards g_jar
CookieJar g_jar;

struct UrlParts {
    std::string host, path;
    bool secure = false;
};

// Returns false, with parts untouched, for a URL that is invalid or has no host. The path may
// still carry its query; RequestPath cuts it later.
bool SplitUrl(const std::string& fullUrl, UrlParts& parts) {
    ParsedUrl url = ParseUrl(fullUrl, false);
    if (!url.valid || url.host.empty()) return false;
    parts.host = Lower(url.host);
    parts.path = url.path;
    parts.secure = EqualsNoCase(url.scheme, "https");
    return true;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// Every refusal comes before the first output is written, so on false the caller's variables are
// unchanged. Domain and path are handed back apart from the cookie, because judging them takes the
// request's host and path.
bool ParseSetCookie(std::string_view text, Cookie& cookie, std::string& domainAttribute,
                    std::string& pathAttribute, int64_t& maxAge, int64_t now) {
    size_t semicolon = text.find(';');
    std::string_view pair = text.substr(0, semicolon);
    // Only the first equals sign separates: "a=b=c" is the name a with the value "b=c". An empty
    // value is allowed, an empty name is not.
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view name = Trim(pair.substr(0, eq));
    std::string_view value = Trim(pair.substr(eq + 1));
    if (name.empty() || !CleanText(name) || !CleanText(value)) return false;
    if (!FitsCookieLimit(name, value)) return false;
    cookie = Cookie{};
    cookie.name = std::string(name);
    cookie.value = std::string(value);
    domainAttribute.clear();
    pathAttribute.clear();
    maxAge = -1;
    std::optional<int64_t> expires;
    bool maxAgeGiven = false;
    while (semicolon != std::string_view::npos) {
        // text and semicolon move on before the attribute is looked at, so the continue below
        // cannot repeat one. When an attribute is given twice, the last usable one counts.
        text.remove_prefix(semicolon + 1);
        semicolon = text.find(';');
        std::string_view attribute = text.substr(0, semicolon);
        size_t aeq = attribute.find('=');
        std::string key = Lower(Trim(attribute.substr(0, aeq)));
        std::string_view avalue =
            aeq == std::string_view::npos ? std::string_view() : Trim(attribute.substr(aeq + 1));
        if (avalue.size() > kMaxAttributeValueBytes) continue;
        if (key == "expires") {
            // A date that does not parse leaves the attribute out, not the cookie.
            if (std::optional<int64_t> when = CookieDateSeconds(avalue)) expires = when;
        } else if (key == "max-age") {
            if (std::optional<int64_t> seconds = Integer(avalue, kMaxLifetimeSeconds)) {
                maxAge = *seconds;
                // The flag is needed because maxAge alone cannot tell "not given" from a Max-Age
                // of -1, which must remove the cookie.
                maxAgeGiven = true;
            }
        } else if (key == "domain") {
            while (!avalue.empty() && avalue.front() == '.') avalue.remove_prefix(1);
            // ".example.com" and "example.com" mean the same. A Domain left empty clears any
            // earlier one and counts as not given.
            domainAttribute = Lower(avalue);
        } else if (key == "path") {
            if (!avalue.empty() && avalue.front() == '/' && CleanText(avalue))
                pathAttribute = std::string(avalue);
        } else if (key == "secure") {
            cookie.secure = true;
        } else if (key == "httponly") {
            cookie.httpOnly = true;
        }
    }
    // Max-Age wins over Expires; either in the past makes the cookie one to remove (time 1).
    if (maxAgeGiven) {
        // With now at 1000, Max-Age 60 expires at 1060, while 0 or less gives 1. The sum cannot
        // overflow, since Integer has held maxAge at the longest lifetime.
        cookie.expires = maxAge <= 0 ? 1 : now + maxAge;
    } else if (expires) {
        cookie.expires = *expires <= now ? 1 : std::min(*expires, now + kMaxLifetimeSeconds);
    }
    return true;
}

// True means the cookie was accepted, which includes one already expired: it is stored nowhere but
// removes its namesake from the jar.
bool CookieJar::SetFromHeader(std::string_view setCookie, std::string_view host,
                              std::string_view path, bool secureChannel, int64_t now) {
    Cookie cookie;
    std::string domain, cookiePath;
    int64_t maxAge;
    if (!ParseSetCookie(setCookie, cookie, domain, cookiePath, maxAge, now)) return false;
    const std::string lowerHost = Lower(host);
    if (lowerHost.empty()) return false;
    // Only a secure channel may set a Secure cookie, or plain HTTP could overwrite it.
    if (cookie.secure && !secureChannel) return false;
    // Without a Domain attribute the cookie goes back to this host alone. Naming the host itself
    // opens it to sub-domains too, unless the host is a public suffix.
    if (domain.empty() || domain == lowerHost) {
        cookie.domain = lowerHost;
        // A host that is itself a public suffix keeps its cookie to itself.
        cookie.hostOnly =
            domain.empty() || (!IsIpAddress(lowerHost) && IsPublicSuffix(lowerHost));
    } else {
        // A server sets cookies for itself and its parent domains only, never for a bare
        // top-level name or a public suffix such as co.uk.
        cookie.domain = domain;
        cookie.hostOnly = false;
        if (domain.find('.') == std::string::npos || !DomainMatches(lowerHost, cookie) ||
            IsPublicSuffix(domain)) {
            return false;
        }
    }
    // The default path is the request's directory: "/a/b?x=1" gives "/a", while "/a" and "/" both
    // give "/".
    if (cookiePath.empty()) {
        std::string_view dir = RequestPath(path);
        size_t slash = dir.rfind('/');
        cookiePath = slash == 0 || slash == std::string_view::npos ? "/"
                                                                   : std::string(dir.substr(0, slash));
    }
    cookie.path = cookiePath;
    Store(std::move(cookie), now);
    return true;
}

// Name, domain, path and hostOnly together identify a cookie. An older one of the same identity is
// erased and the new one appended, so cookies_ runs from the longest to the most recently stored,
// and the front is what eviction takes.
void CookieJar::Store(Cookie cookie, int64_t now) {
    std::erase_if(cookies_, [&](const Cookie& c) {
        return Expired(c, now) || (c.name == cookie.name && c.domain == cookie.domain &&
                                   c.path == cookie.path && c.hostOnly == cookie.hostOnly);
    });
    // Comes after the erasure on purpose: this is how a server deletes a cookie, by sending it
    // again with a time in the past.
    if (Expired(cookie, now)) return;
    size_t sameDomain = 0;
    for (const Cookie& c : cookies_) sameDomain += c.domain == cookie.domain;
    // The oldest go first when a domain or the jar is full.
    if (sameDomain >= kMaxPerDomain) {
        auto oldest = std::find_if(cookies_.begin(), cookies_.end(),
                                   [&](const Cookie& c) { return c.domain == cookie.domain; });
        cookies_.erase(oldest);
    }
    // Tested after the domain's own eviction, so a full jar that has just given up a cookie of
    // this domain does not lose a second one.
    if (cookies_.size() >= kMaxCookies) cookies_.erase(cookies_.begin());
    cookies_.push_back(std::move(cookie));
}

// Returns the value of a Cookie field, such as "a=1; b=2", or an empty string when nothing
// matches. Expired cookies are passed over but not removed. The pointers collected refer into
// cookies_, which must not change meanwhile; the callers' lock sees to that.
std::string CookieJar::HeaderFor(std::string_view host, std::string_view path, bool secureChannel,
                                 int64_t now) const {
    const std::string lowerHost = Lower(host);
    const std::string_view requestPath = RequestPath(path);
    std::vector<const Cookie*> matching;
    for (const Cookie& c : cookies_) {
        if (Expired(c, now) || (c.secure && !secureChannel)) continue;
        if (!DomainMatches(lowerHost, c) || !PathMatches(requestPath, c.path)) continue;
        matching.push_back(&c);
    }
    // Longer paths go first, so a cookie for "/docs" precedes one of the same name for "/". The
    // stable sort keeps equal lengths in the order they were stored.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        return a->path.size() > b->path.size();
    });
    std::string header;
    for (const Cookie* c : matching) {
        if (!header.empty()) header += "; ";
        header += c->name + "=" + c->value;
    }
    return header;
}

// Adds to what the jar holds, replacing cookies of the same identity, and returns how many lines
// were taken. A line that does not hold up is skipped without ending the load.
size_t CookieJar::LoadNetscape(std::string_view text, int64_t now) {
    size_t taken = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Cookie c;
        static constexpr std::string_view kHttpOnly = "#HttpOnly_";
        // Must be looked for before the comment test below, since this prefix also begins with "#"
        // and its lines would otherwise be lost.
        if (line.starts_with(kHttpOnly)) {
            c.httpOnly = true;
            line.remove_prefix(kHttpOnly.size());
        }
        if (line.empty() || line.front() == '#') continue;
        // The columns are domain, sub-domain flag, path, secure flag, expiry, name and value.
        std::string_view fields[7];
        size_t n = 0;
        while (n < 7) {
            size_t tab = line.find('\t');
            fields[n++] = line.substr(0, tab);
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
            // A further tab stays in the value, where CleanText then refuses the line, rather than
            // the value being cut short unnoticed.
            if (n == 6) {
                fields[n++] = line;  // the value is the rest
                break;
            }
        }
        // Six columns are enough: the value is then empty.
        if (n < 6) continue;
        std::string_view domain = fields[0];
        while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
        std::optional<int64_t> expires = Integer(fields[4], kLatestFileExpiry);
        if (domain.empty() || !CleanText(domain) || fields[2].empty() ||
            fields[2].front() != '/' || !CleanText(fields[2]) || !expires || *expires < 0 ||
            fields[5].empty() || !CleanText(fields[5]) || !CleanText(fields[6]) ||
            !FitsCookieLimit(fields[5], fields[6])) {
            continue;
        }
        c.domain = Lower(domain);
        // Anything but an exact TRUE gives the narrower reading, this host only.
        c.hostOnly = fields[1] != "TRUE";
        if (!c.hostOnly && !IsIpAddress(c.domain) && IsPublicSuffix(c.domain)) continue;
        c.path = std::string(fields[2]);
        c.secure = fields[3] == "TRUE";
        c.expires = *expires;
        c.name = std::string(fields[5]);
        c.value = std::string(fields[6]);
        // Store would drop an expired cookie as well, but would first erase a live one of the same
        // identity, and the line would be counted as taken.
        if (Expired(c, now)) continue;
        Store(std::move(c), now);
        ++taken;
    }
    return taken;
}

// Writes a form that LoadNetscape reads back, in jar order, so that a reload keeps the order of
// eviction. Cookies without an end date are written too, with expiry 0, and so outlive the
// process.
std::string CookieJar::SaveNetscape(int64_t now) const {
    std::string out =
        "# Netscape HTTP Cookie File\n"
        "# Written by Korvexambler. Holds session secrets: keep it private.\n\n";
    for (const Cookie& c : cookies_) {
        if (Expired(c, now)) continue;
        if (c.httpOnly) out += "#HttpOnly_";
        // The leading dot goes with the TRUE flag of a domain cookie; loading strips it again.
        out += c.hostOnly ? c.domain : "." + c.domain;
        out += c.hostOnly ? "\tFALSE\t" : "\tTRUE\t";
        out += c.path;
        out += c.secure ? "\tTRUE\t" : "\tFALSE\t";
        out += std::to_string(c.expires) + "\t" + c.name + "\t" + c.value + "\n";
    }
    return out;
}

void KeepReplyCookies(const std::vector<std::string>& setCookies, const std::string& fullUrl) {
    if (setCookies.empty() || !CurrentPreferences.KeepCookies) return;
    UrlParts parts;
    if (!SplitUrl(fullUrl, parts)) return;
    const int64_t now = Now();
    std::lock_guard guard(g_mutex);
    for (const std::string& value : setCookies) {
        // The result is not looked at, so one refused cookie does not hold back the others. They
        // are stored in the order given, and a later one replaces an earlier namesake.
        g_jar.SetFromHeader(value, parts.host, parts.path, parts.secure, now);
    }
}

// Gives an empty string when cookies are off, the URL cannot be split or nothing matches;
// AddCookiesToRequest then leaves the request alone.
std::string JarCookiesFor(const std::string& fullUrl) {
    if (!CurrentPreferences.KeepCookies) return {};
    UrlParts parts;
    if (!SplitUrl(fullUrl, parts)) return {};
    std::lock_guard guard(g_mutex);
    return g_jar.HeaderFor(parts.host, parts.path, parts.secure, Now());
}

void AddCookiesToRequest(std::string& request, const std::string& cookies) {
    // The blank line must be the end of the text, as the insertion points below are counted from
    // it.
    if (cookies.empty() || !request.ends_with("\r\n\r\n")) return;
    const size_t header = request.find("\r\nCookie: ");
    if (header != std::string::npos) {
        // The 2 steps over the line break that starts the match. A line end is always found,
        // because the request ends with one. "Cookie: a=1" becomes "Cookie: a=1; b=2".
        const size_t lineEnd = request.find("\r\n", header + 2);
        request.insert(lineEnd, "; " + cookies);
    } else {
        // Two characters before the end lies between the last field's line end and the blank line,
        // so the new field becomes the last one.
        request.insert(request.size() - 2, "Cookie: " + cookies + "\r\n");
    }
}

bool LoadCookieJar(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that does not exist is success with nothing to load, as on a first run; any other
    // failure to open is reported.
    if (fd < 0) return errno == ENOENT;
    std::string text;
    char block[65536];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        text.append(block, static_cast<size_t>(got));
        if (text.size() > kMaxJarFileBytes) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    // A read that failed or grew too large leaves the jar as it was: nothing is parsed until the
    // whole text is in. The lock is taken only now, so slow storage does not hold up transfers.
    if (!ok) return false;
    std::lock_guard guard(g_mutex);
    g_jar.LoadNetscape(text, Now());
    return true;
}

// Writes a temporary file beside the target and renames it over the old one, so that a reader
// finds either the old jar or the new one whole. On any failure the old file stays as it was and
// the temporary one is removed.
bool SaveCookieJar(const std::string& path) {
    std::string text;
    {
        // The lock covers only the making of the text, not the disk work.
        std::lock_guard guard(g_mutex);
        text = g_jar.SaveNetscape(Now());
    }
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) return false;
    // The data is forced to disk before the rename; otherwise a crash could leave the new name on
    // an incomplete file.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed; its own failure also
    // counts.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

// Empties the jar in memory only. The file keeps its cookies until the next save overwrites it.
void ClearCookieJar() {
    std::lock_guard guard(g_mutex);
    g_jar.Clear();
}

// Without a file name the jar still works, but only in memory. A failed load is not reported from
// here.
void BeginCookieJar() {
    if (CurrentPreferences.KeepCookies && !CurrentPreferences.CookieJarFile.empty())
        LoadCookieJar(CurrentPreferences.CookieJarFile);
}

void EndCookieJar() {
    if (CurrentPreferences.KeepCookies && !CurrentPreferences.CookieJarFile.empty())
        SaveCookieJar(CurrentPreferences.CookieJarFile);
}

}  // namespace kvx

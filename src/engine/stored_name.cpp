/*
 * Works out the path whose last segment becomes a stored picture's file name. StoredPicturePath
 * reads the preferences and tries the two rewrites in turn. Both rest on the same test of whether
 * the URL's own name says anything, and they hand back the path unchanged when they do not apply.
 */
#include "engine/stored_name.h"

#include "platform/ascii.h"
#include "platform/settings_store.h"

namespace kvx {
namespace {

// Longer names would fail to be created on most file systems; the tail keeps the extension.
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kKeptTail = 16;

// Where the last segment begins: after the last '/' before the query.
size_t NameStart(std::string_view path) {
    size_t query = path.find('?');
    size_t slash = path.rfind('/', query == std::string_view::npos ? query : query - 1);
    // With '?' at index 0, query - 1 wraps round to npos and the search would run into the query:
    // in "?dir=/a" the name would start at "a" instead of at 0.
    if (query == 0) slash = std::string_view::npos;
    return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

bool IsScriptOrEmptyName(std::string_view path) {
    std::string_view name = path.substr(NameStart(path));
    size_t query = name.find('?');
    if (query != std::string_view::npos) return true;
    if (name.empty()) return true;
    size_t dot = name.rfind('.');
    // A name without a dot, such as "/photo", counts as a real one and is kept.
    if (dot == std::string_view::npos) return false;
    std::string_view ext = name.substr(dot + 1);
    for (std::string_view script : {"php", "asp", "aspx", "jsp", "cgi", "pl", "py", "cfm"}) {
        if (EqualsNoCase(ext, script)) return true;
    }
    return false;
}

std::string PathForStoredName(const std::string& path, const std::string& dispositionName) {
    if (dispositionName.find_first_not_of(". \t") == std::string::npos) return path;
    if (!IsScriptOrEmptyName(path)) return path;
    std::string name = dispositionName;
    if (name.size() > kMaxNameBytes) {
        // 184 bytes from the front and the last 16 make 200, counted before escaping lengthens the
        // text.
        name = name.substr(0, kMaxNameBytes - kKeptTail) + name.substr(name.size() - kKeptTail);
    }
    std::string out = path.substr(0, NameStart(path));
    if (out.empty()) out = "/";
    for (char c : name) {
        // The storage decodes %XX and '+' and then sanitises: escape what it would decode.
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '+':
                out += "%2B";
                break;
            case '/':
                out += "%2F";
                break;
            case '?':
                out += "%3F";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string PathWithoutQuery(const std::string& path) {
    const size_t query = path.find('?');
    if (query == std::string::npos) return path;
    std::string head = path.substr(0, query);
    // head holds no '?', so here the test is true just for an empty name or a script's.
    return IsScriptOrEmptyName(head) ? path : head;
}

std::string StoredPicturePath(const std::string& path, const std::string& dispositionName) {
    if (CurrentPreferences.UseContentDispositionName) {
        // This goes first and sees the whole path: "/photo.jpg?w=1600" gives way to the server's
        // name because of its query, while "/photo.jpg" would be kept.
        std::string named = PathForStoredName(path, dispositionName);
        if (named != path) return named;
    }
    return CurrentPreferences.ModernLinkScan ? PathWithoutQuery(path) : path;
}

}  // namespace kvx

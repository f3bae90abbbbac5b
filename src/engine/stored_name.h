#pragma once
// Which name a stored picture gets when the URL's own name says nothing: a server that sends a
// picture from a script (show.php?id=7) or from a folder URL names it in Content-Disposition.
// Any thread; StoredPicturePath reads the preferences.

#include <string>
#include <string_view>

namespace kvx {

// True when the name after the URL path's last '/' (before any query) is empty, carries a query,
// or is a server script's (php, asp, aspx, jsp, cgi, pl, py, cfm).
bool IsScriptOrEmptyName(std::string_view path);

// path with its last segment replaced by dispositionName, escaped so that the storage's own
// decoding and sanitising give that name back safely (a '/' in it never makes a folder). path
// unchanged when the URL's name is a real one, or dispositionName is empty or only dots.
std::string PathForStoredName(const std::string& path, const std::string& dispositionName);

// path without its query (photo.jpg?w=1600 is stored as photo.jpg; two such URLs get numbered
// names), unless the name before the query is empty or a script's: there the query is all that
// tells the pictures apart, and it stays in the name.
std::string PathWithoutQuery(const std::string& path);

// The path whose last segment names a stored picture, by the preferences: the Content-Disposition
// name (UseContentDispositionName), else without the query (ModernLinkScan), else path itself.
std::string StoredPicturePath(const std::string& path, const std::string& dispositionName);

}  // namespace kvx

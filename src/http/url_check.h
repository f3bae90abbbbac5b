#pragma once
// URLs from the command line and from URL files are checked before anything is queued or
// looked up, so that a mistyped word never becomes a name look-up and a bad port never a
// connection attempt.

#include <optional>
#include <string>

namespace kvx {

// Why url cannot be retrieved, or nothing when it can: a scheme the program speaks, a non-empty
// host of host characters (letters, digits, '-', '.', '_', or an IPv6 literal in brackets) and,
// when a port is named, one from 1 to 65535.
std::optional<std::string> UrlProblem(const std::string& url);

}  // namespace kvx

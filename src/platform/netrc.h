#pragma once
// Logins for hosts from a netrc file (~/.netrc, or the file of --netrc-file), for a run whose
// options name none. The file holds passwords, so one that others may read or change, or that
// belongs to someone else, is not used.

#include <optional>
#include <string>

namespace kvx {

struct NetrcLogin {
    std::string login;
    std::string password;
};

// The "machine" entry for host (letter case ignored), else the "default" entry. Nothing when
// the file is missing, refused or names neither; warning then says why when it matters (a
// refused file, a named file that cannot be read).
std::optional<NetrcLogin> NetrcLoginFor(const std::string& path, const std::string& host,
                                        bool named, std::string* warning);

// The parser alone, for tests and the fuzz target.
std::optional<NetrcLogin> ParseNetrc(const std::string& text, const std::string& host);

// $HOME/.netrc; empty without HOME.
std::string DefaultNetrcPath();

}  // namespace kvx

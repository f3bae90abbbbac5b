#pragma once
// Where this user's configuration and the program's shipped files live.

#include <string>

namespace kvx::paths {

// $XDG_CONFIG_HOME/korvexambler, or ~/.config/korvexambler when unset or not absolute.
std::string ConfigDir();

// Creates ConfigDir() (mode 0700) when missing; false when it cannot be had.
bool EnsureConfigDir();

// Full path of the running program (/proc/self/exe); empty when unknown.
std::string ProgramPath();

// Opens path with the desktop's default handler (xdg-open), the path passed as an argument and
// never through a shell. False when no handler could be started.
bool OpenWithDesktop(const std::string& path);

}  // namespace kvx::paths

#pragma once

#include <functional>
#include <string>

namespace kvx {

// Opens the help file with the desktop's handler (the browser, for an HTML manual) when the
// file exists. A topic names a section of the manual: the file is then opened as a file: URL
// with the topic as its fragment ("file:///.../index.html#masks"); command is not used.
// Returns 1 when shown, 0 otherwise; once no handler can be found, every later call returns 0
// without trying.
int ShowHelp(void* owner, const std::string& file, int command, const std::string& topic);

// The file: URL of an absolute path, every byte outside the unreserved set and '/' escaped.
std::string FileUrl(const std::string& path);

// Replaces the desktop opener (tests; nullptr restores it) and forgets an earlier failure.
void SetHelpOpenerForTesting(std::function<bool(const std::string&)> opener);

}  // namespace kvx

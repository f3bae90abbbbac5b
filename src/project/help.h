#pragma once

#include <functional>
#include <string>

namespace kvx {

// Opens the help file with the desktop's handler when the file exists. Returns 1 when shown,
// 0 otherwise; once no handler can be found, every later call returns 0 without trying.
// The desktop handler has no notion of topics, so command and data are not passed on.
int ShowHelp(void* owner, const std::string& file, int command, const std::string& data);

// Replaces the desktop opener (tests; nullptr restores it) and forgets an earlier failure.
void SetHelpOpenerForTesting(std::function<bool(const std::string&)> opener);

}  // namespace kvx

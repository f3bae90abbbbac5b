#pragma once

#include <string>

namespace kvx {

// Opens the help file with the desktop's handler when the file exists. Returns 1 when shown,
// 0 otherwise; once no handler can be found, every later call returns 0 without trying.
int ShowHelp(void* owner, const std::string& file, int command, const std::string& data);

}  // namespace kvx

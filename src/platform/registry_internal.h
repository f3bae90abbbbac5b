#pragma once
// Pieces the hive file format and the hive store share.

#include <string>
#include <vector>

namespace kvx::registry::detail {

// Key path components; empty components (doubled or edge backslashes) do not count.
std::vector<std::string> SplitPath(const std::string& path);

}  // namespace kvx::registry::detail

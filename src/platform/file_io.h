#pragma once
// Small POSIX file helpers shared by everything that writes whole texts to a descriptor.

#include <cstddef>
#include <string>
#include <string_view>

namespace kvx {

// Writes all bytes, going on after partial writes and interrupted calls. False on an error or
// when the file takes no more (disk full, size limit).
bool WriteAll(int fd, std::string_view bytes);

// True when path lies inside folder once ".." and symbolic links are resolved.
bool IsInsideFolder(const std::string& path, const std::string& folder);

}  // namespace kvx

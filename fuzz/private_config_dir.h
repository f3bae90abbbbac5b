#pragma once
// For fuzz targets whose code reaches the settings store or the password key: both go to a
// private temporary folder, so no run touches the developer's own and nothing stays behind.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kvx::fuzz {

inline std::string& PrivateConfigDirPath() {
    static std::string path;
    return path;
}

// Makes the folder on the first call (name tells the target's folders apart in /tmp), points
// XDG_CONFIG_HOME at it and removes it when the process ends.
inline const std::string& PrivateConfigDir(const char* name) {
    std::string& path = PrivateConfigDirPath();
    if (!path.empty()) return path;
    std::string pattern = std::string("/tmp/kvx-fuzz-") + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(PrivateConfigDirPath()); });
    return path;
}

}  // namespace kvx::fuzz

/*
 * Scoped changes to the file system and environment, each undone by its destructor, and two
 * helpers that read and write files byte for byte. ScopedConfigHome builds on TempDir: its
 * destructor body resets the variable before the directory member is removed, so the variable does
 * not point at a deleted folder.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvx::test {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kvx-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

ScopedConfigHome::ScopedConfigHome() {
    // Unset and empty are kept apart, and the value is copied because setenv may invalidate the
    // pointer.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
}

ScopedConfigHome::~ScopedConfigHome() {
    if (hadPrevious_) {
        setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

std::string ScopedConfigHome::ProgramDir() const { return dir_.path() + "/korvexambler"; }

ScopedReadOnlyStore::ScopedReadOnlyStore(std::string folder) : folder_(std::move(folder)) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // The lock's name must be free for the folder, and both steps need write permission, so the
    // mode changes last.
    fs::remove(folder_ + "/user.reg.lock", ignored);
    fs::create_directory(folder_ + "/user.reg.lock", ignored);
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec, ignored);
}

ScopedReadOnlyStore::~ScopedReadOnlyStore() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Write permission comes back first; without it an ordinary user could not remove the lock
    // folder.
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove(folder_ + "/user.reg.lock", ignored);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace kvx::test

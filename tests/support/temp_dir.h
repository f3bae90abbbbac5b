#pragma once
// A sandboxed temporary directory, removed with everything in it at the end of its scope.

#include <string>

namespace kvx::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

// Points XDG_CONFIG_HOME at a fresh temporary directory for its lifetime, so the settings
// store, the key file and the hives start empty and never touch the developer's home.
class ScopedConfigHome {
public:
    ScopedConfigHome();
    ~ScopedConfigHome();

    const std::string& path() const { return dir_.path(); }
    // Where the program keeps its files inside it: path() + "/korvexambler".
    std::string ProgramDir() const;

private:
    TempDir dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace kvx::test

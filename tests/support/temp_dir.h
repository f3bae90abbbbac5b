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

// Makes the settings folder folder read-only for its lifetime: its mode loses the write bits and
// the hive's lock file becomes a folder, so that no writer's lock can be had even by root (who
// ignores modes). Undone at the end of the scope.
class ScopedReadOnlyStore {
public:
    explicit ScopedReadOnlyStore(std::string folder);
    ~ScopedReadOnlyStore();
    ScopedReadOnlyStore(const ScopedReadOnlyStore&) = delete;
    ScopedReadOnlyStore& operator=(const ScopedReadOnlyStore&) = delete;

private:
    std::string folder_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace kvx::test

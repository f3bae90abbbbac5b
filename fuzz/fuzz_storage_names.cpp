// The storage name builder on arbitrary hosts and paths: whatever it creates lies under the
// target folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/storage.h"
#include "model/project.h"

namespace fs = std::filesystem;

// Host and path come from the input, split at the first newline, and the size selects the options:
// size 6 restores directories and passes no extension. The root folder is made once per process,
// while the target inside it is emptied for each input so that old files cannot affect the result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = [] {
        char name[] = "/tmp/kvx-fuzz-store-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    const std::string target = root + "/target";
    std::error_code ignored;
    fs::remove_all(target, ignored);
    fs::create_directory(target, ignored);

    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    std::string host = input.substr(0, split);
    std::string path = split == std::string::npos ? "/x" : input.substr(split + 1);
    kvx::CurrentProject.TargetFolder = target;
    kvx::CurrentProject.SiteUrl = "http://site/p@.html";
    kvx::CurrentProject.RestoreDirectories = size % 2 == 0;
    std::string resumeFile;
    int fd = kvx::OpenTargetFile(host, path, size % 3 ? ".jpeg" : "", resumeFile, 0);
    if (fd >= 0) close(fd);

    const std::string base = fs::canonical(target).string() + "/";
    // The walk starts at the target's parent, so a file created beside the target is found too.
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        std::string p = fs::weakly_canonical(entry.path(), ignored).string();
        // The target itself lacks the final slash of base, which in turn keeps a sibling such as
        // "target2" from passing as a match.
        if (p == base.substr(0, base.size() - 1)) continue;
        if (p.rfind(base, 0) != 0) __builtin_trap();
    }
    return 0;
}

// LoadUrlsFromFile on arbitrary file contents.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "model/queue.h"
#include "engine/url_list.h"
#include "model/project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = [] {
        char name[] = "/tmp/kvx-fuzz-urls-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    kvx::QueueClear();
    int added = kvx::LoadUrlsFromFile(path);
    if (added != kvx::QueueCount()) __builtin_trap();
    kvx::QueueForEach([](const kvx::QueueItem& item) {
        if (item.url.size() < 7 || item.url.size() > kvx::kMaxQueueUrlBytes) __builtin_trap();
    });
    return 0;
}

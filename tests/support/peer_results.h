#pragma once
// What tests against real peers look at: random picture bytes, the lines of a server's log,
// the files a retrieval left in its target folder, and a retrieval run to its end.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatcher.h"
#include "engine/thread_slot.h"

namespace kvx::test {

inline std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}

// The lines of a log that contain every one of the parts; lines may end with LF or CR LF.
inline std::vector<std::string> LogLines(const std::string& log,
                                         const std::vector<std::string>& parts) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

inline time_t ModificationTime(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Every file below folder, as paths relative to it, sorted.
inline std::vector<std::string> FilesUnder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs one retrieval to its end, the way Start does once the checks have passed; a retrieval
// that does not end in time is aborted so that the test fails instead of hanging.
inline void RetrieveToEnd() {
    ASSERT_TRUE(StartRetrievalManager());
    if (!JoinRetrievalManager(std::chrono::seconds(60))) {
        StopRequested = true;
        StartWatchdog(0);
        ASSERT_TRUE(JoinRetrievalManager(std::chrono::seconds(20)));
        JoinWatchdog();
        FAIL() << "the retrieval did not end within 60 s";
    }
    JoinWatchdog();
}

}  // namespace kvx::test

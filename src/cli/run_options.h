#pragma once
// The run command's options: what they hold, their definitions on the command line, and how they
// become the project's settings and this run's preferences.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/project_options.h"

namespace CLI {
class App;
}

namespace kvx::cli {

struct RunOptions {
    CounterOptions counter;
    bool pictures = false;
    std::optional<std::string> target;
    std::optional<int32_t> threads;
    std::optional<int32_t> retries;
    std::optional<int32_t> timeout;
    std::optional<std::string> referer;
    std::optional<int32_t> preset;
    std::optional<std::string> cookie;
    bool flat = false;
    std::vector<std::string> queueFiles;
    std::vector<std::string> masks;
    bool onlyMatching = false;
    std::optional<std::string> user;
    std::optional<std::string> proxy;
    bool noProxy = false;
    std::optional<std::string> proxyUser;
    std::optional<std::string> caFile;
    std::optional<int32_t> speedLimit;
    bool closeBySelf = false;
    bool keepAlive = false;
    bool continueFiles = false;
    bool keepCookies = false;
    std::optional<std::string> cookieJar;
    bool noCheckDisconnect = false;
    std::vector<int32_t> holds;
    bool quiet = false;
    bool verbose = false;
    std::optional<std::string> traceFile;
    std::optional<std::string> netrcFile;
    std::optional<std::string> project;  // PROJECT.kvx
    std::optional<std::string> save;     // --save FILE
};

// The series options and the rest of `run`'s options, in their help groups.
void AddRunOptions(CLI::App& cmd, RunOptions& o);

// Applies the options to a new project and to this run's preferences. False (after a message)
// for an option that cannot be honoured.
bool ApplyOptions(const RunOptions& o, CliStreams& io);

// No project and no site URL, only queue files: the queue alone is retrieved.
bool QueueOnly(const RunOptions& o);

}  // namespace kvx::cli

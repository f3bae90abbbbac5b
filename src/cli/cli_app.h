#pragma once
// The headless front end. It uses only the core's public headers; streams are injected so tests
// capture what it prints.

#include <functional>
#include <iosfwd>

namespace CLI {
class App;
}

namespace kvx::cli {

// Exit statuses shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Further statuses of `run`; kExitFailure there means stopped or aborted by the user.
inline constexpr int kExitAborted = kExitFailure;
inline constexpr int kExitDisconnected = 3;
inline constexpr int kExitCredentials = 4;
inline constexpr int kExitNoFolder = 5;
inline constexpr int kExitSaveFailed = 6;
// The retrieval ended by itself, but some items failed for good (the retry limit, refused
// replies, files that could not be written).
inline constexpr int kExitItemsFailed = 8;

struct CliStreams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool inIsTerminal = false;
    bool outIsTerminal = false;
};

// What a command does once the command line has been parsed; its result is the exit status.
struct CliContext {
    CliStreams& io;
    std::function<int()> action;
};

int RunCli(int argc, const char* const* argv, CliStreams& io);

// One per command file.
void AddSettingsCommand(CLI::App& app, CliContext& ctx);
void AddStringsCommand(CLI::App& app, CliContext& ctx);
void AddCounterCommands(CLI::App& app, CliContext& ctx);  // test, urls
void AddCheckRequestCommand(CLI::App& app, CliContext& ctx);
void AddRunCommand(CLI::App& app, CliContext& ctx);
void AddShowCommand(CLI::App& app, CliContext& ctx);

// What a Ctrl-C does to a running `run` (its signal handler calls it too): the first stops
// handing out jobs, the next aborts the running transfers. Any thread.
void InterruptRun();

}  // namespace kvx::cli

#pragma once
// Runs the command line in-process with captured streams.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvx::test {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

CliResult RunCliWith(const std::vector<std::string>& args, const std::string& input = "");

// Runs the program binary as a child with args, the environment changed by env ("NAME=value",
// or "NAME" alone to remove it) and stdin from /dev/null; its output is collected from files.
// A child that runs longer than a minute is killed and reported with status -1.
// With stdoutPath, standard output goes there instead (its text is then not collected).
CliResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, const std::string& stdoutPath = {});

// Starts the program binary with args in the background, standard output to /dev/null and
// standard error to stderrPath (inherited when empty); the child's PID, or -1. For tests that
// kill a run in its middle; the caller ends and reaps the child.
pid_t SpawnProgram(const std::string& binary, const std::vector<std::string>& args,
                   const std::string& stderrPath = {});

// The lines of a command's output, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace kvx::test

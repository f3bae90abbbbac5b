#pragma once
// Runs the command line in-process with captured streams.

#include <string>
#include <vector>

namespace kvx::test {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

CliResult RunCliWith(const std::vector<std::string>& args, const std::string& input = "");

// The lines of a command's output, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace kvx::test

#include "cli/cli_test_util.h"

#include <sstream>

#include "cli/cli_app.h"

namespace kvx::test {

CliResult RunCliWith(const std::vector<std::string>& args, const std::string& input) {
    std::vector<const char*> argv{"korvexambler-cli"};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    std::istringstream in(input);
    std::ostringstream out, err;
    kvx::cli::CliStreams io{in, out, err, false, false};
    CliResult result;
    result.status = kvx::cli::RunCli(static_cast<int>(argv.size()), argv.data(), io);
    result.out = out.str();
    result.err = err.str();
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace kvx::test

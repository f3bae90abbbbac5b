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

}  // namespace kvx::test

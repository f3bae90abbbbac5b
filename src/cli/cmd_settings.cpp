#include "cli/cli_app.h"

#include <CLI/CLI.hpp>

namespace kvx::cli {

void AddSettingsCommand(CLI::App& /*app*/, CliContext& /*ctx*/) {}

}  // namespace kvx::cli

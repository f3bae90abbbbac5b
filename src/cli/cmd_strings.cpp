// strings: the built-in English texts written as a complete language file, the starting point of
// a translation.
#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/cli_app.h"
#include "texts/language_files.h"

namespace kvx::cli {

void AddStringsCommand(CLI::App& app, CliContext& ctx) {
    CLI::App* cmd =
        app.add_subcommand("strings", "Write the built-in English texts as a language file");
    cmd->footer(
        "A complete language file with the built-in English texts goes to standard output: the "
        "starting point of a translation.");
    auto name = std::make_shared<std::string>("English");
    cmd->add_option("--language-name", *name, "Value of LanguageName in the file")
        ->capture_default_str();
    cmd->callback([&ctx, name] {
        ctx.action = [&ctx, name] {
            ctx.io.out << BuiltinLanguageFile(*name);
            // Flushing first brings out a write error still hidden by buffering, such as a full
            // disk, before the stream's state decides the exit code.
            ctx.io.out.flush();
            return ctx.io.out ? kExitOk : kExitFailure;
        };
    });
}

}  // namespace kvx::cli

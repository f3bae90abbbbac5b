#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace kvx::cli {

int RunCli(int argc, const char* const* argv, CliStreams& io) {
    CLI::App app{"Korvexambler retrieves numbered picture series from web sites.",
                 "korvexambler-cli"};
    app.set_version_flag("--version", std::string("Korvexambler ") + KVX_VERSION + " build " +
                                          KVX_BUILD_DATE + ", revision " + KVX_REVISION);
    app.require_subcommand(0, 1);

    CliContext ctx{io, {}};
    AddSettingsCommand(app, ctx);
    AddStringsCommand(app, ctx);
    AddCounterCommands(app, ctx);
    AddCheckRequestCommand(app, ctx);
    AddRunCommand(app, ctx);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        io.out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        io.out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        io.out << app.version() << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        io.err << "korvexambler-cli: " << e.what() << "\n";
        return kExitUsage;
    }
    if (!ctx.action) {
        io.out << app.help();
        return kExitOk;
    }
    return ctx.action();
}

}  // namespace kvx::cli

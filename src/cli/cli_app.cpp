#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "engine/program_lifetime.h"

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
    AddShowCommand(app, ctx);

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
    // The command line never writes the preferences back: a run changes them for itself only,
    // and `settings` writes what it changes at once.
    if (!StartProgram()) {
        io.err << "korvexambler-cli: networking cannot start\n";
        return kExitFailure;
    }
    const int status = ctx.action();
    EndProgram(false);
    return status;
}

}  // namespace kvx::cli

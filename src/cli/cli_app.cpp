#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "cli/help_format.h"
#include "engine/program_lifetime.h"
#include "project/settings_store.h"

namespace kvx::cli {
namespace {

constexpr const char* kProgram = "korvexambler-cli";

// Output that could not be written is a failure a script must see: `urls ... > /dev/full`.
int CheckOutput(CliStreams& io, int status) {
    errno = 0;
    io.out.flush();
    if (io.out) return status;
    const int error = errno;
    io.err << kProgram << ": cannot write to standard output"
           << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
    return status == kExitOk ? kExitFailure : status;
}

}  // namespace

int RunCli(int argc, const char* const* argv, CliStreams& io) {
    CLI::App app{"Korvexambler retrieves numbered picture series from web sites.", kProgram};
    app.formatter(std::make_shared<HelpFormatter>(HelpWidth(io.outIsTerminal)));
    app.set_version_flag("-V,--version", std::string("Korvexambler ") + KVX_VERSION + " build " +
                                             KVX_BUILD_DATE + ", revision " + KVX_REVISION);
    app.require_subcommand(0, 1);

    CliContext ctx{io, {}};
    AddSettingsCommand(app, ctx);
    AddStringsCommand(app, ctx);
    AddCounterCommands(app, ctx);
    AddCheckRequestCommand(app, ctx);
    AddRunCommand(app, ctx);
    AddShowCommand(app, ctx);

    if (argc <= 1) {
        io.err << "Usage: " << kProgram << " SUBCOMMAND [OPTIONS]\n"
               << "Try '" << kProgram << " --help' for the subcommands and their options.\n";
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        io.out << app.help();
        return CheckOutput(io, kExitOk);
    } catch (const CLI::CallForAllHelp&) {
        io.out << app.help("", CLI::AppFormatMode::All);
        return CheckOutput(io, kExitOk);
    } catch (const CLI::CallForVersion&) {
        io.out << app.version() << "\n";
        return CheckOutput(io, kExitOk);
    } catch (const CLI::ParseError& e) {
        io.err << kProgram << ": " << e.what() << "\n";
        return kExitUsage;
    }
    if (!ctx.action) {
        io.out << app.help();
        return CheckOutput(io, kExitOk);
    }
    // The command line never writes the preferences back: a run changes them for itself only,
    // and `settings` writes what it changes at once.
    // Commands that only read leave the settings folder as it was.
    SettingsStore::SetReadsCreateKey(false);
    if (!StartProgram()) {
        io.err << kProgram << ": networking cannot start\n";
        return kExitFailure;
    }
    const int status = ctx.action();
    EndProgram(false);
    SettingsStore::SetReadsCreateKey(true);
    return CheckOutput(io, status);
}

}  // namespace kvx::cli

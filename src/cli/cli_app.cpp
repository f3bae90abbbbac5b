// The command line's entry: the commands on one CLI11 app (only the one named, when it is), the
// answers to --help, --version and parse errors, the program started and ended around the chosen
// command, and output that could not be written turned into a failure status.
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string_view>

#include "cli/help_format.h"
#include "engine/program_lifetime.h"
#include "platform/settings_store.h"
#include "texts/language_files.h"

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

// The program's sections of --help (and of its manual page): what it reads from the
// environment and the files it uses, with examples. The user manual's path is the one this
// program finds.
std::string ProgramFooter() {
    const std::string help = HelpFolder();
    return "Every subcommand has its own --help; --help-all prints them all.\n"
           "\n"
           "Environment:\n"
           "  http_proxy, https_proxy  The proxy for http:// and https:// addresses when none is "
           "given or stored (HTTP_PROXY is not read under CGI; HTTPS_PROXY too)\n"
           "  no_proxy  Hosts and domains reached without the proxy, separated by commas; * for "
           "all (NO_PROXY too)\n"
           "  SSL_CERT_FILE, SSL_CERT_DIR  The certificate authorities trusted for https:// in "
           "place of the system's (--ca-file adds to them)\n"
           "  KVX_PASSWORD, KVX_PROXY_PASSWORD  The passwords of --user and --proxy-user\n"
           "  LANG, LC_ALL, LC_MESSAGES  The language of the interface texts until one is "
           "chosen (settings: Language)\n"
           "  XDG_CONFIG_HOME  The folder of the settings (default ~/.config)\n"
           "Files:\n"
           "  $XDG_CONFIG_HOME/korvexambler/user.reg  The stored preferences, project defaults "
           "and trace path, shared with the desktop program (see the settings command)\n"
           "  ~/.netrc  Logins for hosts (--netrc-file names another), only when it is the "
           "user's own with mode 600\n"
           "  COOKIE FILE  The Netscape cookie file of --cookie-jar or the CookieJarFile "
           "setting, read at the start of a run and written at its end\n"
           "  TARGET/Error.log  Every failure of a run, one line each\n"
           "  " + help + "en/index.html  The user manual\n"
           "  " + help + "de/index.html  The user manual in German\n"
           "Examples:\n"
           "  $ korvexambler-cli run --pictures --url 'http://example.com/pic@.jpg' \\\n"
           "      --template @@@ --counter 1 --stop 121 -o pictures\n"
           "  $ korvexambler-cli run --url 'http://example.com/page@.html' --stop 21 \\\n"
           "      --mask '*.gif' -q || echo 'some pictures failed'\n"
           "  $ http_proxy=http://proxy.lan:3128 korvexambler-cli run -i urls.txt -o pics\n"
           "  $ korvexambler-cli run site.kvx\n"
           "  $ korvexambler-cli test --url 'http://example.com/pic@.jpg' --template @@@\n"
           "  $ korvexambler-cli settings set tracefile /tmp/kvx-trace.txt";
}

// The commands in the order of --help. A first argument that names one builds that one alone:
// the options of all of them cost more than an empty run's whole parse, and with at most one
// command per call its parse never looks past its own options (other names are only extra
// arguments to it). Anything else (--help-all, --version, an unknown word) builds them all.
struct Command {
    void (*add)(CLI::App&, CliContext&);
    std::string_view name;
    std::string_view otherName;  // a second command made by the same function

    bool Names(std::string_view word) const {
        return word == name || (!otherName.empty() && word == otherName);
    }
};

constexpr Command kCommands[] = {
    {AddSettingsCommand, "settings", {}},
    {AddStringsCommand, "strings", {}},
    {AddCounterCommands, "test", "urls"},
    {AddCheckRequestCommand, "check-request", {}},
    {AddRunCommand, "run", {}},
    {AddShowCommand, "show", {}},
};

}  // namespace

int RunCli(int argc, const char* const* argv, CliStreams& io) {
    CLI::App app{"Korvexambler retrieves numbered picture series from web sites.", kProgram};
    app.formatter(std::make_shared<HelpFormatter>(HelpWidth(io.outIsTerminal)));
    app.set_version_flag("-V,--version", std::string("Korvexambler ") + KVX_VERSION + " build " +
                                             KVX_BUILD_DATE + ", revision " + KVX_REVISION);
    app.require_subcommand(0, 1);
    app.set_help_all_flag("--help-all", "Print the help of every subcommand and exit");

    CliContext ctx{io, {}};
    const std::string_view first = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    const bool named = std::any_of(std::begin(kCommands), std::end(kCommands),
                                   [&](const Command& c) { return c.Names(first); });
    for (const Command& c : kCommands) {
        if (!named || c.Names(first)) c.add(app, ctx);
    }
    // Set after the subcommands, which would take it over as their own.
    app.footer(ProgramFooter());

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
    // The start and the end read the store at once each, not once per value.
    bool started = false;
    {
        SettingsStore::ReadBatch batch;
        started = StartProgram();
    }
    if (!started) {
        io.err << kProgram << ": networking cannot start\n";
        return kExitFailure;
    }
    const int status = ctx.action();
    {
        SettingsStore::ReadBatch batch;
        EndProgram(false);
    }
    SettingsStore::SetReadsCreateKey(true);
    return CheckOutput(io, status);
}

}  // namespace kvx::cli

// The `test` and `urls` commands: the Test report and the counter URL series of the settings
// given on the command line, read by the same rules as the main window's fields.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/cli_app.h"
#include "cli/project_options.h"
#include "engine/abort_reason.h"
#include "platform/dialogs.h"
#include "platform/sync.h"
#include "model/counter_urls.h"
#include "model/project.h"
#include "texts/ui_strings.h"

namespace kvx::cli {
namespace {

int RunTest(const CounterOptions& o, CliStreams& io) {
    StderrDialogs dialogs(io.err);
    CommitCounterOptions(o, true);
    TestReport report = BuildTestReport();
    io.out << TerminalLines(report.text);
    switch (report.icon) {
        case BoxIcon::Error:
            return 2;
        case BoxIcon::Warning:
            return 1;
        default:
            return kExitOk;
    }
}

int RunUrls(const CounterOptions& o, CliStreams& io) {
    StderrDialogs dialogs(io.err);
    CommitCounterOptions(o, true);
    ClearAbortReason();
    for (uint32_t i = 0; i < o.count; ++i) {
        std::string url, baseUrl;
        ItemKind kind;
        if (int endReason = 0; !TakeNextCounterUrl(url, baseUrl, kind, endReason)) {
            if (endReason != 0) SetAbortReason(endReason);
            // Where the series ends is no failure; the reason goes beside the output.
            if (int reason = AbortReason(); reason != kNoAbortReason) {
                io.err << "korvexambler-cli: " << TerminalLines(UiText(reason)) << "\n";
            }
            break;
        }
        io.out << url << "\n";
    }
    io.out.flush();
    return kExitOk;
}

}  // namespace

void AddCounterCommands(CLI::App& app, CliContext& ctx) {
    auto options = std::make_shared<CounterOptions>();

    CLI::App* test = app.add_subcommand("test", "Print the Test report of the counter settings");
    test->footer(
        "The Test report: the counter settings, their warnings and errors and the next 10 "
        "URLs. Exit status 0 without remarks, 1 with a warning, 2 with an error.");
    AddSeriesOptions(*test, *options);
    test->callback(
        [&ctx, options] { ctx.action = [&ctx, options] { return RunTest(*options, ctx.io); }; });

    CLI::App* urls = app.add_subcommand("urls", "Print the next URLs of the counter series");
    urls->footer(
        "The URLs come one a line and end early where the series ends (stop value reached, "
        "counter wider than the template).");
    AddSeriesOptions(*urls, *options);
    // Without a site URL the series is empty text over and over.
    urls->get_option("--url")->required();
    urls->add_option("--count", options->count, "How many URLs (default 10)");
    urls->callback(
        [&ctx, options] { ctx.action = [&ctx, options] { return RunUrls(*options, ctx.io); }; });
}

}  // namespace kvx::cli

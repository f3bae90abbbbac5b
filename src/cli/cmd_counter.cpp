// The `test` and `urls` commands: the Test report and the counter URL series of the settings
// given on the command line, read by the same rules as the main window's fields.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/cli_app.h"
#include "engine/abort_reason.h"
#include "platform/dialogs.h"
#include "platform/sync.h"
#include "project/counter_urls.h"
#include "project/project.h"
#include "texts/ui_strings.h"

namespace kvx::cli {
namespace {

constexpr uint32_t kDefaultUrlCount = 10;

struct CounterOptions {
    std::optional<std::string> url;
    std::optional<std::string> counter;
    std::optional<std::string> increment;
    std::optional<std::string> stop;
    std::optional<std::string> templateText;
    std::optional<std::string> substitute;
    bool hex = false;
    uint32_t count = kDefaultUrlCount;
};

// The report's and the boxes' line ends are CR LF; a terminal or a pipe wants LF.
std::string TerminalLines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Boxes that the counter rules show (the zero-increment warning) become lines on stderr and
// take the do-nothing answer, for as long as the command runs.
class StderrDialogs : public Dialogs {
public:
    explicit StderrDialogs(std::ostream& err) : err_(err) { InstallDialogs(this); }
    ~StderrDialogs() override { InstallDialogs(nullptr); }
    StderrDialogs(const StderrDialogs&) = delete;
    StderrDialogs& operator=(const StderrDialogs&) = delete;

    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override {
        err_ << "korvexambler-cli: " << TerminalLines(caption) << "\n"
             << TerminalLines(text) << "\n";
        return Dialogs::MessageBox(text, caption, icon, buttons);
    }

private:
    std::ostream& err_;
};

// Puts the options into the current project in the order and by the rules in which the main
// window takes its fields.
void CommitOptions(const CounterOptions& o) {
    {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        p = Project{};
        if (o.url) p.SiteUrl = *o.url;
        p.HexCounter = o.hex;
        if (o.counter) p.Counter = ReadCounterField(*o.counter, p.HexCounter, p.Counter);
        if (o.stop) ReadStopValueField(*o.stop, p.HexCounter, p.UseStopValue, p.StopValue);
    }
    if (o.increment) CommitIncrementField(*o.increment);
    GlobalLockGuard lock(GlobalLock());
    if (o.substitute) CurrentProject.SubstituteChar = o.substitute->front();
    if (o.templateText) CurrentProject.Template = *o.templateText;
}

int RunTest(const CounterOptions& o, CliStreams& io) {
    StderrDialogs dialogs(io.err);
    CommitOptions(o);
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
    CommitOptions(o);
    ClearAbortReason();
    for (uint32_t i = 0; i < o.count; ++i) {
        std::string url, baseUrl;
        ItemKind kind;
        if (!TakeNextCounterUrl(url, baseUrl, kind)) {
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

std::string OneCharacter(const std::string& value) {
    return value.size() == 1 && value[0] != '\0' ? std::string() : "must be exactly one character";
}

std::string TemplateFits(const std::string& value) {
    return value.size() <= kMaxTemplateLength
               ? std::string()
               : "holds at most " + std::to_string(kMaxTemplateLength) + " characters";
}

void AddSeriesOptions(CLI::App& cmd, CounterOptions& o) {
    cmd.add_option("--url", o.url,
                   "Site URL; each substitute character in it marks where the counter goes");
    cmd.add_option("--counter", o.counter, "Counter start value (default 0)");
    cmd.add_option("--increment", o.increment,
                   "Added to the counter after each URL; may be negative (default 1; 0 becomes "
                   "1 with a warning on stderr)");
    cmd.add_option("--stop", o.stop, "Stop value: the series ends before it (default none)");
    cmd.add_option("--template", o.templateText,
                   "Digit template such as @@-@@: each substitute character is one position")
        ->check(CLI::Validator(TemplateFits, "", "template length"));
    cmd.add_flag("--hex", o.hex, "Counter, increment and stop value are hexadecimal");
    cmd.add_option("--char", o.substitute, "Substitute character (default @)")
        ->check(CLI::Validator(OneCharacter, "", "one character"));
}

}  // namespace

void AddCounterCommands(CLI::App& app, CliContext& ctx) {
    auto options = std::make_shared<CounterOptions>();

    CLI::App* test = app.add_subcommand(
        "test",
        "Print the Test report of the counter settings: the settings, their warnings and "
        "errors and the next 10 URLs. Exit status 0 without remarks, 1 with a warning, 2 "
        "with an error.");
    AddSeriesOptions(*test, *options);
    test->callback(
        [&ctx, options] { ctx.action = [&ctx, options] { return RunTest(*options, ctx.io); }; });

    CLI::App* urls = app.add_subcommand(
        "urls",
        "Print the next URLs of the counter series, one a line, ending early where the series "
        "ends (stop value reached, counter wider than the template).");
    AddSeriesOptions(*urls, *options);
    // Without a site URL the series is empty text over and over.
    urls->get_option("--url")->required();
    urls->add_option("--count", options->count, "How many URLs (default 10)");
    urls->callback(
        [&ctx, options] { ctx.action = [&ctx, options] { return RunUrls(*options, ctx.io); }; });
}

}  // namespace kvx::cli

// Pieces several commands share: the series options with their strict numbers, the password
// prompt that brings echo back even on a signal, boxes answered on stderr, and proxy endpoints.
#include "cli/project_options.h"

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <istream>
#include <mutex>

#include "engine/display_text.h"
#include "platform/ascii.h"
#include "platform/sync.h"
#include "model/counter_urls.h"
#include "model/project.h"

namespace kvx::cli {
namespace {

std::mutex g_stderrMutex;

// Counts bytes, not characters on screen: @ passes, while é is two bytes in UTF-8 and is refused.
std::string OneCharacter(const std::string& value) {
    return value.size() == 1 && value[0] != '\0' ? std::string() : "must be exactly one character";
}

std::string TemplateFits(const std::string& value) {
    return value.size() <= kMaxTemplateLength
               ? std::string()
               : "holds at most " + std::to_string(kMaxTemplateLength) + " characters";
}

// The digits of text read in base 10 or 16 without overflow; nothing for junk or an empty text.
std::optional<uint64_t> ReadDigits(std::string_view text, bool hex) {
    // Sixteen digits cannot overflow in either base: FFFFFFFFFFFFFFFF just fills 64 bits. Leading
    // zeros count towards the sixteen.
    if (text.empty() || text.size() > 16) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit = hex ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    return value;
}

std::optional<std::string> SeriesNumberProblem(const char* option,
                                               const std::optional<std::string>& text, bool hex,
                                               bool mayBeNegative, bool mayBeEmpty) {
    if (!text || (mayBeEmpty && text->empty())) return std::nullopt;
    std::string_view digits = *text;
    // The minus is taken off only for an option that allows it; elsewhere it stays and fails as a
    // digit. A lone minus leaves no digits and is refused.
    const bool negative = mayBeNegative && !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    std::optional<uint64_t> value = ReadDigits(digits, hex);
    // The limit applies to the magnitude. Signed values reach one further below zero, so
    // -2147483648 passes and 2147483648 does not, while unsigned ones go up to 4294967295.
    const uint64_t limit =
        mayBeNegative ? (negative ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull;
    if (value && *value <= limit) return std::nullopt;
    std::string range = mayBeNegative
                            ? (hex ? "-7FFFFFFF to 7FFFFFFF" : "-2147483648 to 2147483647")
                            : (hex ? "0 to FFFFFFFF" : "0 to 4294967295");
    return std::string(option) + ": expected a " + (hex ? "hexadecimal" : "whole") +
           " number from " + range + ", got \"" + DisplayText(*text) + "\"";
}

}  // namespace

std::optional<std::string> CounterOptionsProblem(const CounterOptions& o) {
    if (auto p = SeriesNumberProblem("--counter", o.counter, o.hex, false, false)) return p;
    if (auto p = SeriesNumberProblem("--increment", o.increment, o.hex, true, false)) return p;
    return SeriesNumberProblem("--stop", o.stop, o.hex, false, true);
}

CLI::Validator StrictNumber(int64_t min, int64_t max) {
    const std::string range = std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](std::string& text) -> std::string {
            std::optional<uint64_t> value = ReadDigits(text, false);
            // The comparison is unsigned, so min and max must not be negative: a min of -1 would
            // turn into the largest 64-bit value.
            if (!value || *value < static_cast<uint64_t>(min) ||
                *value > static_cast<uint64_t>(max)) {
                return "expected a whole number from " + range + ", got \"" + DisplayText(text) +
                       "\"";
            }
            text = std::to_string(*value);  // "007" is seven, not an octal number
            return {};
        },
        "", "strict number");
}

// CLI11 writes into o by reference during parsing, so o must live until then. An optional that
// stays empty tells CommitCounterOptions to leave that setting alone. The numbers are kept as text
// because --hex may follow them on the command line.
void AddSeriesOptions(CLI::App& cmd, CounterOptions& o) {
    constexpr const char* kGroup = "Series";
    cmd.add_option("--url", o.url,
                   "Site URL; each substitute character in it marks where the counter goes")
        ->type_name("URL")
        ->group(kGroup);
    cmd.add_option("--counter", o.counter, "Counter start value (default 0)")
        ->type_name("N")
        ->group(kGroup);
    cmd.add_option("--increment", o.increment,
                   "Added to the counter after each URL; may be negative (default 1; 0 becomes "
                   "1 with a warning on stderr)")
        ->type_name("N")
        ->group(kGroup);
    cmd.add_option("--stop", o.stop, "Stop value: the series ends before it (default none)")
        ->type_name("N")
        ->group(kGroup);
    cmd.add_option("--template", o.templateText,
                   "Digit template: each substitute character is one position, so "
                   "pic@.jpg with @@@ gives pic001.jpg")
        ->check(CLI::Validator(TemplateFits, "", "template length"))
        ->type_name("TEXT")
        ->group(kGroup);
    cmd.add_flag("--hex", o.hex, "Counter, increment and stop value are hexadecimal")
        ->group(kGroup);
    cmd.add_option("--char", o.substitute, "Substitute character (default @)")
        ->check(CLI::Validator(OneCharacter, "", "one character"))
        ->type_name("C")
        ->group(kGroup);
}

void CommitCounterOptions(const CounterOptions& o, bool resetProject) {
    {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        if (resetProject) p = Project{};
        if (o.url) p.SiteUrl = *o.url;
        // Set before the counter and the stop value, because both are read with this flag. It is
        // assigned even without --hex, so a hexadecimal project becomes decimal then.
        p.HexCounter = o.hex;
        if (o.counter) p.Counter = ReadCounterField(*o.counter, p.HexCounter, p.Counter);
        if (o.stop) ReadStopValueField(*o.stop, p.HexCounter, p.UseStopValue, p.StopValue);
    }
    // Called with the lock released; the substitute character and the template follow under a
    // second lock.
    if (o.increment) CommitIncrementField(*o.increment);
    GlobalLockGuard lock(GlobalLock());
    if (o.substitute) CurrentProject.SubstituteChar = o.substitute->front();
    if (o.templateText) CurrentProject.Template = *o.templateText;
}

std::string TerminalLines(const std::string& text) { return LinuxLineEnds(text); }

namespace {

// The terminal's state while a hidden line is read, for the signal handler to restore.
struct termios g_savedTerminal;
volatile std::sig_atomic_t g_echoOff = 0;

// Puts the echo back if needed, then raises the signal again with its default action, so the
// program still ends by that signal and not as a normal exit.
void RestoreEchoAndReraise(int signal) {
    if (g_echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

std::optional<std::string> ReadHiddenLine(CliStreams& io, const std::string& prompt) {
    io.err << prompt << std::flush;
    // Fails when stdin is no terminal. The saved state has to be complete before a handler that
    // uses it is installed.
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return std::nullopt;
    struct termios noEcho = g_savedTerminal;
    noEcho.c_lflag &= static_cast<tcflag_t>(~ECHO);
    auto oldInt = std::signal(SIGINT, RestoreEchoAndReraise);
    auto oldTerm = std::signal(SIGTERM, RestoreEchoAndReraise);
    // Set before echo goes off: a signal in between merely restores unchanged settings, whereas
    // the other order could leave the terminal silent. For the same reason it is cleared only
    // after the restore below.
    g_echoOff = 1;
    // TCSAFLUSH also discards what was typed before the switch, so that it does not become part of
    // the line.
    const bool quiet = tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho) == 0;
    std::string line;
    bool got = false;
    if (quiet) {
        got = static_cast<bool>(std::getline(io.in, line));
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    }
    g_echoOff = 0;
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
    if (!quiet) return std::nullopt;
    // The Enter key was not echoed, so the cursor is still on the prompt's line.
    io.err << "\n";
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

StderrDialogs::StderrDialogs(std::ostream& err) : err_(err) { InstallDialogs(this); }
StderrDialogs::~StderrDialogs() { InstallDialogs(nullptr); }

BoxAnswer StderrDialogs::MessageBox(const std::string& text, const std::string& caption,
                                    BoxIcon icon, BoxButtons buttons) {
    {
        std::lock_guard guard(g_stderrMutex);
        err_ << "korvexambler-cli: " << TerminalLines(caption) << "\n"
             << TerminalLines(text) << "\n";
    }
    return Dialogs::MessageBox(text, caption, icon, buttons);
}

// The digits are bounded before they are added up.
std::optional<Endpoint> ParseProxyOption(const std::string& text, std::ostream& err) {
    std::optional<Endpoint> proxy = ParseEndpoint(text);
    if (!proxy) {
        err << "korvexambler-cli: --proxy: expected HOST:PORT with a port of 1 to 65535, got \""
            << text << "\"\n";
    }
    return proxy;
}

void ApplyProxyOptions(UserPreferences& prefs, const std::optional<Endpoint>& proxy, bool noProxy) {
    if (proxy) {
        prefs.UseProxy = true;
        prefs.ProxyUrl = proxy->host;
        prefs.ProxyPort = proxy->port;
    }
    // Tested last, so --no-proxy wins when both are given. The host and port in the preferences
    // stay as they are.
    if (noProxy) prefs.UseProxy = false;
}

std::optional<Endpoint> ParseEndpoint(const std::string& text) {
    // The last colon splits the text, so ::1:8080 gives host ::1 and port 8080. An empty host or
    // port is refused.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return {};
    // With at most five digits the sum stays within 99999 and cannot overflow; 00080 reads as 80,
    // while 000080 is refused.
    if (text.size() - colon - 1 > 5) return {};
    uint32_t port = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return {};
        port = port * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (port == 0 || port > 65535) return {};
    return Endpoint{text.substr(0, colon), static_cast<uint16_t>(port)};
}

}  // namespace kvx::cli

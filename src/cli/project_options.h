#pragma once
// Pieces that several commands share: the counter options read by the rules of the main window's
// fields, box texts for a terminal, the stderr answer to boxes and HOST:PORT endpoints.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "cli/cli_app.h"
#include "platform/dialogs.h"
#include "platform/settings_store.h"

namespace CLI {
class App;
class Validator;
}  // namespace CLI

namespace kvx::cli {

inline constexpr uint32_t kDefaultUrlCount = 10;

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

// --url, --counter, --increment, --stop, --template, --hex, --char, in the group "Series".
void AddSeriesOptions(CLI::App& cmd, CounterOptions& o);

// The numbers of the series options read strictly (the window's fields are lenient, a command
// line is not): decimal, or hexadecimal digits with --hex, a '-' only for the increment, and
// in range. The message names the option; nothing when they are fine.
std::optional<std::string> CounterOptionsProblem(const CounterOptions& o);

// A whole decimal number from min to max and nothing else (no sign, blanks, base prefixes or
// trailing letters), for options of numbers. The value is handed on in its plain form.
CLI::Validator StrictNumber(int64_t min, int64_t max);

// Puts the options into the current project in the order and by the rules in which the main
// window takes its fields. With resetProject the project first gets the built-in values.
void CommitCounterOptions(const CounterOptions& o, bool resetProject);

// The report's and the boxes' line ends are CR LF; a terminal or a pipe wants LF.
std::string TerminalLines(const std::string& text);

// Shows the prompt on stderr and reads one line from the terminal on stdin with echo switched off;
// echo comes back even when SIGINT or SIGTERM ends the program meanwhile. Nothing when echo cannot
// be switched off (a password is never read with echo on) or when input ends. A trailing CR is
// dropped.
std::optional<std::string> ReadHiddenLine(CliStreams& io, const std::string& prompt);

// Boxes that core operations show become lines on stderr and take the do-nothing answer, for as
// long as the object lives. Safe from any thread.
class StderrDialogs : public Dialogs {
public:
    explicit StderrDialogs(std::ostream& err);
    ~StderrDialogs() override;
    StderrDialogs(const StderrDialogs&) = delete;
    StderrDialogs& operator=(const StderrDialogs&) = delete;

    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override;

private:
    std::ostream& err_;
};

struct Endpoint {
    std::string host;
    uint16_t port = 0;
};

// "HOST:PORT" with a port of 1 to 65535.
std::optional<Endpoint> ParseEndpoint(const std::string& text);

// The value of --proxy; nothing (after a message on err) when it is no HOST:PORT.
std::optional<Endpoint> ParseProxyOption(const std::string& text, std::ostream& err);

// --proxy and --no-proxy over the stored preferences: a named proxy is used, --no-proxy
// connects directly, neither keeps what is stored.
void ApplyProxyOptions(UserPreferences& prefs, const std::optional<Endpoint>& proxy, bool noProxy);

}  // namespace kvx::cli

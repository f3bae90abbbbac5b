#pragma once
// The help texts as people read them in a terminal: "Usage:" first, then the description, the
// options in their groups and the subcommands, every text wrapped to the width of the output.

#include <CLI/CLI.hpp>
#include <string>

namespace kvx::cli {

// Words of text flowed into lines of at most width columns; the first line starts at column
// `first`, later lines are indented by `indent`. Line breaks in text are kept.
std::string WrapText(const std::string& text, size_t width, size_t first, size_t indent);

// A footer paragraph that starts with this gives the exit statuses of its command.
inline constexpr const char* kExitStatusLead = "Exit status: ";

class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(size_t width);

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_option(const CLI::Option* opt, bool isPositional) const override;
    std::string make_subcommand(const CLI::App* sub) const override;

private:
    // --help-all: the program's help and footer, then each subcommand's under "*NAME command*",
    // then one "*Exit status*" section; help2man makes the manual page of it.
    std::string make_all(const CLI::App* app, std::string name) const;
    // Lines of a footer are wrapped; a line "  NAME  description" is an entry like an option,
    // one starting "  $ " an example kept whole.
    std::string FooterText(const std::string& text) const;
    std::string Entry(const std::string& name, const std::string& description) const;

    size_t width_;
};

// The columns for help: the terminal's on standard output, else 80.
size_t HelpWidth(bool outIsTerminal);

}  // namespace kvx::cli

// The help as CLI11 hands it over, laid out for a reader: "Usage:" first, then the description,
// the options in their groups and the subcommands, wrapped to the output's width.
#include "cli/help_format.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <sstream>

namespace kvx::cli {
namespace {

constexpr size_t kNameColumn = 30;
// Below this the description column gets too narrow to read; the help is then wider instead.
constexpr size_t kNarrowestWidth = 60;

// Columns of a UTF-8 text, one per character.
size_t Columns(const std::string& text) {
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: é is two bytes but one
    // column.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

}  // namespace

std::string WrapText(const std::string& text, size_t width, size_t first, size_t indent) {
    std::string out;
    size_t column = first;
    std::istringstream paragraphs(text);
    std::string paragraph;
    bool firstParagraph = true;
    while (std::getline(paragraphs, paragraph)) {
        if (!firstParagraph) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        }
        firstParagraph = false;
        std::istringstream words(paragraph);
        std::string word;
        bool lineEmpty = true;
        while (words >> word) {
            const size_t needed = Columns(word) + (lineEmpty ? 0 : 1);
            // The blank before the word counts too: at column 55 of 60, a word of five needs six
            // and moves to the next line. A word wider than the line is never split; it stands on
            // a line of its own and sticks out.
            if (!lineEmpty && column + needed > width) {
                out += "\n" + std::string(indent, ' ');
                column = indent;
                lineEmpty = true;
            }
            if (!lineEmpty) {
                out += ' ';
                ++column;
            }
            out += word;
            column += Columns(word);
            lineEmpty = false;
        }
    }
    return out;
}

HelpFormatter::HelpFormatter(size_t width) : width_(std::max(width, kNarrowestWidth)) {
    column_width(kNameColumn);
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    if (mode == CLI::AppFormatMode::All) return make_all(app, std::move(name));
    std::string out = make_usage(app, name);
    out += make_description(app);
    out += make_positionals(app);
    out += make_groups(app, mode);
    out += make_subcommands(app, mode);
    std::string footer = make_footer(app);
    if (!footer.empty()) out += "\n" + footer;
    return out;
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    const std::string& text = app->get_description();
    if (text.empty()) return {};
    return "\n" + WrapText(text, width_, 0, 0) + "\n";
}

std::string HelpFormatter::make_footer(const CLI::App* app) const {
    return FooterText(app->get_footer());
}

std::string HelpFormatter::FooterText(const std::string& text) const {
    if (text.empty()) return {};
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // "  $ command" (continued by lines of six blanks): an example, kept as written to be
        // copied; "  NAME  description": an entry of a section, laid out as the options are.
        const size_t gap = line.rfind("  ", 0) == 0 ? line.find("  ", 2) : std::string::npos;
        if (line.rfind("  $ ", 0) == 0 || line.rfind("      ", 0) == 0) {
            out += line + "\n";
        } else if (gap != std::string::npos) {
            const size_t text = line.find_first_not_of(' ', gap);
            out += Entry(line.substr(2, gap - 2), text == std::string::npos ? "" : line.substr(text));
        } else {
            out += WrapText(line, width_, 0, 0) + "\n";
        }
    }
    return out;
}

std::string HelpFormatter::make_all(const CLI::App* app, std::string name) const {
    std::string out = make_usage(app, name);
    out += make_description(app);
    out += make_positionals(app);
    out += make_groups(app, CLI::AppFormatMode::Normal);
    out += make_subcommands(app, CLI::AppFormatMode::Normal);
    const std::string programFooter = FooterText(app->get_footer());
    if (!programFooter.empty()) out += "\n" + programFooter;
    // Every subcommand under a heading of its own; their "Exit status" paragraphs are gathered
    // into one section at the end. "*Name*" lines are the headings of help2man's own sections.
    std::string exits;
    for (const CLI::App* sub : app->get_subcommands({})) {
        out += "\n*" + sub->get_name() + " command*\n";
        out += make_usage(sub, name + " " + sub->get_name());
        out += make_description(sub);
        out += make_positionals(sub);
        // A heading "Options:" would start help2man's OPTIONS section, the program's own.
        std::string groups = make_groups(sub, CLI::AppFormatMode::Normal);
        for (size_t at = 0; (at = groups.find("Options:\n", at)) != std::string::npos;) {
            if (at == 0 || groups[at - 1] == '\n') {
                groups.insert(at + 7, " of " + sub->get_name());
            }
            at += 8;
        }
        out += groups;
        std::string footer;
        std::istringstream paragraphs(sub->get_footer());
        std::string paragraph;
        while (std::getline(paragraphs, paragraph)) {
            if (paragraph.rfind(kExitStatusLead, 0) == 0) {
                exits += "The " + sub->get_name() + " command: " +
                         paragraph.substr(std::string_view(kExitStatusLead).size()) + "\n";
            } else {
                footer += paragraph + "\n";
            }
        }
        if (!footer.empty()) out += "\n" + FooterText(footer);
    }
    if (!exits.empty()) out += "\n*Exit status*\n" + WrapText(exits, width_, 0, 0) + "\n";
    return out;
}

std::string HelpFormatter::Entry(const std::string& name, const std::string& description) const {
    std::string out = "  " + name;
    if (description.empty()) return out + "\n";
    // At least two blanks separate name and description: 28 columns are padded to 30, while 29
    // push the description onto its own line.
    if (Columns(out) + 1 >= kNameColumn) {
        out += "\n" + std::string(kNameColumn, ' ');
    } else {
        out += std::string(kNameColumn - Columns(out), ' ');
    }
    return out + WrapText(description, width_, kNameColumn, kNameColumn) + "\n";
}

std::string HelpFormatter::make_option(const CLI::Option* opt, bool isPositional) const {
    return Entry(make_option_name(opt, isPositional) + make_option_opts(opt),
                 make_option_desc(opt));
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
    return Entry(sub->get_display_name(true), sub->get_description());
}

size_t HelpWidth(bool outIsTerminal) {
    winsize ws{};
    // Some terminals report a width of 0, which counts as unknown and gives the default.
    if (outIsTerminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        return ws.ws_col;
    }
    return 80;
}

}  // namespace kvx::cli

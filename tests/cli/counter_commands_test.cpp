/*
 * Checks the two subcommands that show a counter series without fetching it: test prints a report
 * with warnings and the next ten URLs, urls prints the bare URLs. Both run in-process through
 * RunCliWith. The cases cover number parsing, templates, wrap-around, where a series ends and how
 * each outcome maps to the exit status. For urls, notes about the series go to standard error, so
 * standard output holds nothing but URLs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_test_util.h"

namespace kvx::test {
namespace {

// The first line of the URL list of a `test` report, or a note that there is none.
std::string FirstReportUrl(const std::string& report) {
    const std::string header = "Next 10 URLs that will be generated:\n";
    std::size_t at = report.find(header);
    if (at == std::string::npos) return "<no list>";
    // Steps past the header, so the text up to the next line feed is the first entry, which may
    // also be a remark in place of a URL.
    at += header.size();
    return report.substr(at, report.find('\n', at) - at);
}

TEST(CounterCommands, TestPrintsTheExampleReport) {
    CliResult r = RunCliWith({"test", "--url", "http://host/p@.jpg", "--counter", "8"});
    std::string expected =
        "Site URL: http://host/p@.jpg\nCounter: 8 (decimal)\nTemplate: not entered\n\n"
        "Warnings and errors:\nNone.\n\nNext 10 URLs that will be generated:\n";
    // Ten values from 8 are 8 to 17; without a template the number simply grows from one digit to
    // two.
    for (int i = 8; i < 18; ++i) expected += "http://host/p" + std::to_string(i) + ".jpg\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(CounterCommands, TestTemplateCases) {
    struct Case {
        std::vector<std::string> extra;
        std::string firstUrl;
        int status;
        std::string remark;
    };
    // The template has four positions, filled from the right and padded with zeros: 7 becomes 0007
    // and prints as 00-07, hexadecimal fff becomes 0f-ff. 12345 needs five, so no URL is made and
    // the status is 1.
    const Case cases[] = {
        {{"--counter", "7"}, "http://host/p00-07.jpg", 0, "None."},
        {{"--counter", "123"}, "http://host/p01-23.jpg", 0, "None."},
        {{"--counter", "1234"}, "http://host/p12-34.jpg", 0, "None."},
        {{"--counter", "12345"},
         "Not generated (counter exceeds template width)",
         1,
         "WARNING: counter already exceeds maximum positions in template!"},
        {{"--hex", "--counter", "fff"}, "http://host/p0f-ff.jpg", 0, "None."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"test", "--url", "http://host/p@.jpg", "--template", "@@-@@"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        CliResult r = RunCliWith(args);
        SCOPED_TRACE(r.out + r.err);
        EXPECT_EQ(FirstReportUrl(r.out), c.firstUrl) << c.extra.back();
        EXPECT_EQ(r.status, c.status) << c.extra.back();
        // The line feeds on both sides make the remark match as a whole line.
        EXPECT_NE(r.out.find("\n" + c.remark + "\n"), std::string::npos) << c.extra.back();
    }
}

TEST(CounterCommands, UrlsReadsNumbersLikeTheWindow) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> urls;
    };
    // The counter wraps as an unsigned 32-bit number. In hexadecimal, 30 minus 1a is 16, and 16
    // minus 1a is -4, printed as fffffffc; in decimal, 0 minus 1 gives 4294967295. Passing
    // 2147483647 goes on to 2147483648 rather than turning negative. Text that is no number counts
    // as 0, and a count of 0 prints nothing yet succeeds.
    const Case cases[] = {
        {{"--hex", "--counter", "30", "--increment", "-1a", "--count", "3"},
         {"http://h/p30.jpg", "http://h/p16.jpg", "http://h/pfffffffc.jpg"}},
        {{"--hex", "--counter", "30", "--increment=-1a", "--count", "2"},
         {"http://h/p30.jpg", "http://h/p16.jpg"}},
        {{"--counter", "1", "--increment", "-1", "--count", "3"},
         {"http://h/p1.jpg", "http://h/p0.jpg", "http://h/p4294967295.jpg"}},
        {{"--counter", "2147483647", "--count", "2"},
         {"http://h/p2147483647.jpg", "http://h/p2147483648.jpg"}},
        {{"--counter", "x", "--count", "1"}, {"http://h/p0.jpg"}},
        {{"--count", "0"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"urls", "--url", "http://h/p@.jpg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = RunCliWith(args);
        EXPECT_EQ(Lines(r.out), c.urls) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST(CounterCommands, UrlsDefaultsToTenAndStopsWhereTheSeriesEnds) {
    CliResult r = RunCliWith({"urls", "--url", "http://h/a#b#.jpg", "--char", "#"});
    EXPECT_EQ(Lines(r.out).size(), 10u);
    // The counter starts at 0 by default and replaces every substitute character in the URL, here
    // both "#".
    EXPECT_EQ(Lines(r.out).front(), "http://h/a0b0.jpg");
    EXPECT_EQ(Lines(r.out).back(), "http://h/a9b9.jpg");

    r = RunCliWith({"urls", "--url", "http://h/@", "--counter", "5", "--stop", "8"});
    // The stop value itself is not generated: 5 with stop 8 gives 5, 6 and 7. Ending early this
    // way is still status 0, with a note on standard error.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"http://h/5", "http://h/6", "http://h/7"}));
    EXPECT_EQ(r.err, "korvexambler-cli: Reached the stopping value of the counter!\n");
    EXPECT_EQ(r.status, 0);

    r = RunCliWith({"urls", "--url", "http://h/@", "--counter", "98", "--template", "@@"});
    // Two positions hold at most 99, so the series ends before 100 although ten URLs are the
    // default.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"http://h/98", "http://h/99"}));
    EXPECT_NE(r.err.find("exceeded the number of positions"), std::string::npos) << r.err;
}

TEST(CounterCommands, TestExitStatusFollowsTheIcon) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 1 belongs to a template without a substitute character, which is only a warning; a
    // URL without one, or no URL at all, is an error with status 2.
    const Case cases[] = {
        {{"--url", "http://h/@"}, 0},
        {{"--url", "http://h/@", "--template", "none"}, 1},
        {{"--url", "http://h/x.jpg"}, 2},
        {{}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"test"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliResult r = RunCliWith(args);
        EXPECT_EQ(r.status, c.status) << r.out;
    }
    CliResult r = RunCliWith({"test"});
    EXPECT_NE(r.out.find("ERROR: Site URL contains no substitute character!\n"), std::string::npos);
    // With an error in the URL the report leaves out the list altogether, header included.
    EXPECT_EQ(r.out.find("Next 10 URLs"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST(CounterCommands, ZeroIncrementBecomesOneWithTheWarningOnStderr) {
    CliResult r = RunCliWith({"urls", "--url", "http://h/@", "--increment", "0", "--count", "2"});
    // The replaced increment is really used: the second URL has 1, not 0 again.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"http://h/0", "http://h/1"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("korvexambler-cli: Increment is zero or invalid.\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Changing increment to 1."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);

    // Empty in hexadecimal is 1 without a word.
    r = RunCliWith({"urls", "--url", "http://h/@", "--hex", "--increment", "", "--count", "2"});
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"http://h/0", "http://h/1"}));
    EXPECT_EQ(r.err, "");
}

TEST(CounterCommands, BadOptionValuesAreUsageErrors) {
    // The counts cover text, a negative number and one too large for 32 bits. The character option
    // takes exactly one character, so both two and none are refused. The template of 260 is one
    // longer than the 259 accepted below.
    const std::vector<std::vector<std::string>> cases = {
        {"urls", "--url", "http://h/@", "--count", "abc"},
        {"urls", "--url", "http://h/@", "--count", "-3"},
        {"urls", "--url", "http://h/@", "--count", "99999999999"},
        {"urls", "--count", "3"},
        {"test", "--url", "http://h/@", "--char", "ab"},
        {"test", "--url", "http://h/@", "--char", ""},
        {"urls", "--url", "http://h/@", "--template", std::string(260, '@')},
    };
    for (const auto& args : cases) {
        CliResult r = RunCliWith(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "") << args.back();
        ASSERT_FALSE(r.err.empty()) << args.back();
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line on stderr: " << r.err;
    }
    // The longest template the window takes is fine.
    CliResult r = RunCliWith(
        {"urls", "--url", "http://h/@", "--template", std::string(259, '@'), "--count", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Counter 0 is padded to the full width, so the URL ends in 259 zeros.
    EXPECT_EQ(r.out, "http://h/" + std::string(259, '0') + "\n");
}

}  // namespace
}  // namespace kvx::test

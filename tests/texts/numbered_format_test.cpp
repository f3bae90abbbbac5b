#include "texts/numbered_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvx::test {
namespace {

TEST(NumberedFormat, FillsPlaceholdersInTurn) {
    struct Case {
        const char* pattern;
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {"%{1} build %{2}, %{3}", {"A", "B", "C"}, "A build B, C"},
        {"%{1} and %{1}", {"x"}, "x and x"},
        {"Software\\%{1}\\%{2}", {"Velmora", "Korvexambler"}, "Software\\Velmora\\Korvexambler"},
        // Within one Arg inserted text is not scanned again; the next Arg sees all of it.
        {"%{1}|%{1}", {"%{1}"}, "%{1}|%{1}"},
        {"%{1}-%{2}", {"%{1}%{2}", "y"}, "%{1}y-y"},
        // "%{10}" is not "%{1}" followed by "0}".
        {"%{10}|%{1}", {"a"}, "%{10}|a"},
        {"%{2} first", {"one", "two"}, "two first"},
        {"no placeholders", {"a"}, "no placeholders"},
        {"%{1", {"a"}, "%{1"},
        {"%{1}", {""}, ""},
    };
    for (const Case& c : cases) {
        NumberedFormat format(c.pattern);
        for (const std::string& arg : c.args) format.Arg(arg);
        EXPECT_EQ(format.Text(), c.expected) << "pattern: " << c.pattern;
    }
}

TEST(NumberedFormat, TextWithoutArgIsEmptyAndTextRestartsNumbering) {
    NumberedFormat format("%{1}/%{2}");
    EXPECT_EQ(format.Text(), "");
    EXPECT_EQ(format.Arg("a").Arg("b").Text(), "a/b");
    // Back at number 1: the next Arg starts again from the pattern.
    EXPECT_EQ(format.Arg("c").Text(), "c/%{2}");
}

}  // namespace
}  // namespace kvx::test

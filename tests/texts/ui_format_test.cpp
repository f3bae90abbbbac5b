/*
 * Checks FormatText, a printf-like formatter whose arguments carry their own type. A value that
 * does not fit its conversion is printed by its own type, a missing one as nothing.
 */
#include "texts/ui_format.h"

#include <gtest/gtest.h>

namespace kvx {
namespace {

TEST(FormatText, ConversionsAndMismatches) {
    // `fmt` only labels a failure; some rows hold a description there. `got` is computed while the
    // table is built.
    struct Case {
        const char* fmt;
        std::string got;
        const char* want;
    } cases[] = {
        {"Thread %d (%s, %s): ", FormatText("Thread %d (%s, %s): ", {2, "Picture", "http://h/a"}),
         "Thread 2 (Picture, http://h/a): "},
        {"%u", FormatText("%u", {4294967295u}), "4294967295"},
        {"%ld", FormatText("%ld", {-7}), "-7"},
        {"%02d:%02d", FormatText("%02d:%02d", {5, 12}), "05:12"},
        {"%0.2lf%%", FormatText("%0.2lf%%", {12.345}), "12.35%"},
        {"%c", FormatText("%c", {'@'}), "@"},
        {"%d with text", FormatText("%d", {"text"}), "text"},
        {"%s with number", FormatText("%s", {42}), "42"},
        {"missing", FormatText("%s and %d", {"one"}), "one and "},
        {"%n never writes", FormatText("a%nb", {1}), "a%nb"},
        {"huge width", FormatText("%99999999d", {1}).size() <= 600 ? "ok" : "too long", "ok"},
        {"trailing %", FormatText("50%", {}), "50%"},
        {"%#d", FormatText("%#d", {3}), "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << "format: " << c.fmt;
}

TEST(FormatText, CutsAtMaximumLength) {
    // The third argument limits the result length, so 2000 characters are cut to 1023.
    EXPECT_EQ(FormatText("%s", {std::string(2000, 'x')}, 1023).size(), 1023u);
}

}  // namespace
}  // namespace kvx

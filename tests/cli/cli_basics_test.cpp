#include <gtest/gtest.h>

#include "cli/cli_test_util.h"

namespace kvx::test {
namespace {

TEST(CliBasics, VersionNamesProgramAndBuild) {
    CliResult r = RunCliWith({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Korvexambler 1.9.2 build ", 0), 0u) << r.out;
}

TEST(CliBasics, HelpListsUsage) {
    CliResult r = RunCliWith({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("korvexambler-cli"), std::string::npos);
}

TEST(CliBasics, UnknownOptionIsUsageError) {
    CliResult r = RunCliWith({"--no-such-option"});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line on stderr";
}

}  // namespace
}  // namespace kvx::test

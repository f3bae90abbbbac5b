// The bash completion, run in bash against the built program.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_test_util.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

// The words bash offers for the command line words (the last one being completed).
std::string Complete(const std::string& words, const std::string& config) {
    // Fills in the variables bash would set and calls the completion function directly. The
    // program is word 0 and COMP_CWORD is the last index: "run --thr" makes three words, so index
    // 2 is completed. The replies are printed one per line.
    const std::string script =
        "source '" KVX_CLI_COMPLETION "'; COMP_WORDS=('" KVX_CLI_PROGRAM "' " + words +
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "_korvexambler_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    return RunProgram("/bin/bash", {"--norc", "-c", script}, {"XDG_CONFIG_HOME=" + config}).out;
}

TEST(Completion, SubcommandsOptionsAndSettingNames) {
    TempDir config;
    struct Case {
        std::string words;
        std::vector<std::string> offered;
    };
    // A quoted empty word stands for a cursor after a space. Only the listed words are required;
    // further offers do not fail a case.
    const Case cases[] = {
        {"''", {"run\n", "settings\n", "check-request\n"}},
        {"ru", {"run\n"}},
        {"run --thr", {"--threads\n"}},
        {"run -", {"--url\n", "--queue\n", "-o\n", "--verbose\n"}},
        {"urls --co", {"--count\n", "--counter\n"}},
        {"settings ''", {"list\n", "unset\n"}},
        {"settings get Spe", {"SpeedLimit\n"}},
        {"settings set cfg_N", {"cfg_NumRetries\n", "cfg_NumThreads\n"}},
    };
    for (const Case& c : cases) {
        const std::string got = Complete(c.words, config.path());
        for (const std::string& word : c.offered) {
            // The line feed in each expected word fixes its end, so "--counter" cannot pass for
            // "--count".
            EXPECT_NE(got.find(word), std::string::npos) << c.words << " offers:\n" << got;
        }
    }
}

}  // namespace
}  // namespace kvx::test

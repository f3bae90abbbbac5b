// Every test binary starts with XDG_CONFIG_HOME in a private temporary directory, so no test can
// reach the developer's own settings even when it forgets its own sandbox.
#include <gtest/gtest.h>

#include <csignal>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    kvx::test::ScopedConfigHome sandbox;
    return RUN_ALL_TESTS();
}

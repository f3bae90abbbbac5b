// Every test binary starts with XDG_CONFIG_HOME in a private temporary directory, so no test can
// reach the developer's own settings even when it forgets its own sandbox.
//
// KVX_TEST_KEEP_ALIVE=1 runs every retrieval as with --keep-alive, so that the whole suite shows
// that kept connections break nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "engine/kept_connection.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    if (const char* keep = std::getenv("KVX_TEST_KEEP_ALIVE");
        keep != nullptr && std::string_view(keep) != "" && std::string_view(keep) != "0") {
        kvx::SetKeepAliveForRun(true);
    }
    kvx::test::ScopedConfigHome sandbox;
    return RUN_ALL_TESTS();
}

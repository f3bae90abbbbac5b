// UI tests run on the offscreen platform with one QApplication for the binary, and, like every
// test binary, with XDG_CONFIG_HOME in a private temporary directory.
#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>
#include <cstdlib>

#include "support/temp_dir.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    kvx::test::ScopedConfigHome sandbox;
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include "ui/main_window.h"

#include <gtest/gtest.h>

namespace kvx::ui {
namespace {

TEST(MainWindowTest, NewWindowShowsTheNewProjectTitle) {
    MainWindow window;
    EXPECT_EQ(window.windowTitle().toStdString(), "[New project] - Korvexambler 1.9.2");
}

}  // namespace
}  // namespace kvx::ui

#pragma once
// The desktop program's start-up and shut-down around the main window.

namespace kvx::ui {

// Runs the program: start-up, the main window until it closes, shut-down. The result is the
// process's exit status.
int RunApplication(int argc, char** argv);

}  // namespace kvx::ui

#pragma once
// Set by the tray tests' main: an X server with a tray host runs, and Qt sees its tray.
namespace kvx::ui::test {
extern bool TrayHostRunning;
}

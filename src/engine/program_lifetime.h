#pragma once
// What every program of the system does around its front end: the start-up before the first
// window or command, and the shut-down after it. Both front ends call these, so the trace file,
// the preferences and the interface language behave the same in the window and on the command
// line. User-interface thread only.

namespace kvx {

// Networking, the trace file from the "tracefile" setting with "Application started.", the
// connection probe, the language list, the user preferences, the start language chosen and
// applied, a new project. False when networking cannot start (nothing else is set up then).
bool StartProgram();

// Saves the user preferences (unless saving is false), releases the project's queue and masks,
// stops networking and unloads the probe, and resets the interface texts.
void EndProgram(bool savePreferences = true);

}  // namespace kvx

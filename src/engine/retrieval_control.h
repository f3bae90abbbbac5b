#pragma once
// What the Start / Stop / Abort button and the one-second timer do with a retrieval, shared by
// the window and the command line. The front end takes its fields into the project first; the
// boxes go through the dialog seam.
//
// Threads: every function here runs on the front end's own thread (the window's, or the
// command line's loop); none blocks on the network.

#include <atomic>
#include <cstdint>

namespace kvx {

enum class StartResult {
    Started,
    NoSiteUrl,           // "Fill in the URL slot to start retrieval."
    UnsupportedScheme,   // the site URL is neither http nor https
    SubstituteInserted,  // the substitute character was put into SiteUrl; Start again
    NotOnline,           // "Can't start retrieval - you're not connected to Internet!"
    NotSaved,            // the modified project was not saved
    StillRunning,        // the manager of the previous retrieval has not ended yet
    NoThread,            // the manager thread could not be started
};

// The Start sequence: checks the site URL and the substitute character, generates an empty
// target folder (with its information box) and Referer, tests the connection, saves a modified
// project and starts the RetrievalManager thread.
StartResult StartRetrieval();

enum class StopResult { NotRunning, Stopping, Aborting };

// The button while retrieving: the first press stops handing out jobs, a press while stopping
// sets "Retrieval aborted by user." and ends every running transfer.
StopResult StopOrAbortRetrieval();

// The whole button: Stop / Abort while retrieving, else Start.
void PressStartStopAbort();

// Timer ticks since the last autosave and watchdog start.
extern std::atomic<uint32_t> AutosaveTicks;
extern std::atomic<uint32_t> WatchdogTicks;

// One second of a retrieval, called every 1000 ms: while the retrieval runs, counts the second,
// refreshes the statistics, starts the watchdog every tenth tick and the autosave every
// AutosaveMinutes * 60 ticks.
void RetrievalTimerTick();

// ---- Hooks of the project file ----

// Saves a modified project before a retrieval starts (asking for a name when it has none);
// false when it was not saved and the retrieval must not start.
bool SaveProjectBeforeStart();

// Starts the autosave of the running project.
void AutosaveProject();

}  // namespace kvx

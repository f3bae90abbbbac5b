#pragma once
// What the engine reports: each worker's status line, the error log in the target folder, the
// statistics and queue-size lines, and the pause that keeps the traffic under the speed limit.

#include <atomic>
#include <cstdint>
#include <string>

namespace kvx {

// The pause before each body read, in milliseconds; 0 for none. Read by jobs without the lock.
extern std::atomic<int32_t> ThrottleDelayMs;

// Pictures of this program run that an earlier run had already stored whole (continuing earlier
// files): asked for, found complete, and left as they were.
extern std::atomic<uint32_t> SkippedPictures;

// "Error.log" in the target folder.
std::string ErrorLogPath();

// Counts one error, appends an entry for the slot's job and hands it to the front end. Any
// thread.
void LogError(int slot, const std::string& message, const std::string& detail);

// The message and detail of the slot's last error-log entry since ClearLastFailure: the reason
// an item that fails for good is reported with. Any thread.
std::string LastFailure(int slot);
void ClearLastFailure(int slot);

// The path and the system's reason of the last entry that could not be written to the log,
// empty when every entry since ClearErrorLogFailure reached it. Any thread.
std::string ErrorLogFailure();
void ClearErrorLogFailure();

// Shows the text (and detail) in the slot's status line, refreshes the statistics and counts as
// activity for the inactivity watchdog. Any thread.
void ShowThreadStatus(int slot, const std::string& text, const std::string& detail = {});

// Counts as activity for the inactivity watchdog without a new status, at tick (TickCount32()).
// Any thread.
void NoteActivity(int slot, uint32_t tick);

// Adds n to the session's and the project's byte counters. Atomic, like the error counters: it
// runs for every block received, and a lock there made the workers wait for each other.
void CountBytes(uint32_t n);

// The running retrieval's clock, for the speed of the statistics line: started by the dispatcher
// when a retrieval starts, and added to the project's SessionMilliseconds when it ends.
void StartRetrievalClock();
void StopRetrievalClock();
// The session's milliseconds of retrieval, the running one's included.
uint64_t SessionRetrievalMs();

// Recomposes the statistics and queue-size lines, the throttle pause and the error-log button.
void UpdateStatistics();

// The two lines as they are shown (also for the command line's summary).
std::string StatisticsLine();
// The statistics line for any set of counters (the settings page shows the project's totals).
// The speed comes from milliseconds when they are given, else from the seconds.
std::string StatisticsLineFor(uint32_t pages, uint32_t pictures, uint32_t errors, uint32_t bytes,
                              uint32_t seconds, uint64_t milliseconds = 0);
std::string QueueSizeLine();

}  // namespace kvx

#pragma once
// The seam through which the core reports to whichever front end is installed. With none
// installed every call does nothing, so the engine runs without a window.
//
// Calls arrive on any thread, possibly while that thread holds the global lock: an
// implementation must never block on its own thread (the Qt window posts queued calls).

#include <cstdint>
#include <string>

namespace kvx {

// What a thread's transfer has come to, for a front end that draws it as a bar.
struct TransferProgress {
    enum class Phase : uint8_t {
        None,        // no job on the slot
        Connecting,  // from the job's start until its body arrives
        Receiving,   // body bytes arrive
    };
    Phase phase = Phase::None;
    uint32_t received = 0;
    uint32_t expected = 0;  // 0 when the reply names no length
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    virtual void RefreshMainWindow() {}
    virtual void ShowCounter() {}
    virtual void UpdateTitle() {}
    // slot 0..4
    virtual void SetThreadStatus(int /*slot*/, const std::string& /*text*/) {}
    // Whether the thread status lines are shown at all. One that never shows them (none
    // installed, the command line without its live view) answers false, which spares the
    // workers composing a line for every phase and read of every job.
    virtual bool ShowsThreadStatus() const { return true; }
    // The figures of slot's transfer, reported with its status line (never per block); a front
    // end keeps the latest and draws them on its own schedule.
    virtual void SetThreadProgress(int /*slot*/, const TransferProgress& /*progress*/) {}
    // A picture file is complete on disk under path (the stored file, never the bytes as they
    // came). From the job's thread, without the global lock.
    virtual void PictureStored(const std::string& /*path*/) {}
    // A project file was loaded from or saved under path. From the user-interface thread, or
    // the autosave thread while it holds the global lock.
    virtual void ProjectFileUsed(const std::string& /*path*/) {}
    // A front end that shows the statistics and queue-size lines answers true and gets them with
    // every refresh. One that draws on its own schedule (the command line) asks for the lines
    // when it draws, which spares the workers composing them for every status they report.
    virtual bool ShowsStatisticsLines() const { return false; }
    virtual void SetStatisticsLine(const std::string& /*text*/) {}
    virtual void SetQueueSizeLine(const std::string& /*text*/) {}
    virtual void EnableErrorLogButton(bool /*enabled*/) {}
    // Every error-log entry as one line without its line end, also when the log file cannot be
    // written; in the order the entries were made (called under the global lock).
    virtual void ErrorLogged(const std::string& /*entry*/) {}
    // An item of the retrieval failed for good: its URL, the class of the reason and the last
    // failure logged for it, as one line without its line end. Once per item, from the job's
    // thread.
    virtual void ItemFailed(const std::string& /*line*/) {}
    // Whether the message a retrieval ends with should carry its account (the window's box);
    // a front end that prints the account itself answers false.
    virtual bool AccountInEndMessage() const { return false; }
    // A window that sits in the notification area comes back before the end message shows.
    virtual void RestoreFromTray() {}
    // Whether hold box slot (0..4) is checked: that slot gets no new job. Read by the dispatcher
    // on its own thread, so answer from a copy of the state.
    virtual bool HoldBox(int /*slot*/) { return false; }
};

// The installed front end; a do-nothing one when none is installed.
FrontEnd& CurrentFrontEnd();

// Installs fe (not owned; nullptr restores the do-nothing one). Call before any engine thread
// runs and remove only after they ended.
void InstallFrontEnd(FrontEnd* fe);

}  // namespace kvx

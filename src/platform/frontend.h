#pragma once
// The seam through which the core reports to whichever front end is installed. With none
// installed every call does nothing, so the engine runs without a window.
//
// Calls arrive on any thread, possibly while that thread holds the global lock: an
// implementation must never block on its own thread (the Qt window posts queued calls).

#include <string>

namespace kvx {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    virtual void RefreshMainWindow() {}
    virtual void ShowCounter() {}
    virtual void UpdateTitle() {}
    // slot 0..4
    virtual void SetThreadStatus(int /*slot*/, const std::string& /*text*/) {}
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

#pragma once
// Scriptable seams for tests: every box is recorded (text, caption, icon, buttons) and answered
// from a script; when the script runs dry the first button is the answer. Installed for the
// lifetime of the object.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/frontend.h"

namespace kvx::test {

struct ShownBox {
    std::string text;
    std::string caption;
    BoxIcon icon;
    BoxButtons buttons;
};

class ScriptedDialogs : public Dialogs {
public:
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override;
    std::optional<std::string> OpenFile(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFile(const FileDialogRequest& request) override;
    std::optional<std::string> BrowseFolder(const std::string& title,
                                            const std::string& initialPath) override;

    std::deque<BoxAnswer> answers;
    std::deque<std::optional<std::string>> fileAnswers;  // for open, save and folder dialogs
    std::vector<ShownBox> boxes;
    std::vector<FileDialogRequest> fileDialogs;
};

// Records what the core reports; thread-safe.
class RecordingFrontEnd : public FrontEnd {
public:
    RecordingFrontEnd();
    ~RecordingFrontEnd() override;

    void RefreshMainWindow() override;
    void ShowCounter() override;
    void UpdateTitle() override;
    void SetThreadStatus(int slot, const std::string& text) override;
    // Stands for the window, which shows the lines.
    bool ShowsStatisticsLines() const override { return true; }
    void SetStatisticsLine(const std::string& text) override;
    void SetQueueSizeLine(const std::string& text) override;
    void EnableErrorLogButton(bool enabled) override;
    void RestoreFromTray() override;

    struct Snapshot {
        int refreshes = 0;
        int counterShows = 0;
        int titleUpdates = 0;
        int restores = 0;
        std::string threadStatus[5];
        std::string statistics;
        std::string queueSize;
        bool errorLogButton = false;
    };
    Snapshot Get() const;

private:
    mutable std::mutex mutex_;
    Snapshot state_;
};

}  // namespace kvx::test

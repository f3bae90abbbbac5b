#include "support/scripted_dialogs.h"

namespace kvx::test {

ScriptedDialogs::ScriptedDialogs() { InstallDialogs(this); }
ScriptedDialogs::~ScriptedDialogs() { InstallDialogs(nullptr); }

BoxAnswer ScriptedDialogs::MessageBox(const std::string& text, const std::string& caption,
                                      BoxIcon icon, BoxButtons buttons) {
    boxes.push_back({text, caption, icon, buttons});
    if (!answers.empty()) {
        BoxAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    return Dialogs::MessageBox(text, caption, icon, buttons);
}

// An empty script and a queued nullopt look the same to the caller: with "a" and nullopt queued,
// three calls give "a", nullopt and nullopt.
static std::optional<std::string> NextFileAnswer(std::deque<std::optional<std::string>>& script) {
    if (script.empty()) return std::nullopt;
    auto answer = script.front();
    script.pop_front();
    return answer;
}

std::optional<std::string> ScriptedDialogs::OpenFile(const FileDialogRequest& request) {
    fileDialogs.push_back(request);
    return NextFileAnswer(fileAnswers);
}

std::optional<std::string> ScriptedDialogs::SaveFile(const FileDialogRequest& request) {
    fileDialogs.push_back(request);
    return NextFileAnswer(fileAnswers);
}

std::optional<std::string> ScriptedDialogs::BrowseFolder(const std::string& title,
                                                         const std::string& initialPath) {
    // A folder request has only a title and a starting path, so the two fields between them stay
    // empty.
    fileDialogs.push_back({title, "", "", initialPath});
    return NextFileAnswer(fileAnswers);
}

RecordingFrontEnd::RecordingFrontEnd() { InstallFrontEnd(this); }
RecordingFrontEnd::~RecordingFrontEnd() { InstallFrontEnd(nullptr); }

void RecordingFrontEnd::RefreshMainWindow() {
    std::lock_guard lock(mutex_);
    ++state_.refreshes;
}
void RecordingFrontEnd::ShowCounter() {
    std::lock_guard lock(mutex_);
    ++state_.counterShows;
}
void RecordingFrontEnd::UpdateTitle() {
    std::lock_guard lock(mutex_);
    ++state_.titleUpdates;
}
void RecordingFrontEnd::SetThreadStatus(int slot, const std::string& text) {
    std::lock_guard lock(mutex_);
    // The array holds five slots, 0 to 4; a status for another slot is dropped.
    if (slot >= 0 && slot < 5) state_.threadStatus[slot] = text;
}
void RecordingFrontEnd::SetStatisticsLine(const std::string& text) {
    std::lock_guard lock(mutex_);
    state_.statistics = text;
}
void RecordingFrontEnd::SetQueueSizeLine(const std::string& text) {
    std::lock_guard lock(mutex_);
    state_.queueSize = text;
}
void RecordingFrontEnd::EnableErrorLogButton(bool enabled) {
    std::lock_guard lock(mutex_);
    state_.errorLogButton = enabled;
}
void RecordingFrontEnd::RestoreFromTray() {
    std::lock_guard lock(mutex_);
    ++state_.restores;
}
RecordingFrontEnd::Snapshot RecordingFrontEnd::Get() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so its fields belong to one moment.
    return state_;
}

}  // namespace kvx::test

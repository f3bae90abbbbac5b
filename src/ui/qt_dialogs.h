#pragma once
// The core's dialog seam for the Qt program: real message boxes and file dialogs.
//
// Threads: boxes and dialogs are widgets and live on the GUI thread. A box asked for there is
// modal and gives the user's answer. The one box another thread shows (the end message of a
// retrieval, always a plain OK box) is posted to the GUI thread and shown without blocking the
// caller, which gets the first button as its answer at once: an engine thread never waits for
// the window. File dialogs are only asked for on the GUI thread; elsewhere they answer
// "cancelled".

#include <QObject>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dialogs.h"

class QMessageBox;
class QWidget;

namespace kvx::ui {

// The width a title bar needs to show caption whole.
int CaptionWidth(const QString& caption);
// Widens box to that width, so the window manager does not cut its caption.
void FitCaption(QMessageBox& box);

// Boxes from other threads wait here for the GUI thread; only a wake-up without data crosses
// Qt's event queue.
class EngineBoxes : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString text, caption;
        BoxIcon icon;
        BoxButtons buttons;
    };
    void Post(Box box);  // any thread
    // Called on the GUI thread as each such box shows, with its caption and text.
    std::function<void(const QString& caption, const QString& text)> shown;

private slots:
    void ShowPending();

private:
    std::mutex mutex_;
    std::deque<Box> pending_;
};

class QtDialogs : public Dialogs {
public:
    QtDialogs();
    ~QtDialogs() override;
    QtDialogs(const QtDialogs&) = delete;
    QtDialogs& operator=(const QtDialogs&) = delete;

    // Makes this the core's dialogs; the destructor removes it again.
    void Install();

    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override;
    std::optional<std::string> OpenFile(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFile(const FileDialogRequest& request) override;
    std::optional<std::string> BrowseFolder(const std::string& title,
                                            const std::string& initialPath) override;

    // Told on the GUI thread whenever a box from another thread (the end message) shows.
    void SetEngineBoxShown(std::function<void(const QString& caption, const QString& text)> shown) {
        engineBoxes_.shown = std::move(shown);
    }

private:
    bool installed_ = false;
    EngineBoxes engineBoxes_;
};

// The Qt name filters of a filter list in the string table's form: NUL-separated pairs of
// description and pattern ("Projects (*.kvx)\0*.kvx\0All files (*.*)\0*.*\0\0"). "*.*" means
// every file, as it does where the list was written.
QStringList NameFiltersOf(const std::string& filter);

// The window that boxes and dialogs belong to: the active window, else the program's top-level
// window, else none.
QWidget* DialogParent();

}  // namespace kvx::ui

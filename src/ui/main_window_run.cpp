// The main window while it runs: the engine's lines reaching it through the front end,
// Start/Stop/Abort, the 1000 ms timer and the notification area, and the closing sequence with
// the keys that lead to it.
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "engine/retrieval_control.h"
#include "engine/thread_slot.h"
#include "model/project_file.h"
#include "platform/settings_store.h"
#include "ui/main_window.h"
#include "ui/qt_front_end.h"
#include "ui/thread_line.h"

namespace kvx::ui {

// Connects the front end's signals to the window's widgets and handles the window's own events:
// start and stop, closing, minimising to the notification area, and the timer. Closing runs
// through CloseSequence, which either refuses and leaves the window working or sets closed_ and
// takes the connections, timer and tray icon down. closeEvent, RestoreWindow and TimerTick check
// closed_, so a late event cannot bring a finished window back.
void MainWindow::ConnectFrontEnd() {
    connect(&frontEnd_, &QtFrontEnd::refreshRequested, this,
            [this] { Refresh(!Retrieving.load()); });
    connect(&frontEnd_, &QtFrontEnd::counterChanged, this, &MainWindow::ShowCounter);
    connect(&frontEnd_, &QtFrontEnd::titleChanged, this, &MainWindow::UpdateTitle);
    connect(&frontEnd_, &QtFrontEnd::threadStatusChanged, this,
            [this](int slot, const QString& text) {
                // The range test comes before the cast, because a slot of -1 would turn into a
                // huge size_t index.
                if (slot >= 0 && slot < kSlotCount) status_[static_cast<size_t>(slot)]->SetLineText(text);
            });
    connect(&frontEnd_, &QtFrontEnd::threadProgressChanged, this,
            [this](int slot, const TransferProgress& progress) {
                if (slot >= 0 && slot < kSlotCount) status_[static_cast<size_t>(slot)]->SetProgress(progress);
            });
    connect(&frontEnd_, &QtFrontEnd::statisticsChanged, this,
            [this](const QString& text) { statistics_->setText(text); });
    connect(&frontEnd_, &QtFrontEnd::queueSizeChanged, this,
            [this](const QString& text) { queueSize_->setText(text); });
    connect(&frontEnd_, &QtFrontEnd::errorLogButtonChanged, this, [this](bool enabled) {
        for (ToolButton& t : toolbar_) {
            if (t.id == 1107) t.button->setEnabled(enabled);
        }
    });
    connect(&frontEnd_, &QtFrontEnd::restoreRequested, this, [this] {
        NoteAwayAtEnd();
        RestoreWindow();
    });
    connect(&tray_, &TrayIcon::clicked, this, &MainWindow::RestoreWindow);
}

void MainWindow::OnStartStopAbort() {
    CommitMainFields();
    PressStartStopAbort();
}

// Returns true only when the window may go. During a retrieval it minimises instead, and a failed
// save returns before anything is taken down, so a later close runs the whole sequence again.
bool MainWindow::CloseSequence() {
    CommitMainFields();
    if (Retrieving.load()) {
        showMinimized();
        return false;
    }
    if (!SaveProject(true)) return false;
    closed_ = true;
    // This drops the front end's connections only. The tray's clicked signal stays connected,
    // which is one reason RestoreWindow tests closed_ itself.
    disconnect(&frontEnd_, nullptr, this, nullptr);
    timer_.stop();
    tray_.Remove();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Once closed_ is set, a repeated close event is accepted without committing or saving again.
    if (closed_ || CloseSequence()) {
        event->accept();
        emit closed();
    } else {
        event->ignore();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == substitute_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // click() does nothing on a disabled button, so Enter obeys the same state as the
            // mouse. Returning true keeps the key from the field.
            start_->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Goes through closeEvent, so Escape during a retrieval minimises the window.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !CurrentPreferences.MinimizeToTray) return;
    if (isMinimized()) {
        // Where the desktop has no notification area the window simply stays minimised.
        if (!TrayIcon::Available()) return;
        // The window is hidden only once the icon is there to bring it back; if adding it fails,
        // the window is shown again. Both calls wait for the event loop, so the state does not
        // change again inside its own change handler.
        if (tray_.Add(CurrentActivity(), windowTitle())) {
            QTimer::singleShot(0, this, &QWidget::hide);
        } else {
            QTimer::singleShot(0, this, &QWidget::showNormal);
        }
    } else {
        tray_.Remove();
    }
}

void MainWindow::RestoreWindow() {
    if (closed_) return;
    tray_.Remove();
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::UpdateTray() { tray_.Update(CurrentActivity(), windowTitle()); }

void MainWindow::TimerTick() {
    if (closed_) return;
    // The increment stands last, so ticks count only while the icon is shown.
    if (CurrentPreferences.MinimizeToTray && tray_.Shown() && ++trayTicks_ >= kTrayEveryTicks) {
        UpdateTray();
        trayTicks_ = 0;
    }
    RetrievalTimerTick();
}

}  // namespace kvx::ui

#pragma once
// The core's front-end seam for the Qt window.
//
// Threads: the FrontEnd calls arrive on any thread, possibly while it holds the global lock, and
// never wait for the GUI thread. A call made on the GUI thread is delivered at once, as the
// window's own commands expect; calls from other threads only mark what changed (texts keep
// their latest value) and post at most one wake-up, after which one single-shot timer on the
// GUI thread delivers everything that changed, with the statistics and queue-size lines as they
// are at that moment. A retrieval of thousands of small pictures thus
// costs a few repaints a second instead of a queue of stale updates.
//
// Signals are emitted on the GUI thread only; the window connects to them and disconnects when
// it closes, so later engine calls reach nothing. Install the adapter before any engine thread
// runs and remove it only after they ended (InstallFrontEnd's contract).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <atomic>
#include <deque>
#include <mutex>

#include "engine/thread_slot.h"
#include "platform/frontend.h"

namespace kvx::ui {

class QtFrontEnd : public QObject, public FrontEnd {
    Q_OBJECT
public:
    // How long engine updates gather before they are drawn. Short enough to look live.
    static constexpr int kDrainDelayMs = 50;

    explicit QtFrontEnd(QObject* parent = nullptr);
    ~QtFrontEnd() override;
    QtFrontEnd(const QtFrontEnd&) = delete;
    QtFrontEnd& operator=(const QtFrontEnd&) = delete;

    // Makes this the core's front end; the destructor removes it again.
    void Install();

    // FrontEnd, any thread.
    void RefreshMainWindow() override;
    void ShowCounter() override;
    void UpdateTitle() override;
    void SetThreadStatus(int slot, const std::string& text) override;
    void SetThreadProgress(int slot, const TransferProgress& progress) override;
    void PictureStored(const std::string& path) override;
    void ProjectFileUsed(const std::string& path) override;
    // The window composes the statistics and queue-size lines itself, once per delivery, so the
    // workers do not compose them for every status they report.
    bool ShowsStatisticsLines() const override { return false; }
    void EnableErrorLogButton(bool enabled) override;
    void RestoreFromTray() override;
    bool HoldBox(int slot) override;
    // The box a retrieval ends with carries its account: the window has no other place for it.
    bool AccountInEndMessage() const override { return true; }

    // Stored pictures beyond this many since the last delivery are not shown anyway.
    static constexpr size_t kStoredPathsKept = 8;

    // GUI thread: the window's hold boxes, copied for the dispatcher's thread.
    void SetHoldBox(int slot, bool on);

public slots:
    // GUI thread: delivers what is pending now (tests, and the timer).
    void DrainNow();

signals:
    void refreshRequested();
    void counterChanged();
    void titleChanged();
    void threadStatusChanged(int slot, const QString& text);
    void threadProgressChanged(int slot, const TransferProgress& progress);
    // The pictures stored since the last delivery, oldest first (at most kStoredPathsKept).
    void picturesStored(const QStringList& paths);
    void projectFileUsed(const QString& path);
    void statisticsChanged(const QString& text);
    void queueSizeChanged(const QString& text);
    void errorLogButtonChanged(bool enabled);
    void restoreRequested();

private slots:
    void StartDrainTimer();

private:
    enum Dirty : unsigned {
        kRefresh = 1u << 0,
        kCounter = 1u << 1,
        kTitle = 1u << 2,
        kErrorLog = 1u << 5,
        kRestore = 1u << 6,
        kPictures = 1u << 7,
        kStatusFirst = 1u << 8,     // one bit per slot from here
        kProgressFirst = 1u << 16,  // one bit per slot from here
        kProjectFile = 1u << 24,
    };

    bool OnGuiThread() const;
    // Marks and, when nothing is posted yet, posts the wake-up. Any thread.
    void Mark(unsigned bits);

    std::mutex mutex_;  // guards the pending state below
    unsigned dirty_ = 0;
    std::array<std::string, kSlotCount> status_;
    std::array<TransferProgress, kSlotCount> progress_{};
    std::deque<std::string> storedPaths_;
    std::string projectFile_;
    bool errorLogEnabled_ = false;

    std::atomic<bool> posted_{false};
    std::array<std::atomic<bool>, kSlotCount> holds_{};
    QTimer drainTimer_;
    bool installed_ = false;
};

}  // namespace kvx::ui

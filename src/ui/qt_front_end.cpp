// The front end's calls: marked from any thread, delivered to the window on the GUI thread.
#include "ui/qt_front_end.h"

#include <QCoreApplication>
#include <QThread>

#include "engine/status.h"

namespace kvx::ui {

QtFrontEnd::QtFrontEnd(QObject* parent) : QObject(parent) {
    drainTimer_.setSingleShot(true);
    connect(&drainTimer_, &QTimer::timeout, this, &QtFrontEnd::DrainNow);
}

QtFrontEnd::~QtFrontEnd() {
    if (installed_) InstallFrontEnd(nullptr);
}

void QtFrontEnd::Install() {
    InstallFrontEnd(this);
    installed_ = true;
}

bool QtFrontEnd::OnGuiThread() const { return QThread::currentThread() == thread(); }

void QtFrontEnd::Mark(unsigned bits) {
    {
        std::lock_guard guard(mutex_);
        dirty_ |= bits;
    }
    if (OnGuiThread()) {
        DrainNow();
        return;
    }
    // The wake-up carries nothing: the state goes over mutex_, and the invocation by name lets
    // Qt allocate the event itself rather than this thread building a slot object that the GUI
    // thread then reads.
    if (!posted_.exchange(true)) {
        QMetaObject::invokeMethod(this, "StartDrainTimer", Qt::QueuedConnection);
    }
}

void QtFrontEnd::StartDrainTimer() {
    if (!drainTimer_.isActive()) drainTimer_.start(kDrainDelayMs);
}

void QtFrontEnd::DrainNow() {
    // Cleared before the state is taken: whatever is marked from here on posts a new wake-up.
    posted_ = false;
    unsigned dirty;
    std::array<std::string, kSlotCount> status;
    std::array<TransferProgress, kSlotCount> progress;
    std::deque<std::string> stored;
    std::string projectFile;
    bool errorLog;
    {
        std::lock_guard guard(mutex_);
        dirty = dirty_;
        dirty_ = 0;
        for (int i = 0; i < kSlotCount; ++i) {
            if (dirty & (kStatusFirst << i)) status[static_cast<size_t>(i)].swap(status_[static_cast<size_t>(i)]);
        }
        progress = progress_;
        stored.swap(storedPaths_);
        projectFile.swap(projectFile_);
        errorLog = errorLogEnabled_;
    }
    if (dirty == 0) return;
    // The refresh first: it sets the state that the lines are read against.
    if (dirty & kRefresh) emit refreshRequested();
    if (dirty & kCounter) emit counterChanged();
    if (dirty & kTitle) emit titleChanged();
    for (int i = 0; i < kSlotCount; ++i) {
        if (dirty & (kStatusFirst << i)) {
            emit threadStatusChanged(i, QString::fromStdString(status[static_cast<size_t>(i)]));
        }
        if (dirty & (kProgressFirst << i)) emit threadProgressChanged(i, progress[static_cast<size_t>(i)]);
    }
    if ((dirty & kPictures) && !stored.empty()) {
        QStringList paths;
        for (const std::string& p : stored) paths.push_back(QString::fromStdString(p));
        emit picturesStored(paths);
    }
    if ((dirty & kProjectFile) && !projectFile.empty())
        emit projectFileUsed(QString::fromStdString(projectFile));
    // Whatever the engine reported may have moved the figures.
    emit statisticsChanged(QString::fromStdString(StatisticsLine()));
    emit queueSizeChanged(QString::fromStdString(QueueSizeLine()));
    if (dirty & kErrorLog) emit errorLogButtonChanged(errorLog);
    if (dirty & kRestore) emit restoreRequested();
}

void QtFrontEnd::RefreshMainWindow() { Mark(kRefresh); }
void QtFrontEnd::ShowCounter() { Mark(kCounter); }
void QtFrontEnd::UpdateTitle() { Mark(kTitle); }

void QtFrontEnd::SetThreadStatus(int slot, const std::string& text) {
    if (slot < 0 || slot >= kSlotCount) return;
    {
        std::lock_guard guard(mutex_);
        status_[static_cast<size_t>(slot)] = text;
    }
    Mark(kStatusFirst << slot);
}

void QtFrontEnd::SetThreadProgress(int slot, const TransferProgress& progress) {
    if (slot < 0 || slot >= kSlotCount) return;
    {
        std::lock_guard guard(mutex_);
        progress_[static_cast<size_t>(slot)] = progress;
    }
    Mark(kProgressFirst << slot);
}

void QtFrontEnd::PictureStored(const std::string& path) {
    {
        std::lock_guard guard(mutex_);
        storedPaths_.push_back(path);
        if (storedPaths_.size() > kStoredPathsKept) storedPaths_.pop_front();
    }
    Mark(kPictures);
}

void QtFrontEnd::ProjectFileUsed(const std::string& path) {
    {
        std::lock_guard guard(mutex_);
        projectFile_ = path;
    }
    Mark(kProjectFile);
}

void QtFrontEnd::EnableErrorLogButton(bool enabled) {
    {
        std::lock_guard guard(mutex_);
        errorLogEnabled_ = enabled;
    }
    Mark(kErrorLog);
}

void QtFrontEnd::RestoreFromTray() {
    Mark(kRestore);
    // The manager shows its end message right after this: the window comes back first, not at
    // the next timed delivery (events posted to one thread arrive in order).
    if (!OnGuiThread()) QMetaObject::invokeMethod(this, "DrainNow", Qt::QueuedConnection);
}

bool QtFrontEnd::HoldBox(int slot) {
    return slot >= 0 && slot < kSlotCount && holds_[static_cast<size_t>(slot)].load();
}

void QtFrontEnd::SetHoldBox(int slot, bool on) {
    if (slot >= 0 && slot < kSlotCount) holds_[static_cast<size_t>(slot)] = on;
}

}  // namespace kvx::ui

// The main window's parts for today's desktop, each kept in its own file: the strip of the last
// pictures stored, the recent projects on the Open button, drops, and the desktop notification
// of the end message. Here they are only joined to the window.
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QToolButton>

#include "model/queue.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "engine/url_list.h"
#include "platform/dialogs.h"
#include "platform/sync.h"
#include "model/project.h"
#include "model/project_file.h"
#include "platform/settings_store.h"
#include "ui/control_binding.h"
#include "ui/drop_target.h"
#include "ui/last_pictures_strip.h"
#include "ui/main_window.h"
#include "ui/preference_texts.h"
#include "ui/qt_front_end.h"
#include "ui/recent_projects.h"

namespace kvx::ui {

QWidget* MainWindow::BuildLastPictures() {
    lastPictures_ = new LastPicturesStrip(this);
    lastPictures_->SetOpener([this](const QUrl& url) { return opener_(url); });
    lastPictures_->setVisible(CurrentPreferences.ShowLastPictures);
    return lastPictures_;
}

void MainWindow::ConnectDesktop() {
    connect(&frontEnd_, &QtFrontEnd::picturesStored, this, [this](const QStringList& paths) {
        // Switched off, the strip takes nothing: no file is read for it.
        if (CurrentPreferences.ShowLastPictures) lastPictures_->Add(paths);
    });

    recent_ = new RecentProjectsMenu(this);
    for (ToolButton& t : toolbar_) {
        if (t.id != 1052) continue;
        t.button->setMenu(recent_);
        t.button->setPopupMode(QToolButton::MenuButtonPopup);
    }
    connect(&frontEnd_, &QtFrontEnd::projectFileUsed, recent_, &RecentProjectsMenu::Note);
    connect(recent_, &RecentProjectsMenu::projectChosen, this, &MainWindow::OnOpenRecent);

    drop_ = new DropTarget(this);
    setAcceptDrops(true);
    installEventFilter(drop_);
    // The field would paste the address into its text instead.
    siteUrl_->installEventFilter(drop_);
    connect(drop_, &DropTarget::siteUrlDropped, this, &MainWindow::OnSiteUrlDropped);
    connect(drop_, &DropTarget::urlFilesDropped, this, [this](const QStringList& files) {
        CommitMainFields();
        LoadUrlFiles(files);
    });
}

void MainWindow::RefreshDesktop(bool editable) {
    if (lastPictures_->isVisible() != CurrentPreferences.ShowLastPictures) {
        lastPictures_->setVisible(CurrentPreferences.ShowLastPictures);
    }
    drop_->SetAccepting(editable);
}

void MainWindow::RelabelDesktop() {
    lastPictures_->Relabel();
    recent_->Rebuild();
}

void MainWindow::OnOpenRecent(const QString& path) {
    CommitMainFields();
    if (recent_->StillThere(path) && SaveProject(true)) LoadProject(path.toStdString());
    UpdateStatistics();
}

void MainWindow::OnSiteUrlDropped(const QString& url) {
    if (Retrieving.load()) return;
    char substitute;
    {
        GlobalLockGuard lock(GlobalLock());
        substitute = CurrentProject.SubstituteChar;
    }
    // As if typed: the field's edit marks the project modified, the commit takes it over.
    siteUrl_->setText(SiteUrlWithSubstitute(url, QLatin1Char(substitute)).left(siteUrl_->maxLength()));
    CommitMainFields();
}

void MainWindow::LoadUrlFiles(const QStringList& files) {
    // Every name is a full path here; each file is read in turn, its count not shown. What could
    // not be queued is named in one box afterwards, so no address goes missing unseen.
    constexpr qsizetype kNamedAtMost = 10;
    QStringList refused;
    qsizetype unnamed = 0;
    auto refuse = [&](const QString& what) {
        if (refused.size() < kNamedAtMost) {
            refused << what;
        } else {
            ++unnamed;
        }
    };
    for (const QString& file : files) {
        const QFileInfo info(file);
        if (!info.isFile() || !info.isReadable()) {
            refuse(PreferenceTextOf("Window.UrlFileUnreadable").arg(info.fileName()));
            continue;
        }
        LoadUrlsFromFile(file.toStdString(), [&](const ListedUrl& listed) {
            if (!listed.tooLong) return true;
            refuse(PreferenceTextOf("Window.UrlLineTooLong")
                       .arg(info.fileName())
                       .arg(listed.line)
                       .arg(kMaxQueueUrlBytes));
            return false;
        });
    }
    UpdateStatistics();
    if (refused.isEmpty()) return;
    if (unnamed > 0) refused << QStringLiteral("\u2026 (+%1)").arg(unnamed);
    ShowMessageBox(PreferenceTextOf("Window.UrlsNotLoaded").arg(refused.join(QStringLiteral("\r\n"))).toStdString(),
                   kProgramCaption, BoxIcon::Warning);
}

void MainWindow::NoteAwayAtEnd() {
    awayAtEnd_ = !isVisible() || isMinimized() || !isActiveWindow();
}

void MainWindow::EndMessageShown(const QString& caption, const QString& text) {
    if (closed_) return;
    const bool away = awayAtEnd_ || !isVisible() || isMinimized() || !isActiveWindow();
    awayAtEnd_ = false;
    if (away) notifier_.Notify(caption, text, tray_);
}

}  // namespace kvx::ui

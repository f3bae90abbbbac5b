// The main window's commands: which control runs what, and the commands themselves: the
// toolbar's (New, Open, Save, Save as, New window, Help, the settings dialogs, Error log, Target
// folder, Test), the target folder chooser, Load URLs and the hold boxes.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

#include "engine/status.h"
#include "engine/thread_slot.h"
#include "model/counter_urls.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/queue.h"
#include "platform/dialogs.h"
#include "platform/help.h"
#include "platform/sync.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"
#include "ui/about_box.h"
#include "ui/main_window.h"
#include "ui/main_window_internal.h"
#include "ui/preferences_dialog.h"
#include "ui/project_settings_dialog.h"
#include "ui/qt_front_end.h"

namespace kvx::ui {
using namespace main_window_detail;

void MainWindow::ConnectCommands() {
    for (QLineEdit* e : {siteUrl_, referer_, counter_, targetFolder_, increment_, template_,
                         stopValue_}) {
        connect(e, &QLineEdit::textChanged, this, &MainWindow::OnFieldEdited);
    }
    // Check boxes follow their state, not clicks: a keyboard or an assistive tool changes it
    // without a click. The window's own fills run under a signal blocker.
    connect(restoreDirs_, &QCheckBox::toggled, this, &MainWindow::OnFieldEdited);
    connect(hexCounter_, &QCheckBox::toggled, this, [this] {
        if (!uiReady_) return;
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.Modified = true;
        }
        ApplyHexMode();
        UpdateTitle();
    });
    connect(substitute_, &QComboBox::activated, this,
            [this](int index) { OnSubstituteChosen(substitute_->itemText(index)); });
    connect(substitute_->lineEdit(), &QLineEdit::textEdited, this,
            &MainWindow::OnSubstituteChosen);

    connect(start_, &QPushButton::clicked, this, &MainWindow::OnStartStopAbort);
    // Enter in a field starts, as Start does.
    for (QLineEdit* e : {siteUrl_, referer_, counter_, targetFolder_, increment_, template_,
                         stopValue_}) {
        connect(e, &QLineEdit::returnPressed, start_, &QPushButton::click);
    }
    // The substitute box hands an Enter its field did not take back to that field once more,
    // which would start twice: the box's own key press is caught instead.
    substitute_->installEventFilter(this);
    connect(exit_, &QPushButton::clicked, this, &MainWindow::close);
    connect(eye_, &QToolButton::clicked, this, [this] { ShowAboutBox(this); });

    const std::pair<int, void (MainWindow::*)()> commands[] = {
        {1051, &MainWindow::OnNewProject},      {1052, &MainWindow::OnOpenProject},
        {1053, &MainWindow::OnSaveProject},     {1058, &MainWindow::OnSaveProjectAs},
        {1059, &MainWindow::OnNewWindow},       {1025, &MainWindow::OnHelp},
        {1031, &MainWindow::OnProjectSettings}, {1032, &MainWindow::OnUserPreferences},
        {1107, &MainWindow::OnErrorLog},        {1108, &MainWindow::OnTargetFolder},
        {1109, &MainWindow::OnTest},
    };
    for (ToolButton& t : toolbar_) {
        for (const auto& [id, command] : commands) {
            if (id == t.id) connect(t.button, &QToolButton::clicked, this, command);
        }
    }
    // The keys of the desktop's programs. A button's own shortcut does nothing while the
    // button is disabled, and assistive tools read it from the button.
    const std::pair<int, QKeySequence> keys[] = {
        {1051, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {1052, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {1053, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {1058, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {1025, QKeySequence(Qt::Key_F1)},
    };
    for (ToolButton& t : toolbar_) {
        for (const auto& [id, key] : keys) {
            if (id == t.id) t.button->setShortcut(key);
        }
    }
    exit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(chooseFolder_, &QPushButton::clicked, this, &MainWindow::OnChooseTargetFolder);
    connect(loadUrls_, &QPushButton::clicked, this, &MainWindow::OnLoadUrls);
    connect(queueOnHold_, &QCheckBox::toggled, this, [this](bool on) {
        if (uiReady_) SetQueueOnHold(on);
    });
    for (int i = 0; i < kSlotCount; ++i) {
        connect(hold_[static_cast<size_t>(i)], &QCheckBox::toggled, this, &MainWindow::OnHoldBoxes);
        connect(abort_[static_cast<size_t>(i)], &QToolButton::clicked, this,
                [i] { Slots[static_cast<size_t>(i)].abortRequested = true; });
    }
}

void MainWindow::OnNewProject() {
    CommitMainFields();
    if (SaveProject(true)) {
        NewProject();
        Refresh(true);
    }
    UpdateStatistics();
}

void MainWindow::OnOpenProject() {
    CommitMainFields();
    if (SaveProject(true)) LoadProject();
    UpdateStatistics();
}

void MainWindow::OnSaveProject() {
    CommitMainFields();
    SaveProject(false);
    UpdateStatistics();
}

void MainWindow::OnSaveProjectAs() {
    CommitMainFields();
    SaveProjectAs();
    Refresh(true);
    UpdateStatistics();
}

void MainWindow::OnNewWindow() {
    if (Retrieving.load()) showMinimized();
    // The program itself, with no argument: never through a shell.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

void MainWindow::OnHelp() { ShowHelp(this, CurrentLanguage().helpFile, 0, {}); }

void MainWindow::OnProjectSettings() {
    CommitMainFields();
    ShowProjectSettingsDialog(this);
    Refresh(true);
    UpdateStatistics();
}

void MainWindow::OnUserPreferences() {
    CommitMainFields();
    ShowUserPreferencesDialog(this);
    if (UiTextsChanged.load()) {
        // A new language or background: a full repaint.
        hide();
        showNormal();
    }
    Refresh(!Retrieving.load());
}

void MainWindow::OnChooseTargetFolder() {
    CommitMainFields();
    std::string current;
    {
        GlobalLockGuard lock(GlobalLock());
        current = CurrentProject.TargetFolder;
    }
    if (std::optional<std::string> chosen =
            CurrentDialogs().BrowseFolder(UiText(kStrChooseFolder), current)) {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.TargetFolder = *chosen;
        CurrentProject.Modified = true;
    }
    Refresh(true);
    UpdateStatistics();
}

void MainWindow::OnLoadUrls() {
    CommitMainFields();
    QStringList files;
    if (chooser_) {
        files = chooser_();
    } else {
        QFileDialog dialog(this, QStringLiteral("Select a file to load URLs from"));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        if (dialog.exec() == QDialog::Accepted) files = dialog.selectedFiles();
    }
    LoadUrlFiles(files);
}

void MainWindow::OnHoldBoxes() {
    for (int i = 0; i < kSlotCount; ++i) {
        const bool on = hold_[static_cast<size_t>(i)]->isChecked();
        frontEnd_.SetHoldBox(i, on);
        Slots[static_cast<size_t>(i)].hold = on;
    }
}

void MainWindow::OnErrorLog() {
    opener_(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(ErrorLogPath())).absoluteFilePath()));
}

void MainWindow::OnTargetFolder() {
    CommitMainFields();
    std::string folder;
    {
        GlobalLockGuard lock(GlobalLock());
        folder = CurrentProject.TargetFolder;
    }
    if (folder.empty()) return;
    opener_(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(folder)).absoluteFilePath()));
}

void MainWindow::OnTest() {
    CommitMainFields();
    ShowTestReport();
}

}  // namespace kvx::ui

#pragma once
// The program's only top-level window: the counter settings of the current project, Start /
// Stop / Abort, the five thread lines, the statistics, the toolbar of project commands.
//
// GUI thread only. The engine reaches it through the QtFrontEnd it connects to; once the window
// has closed it disconnects, so engine calls after that do nothing.

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>

#include "ui/desktop_notifier.h"
#include "ui/tray_icon.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kvx::ui {

class DropTarget;
class LastPicturesStrip;
class QtFrontEnd;
class RecentProjectsMenu;
class ThreadLine;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    // The window's timer period.
    static constexpr int kTickMs = 1000;
    // Timer ticks between two updates of the notification-area icon.
    static constexpr unsigned kTrayEveryTicks = 10;

    // projectPath, when not empty, is loaded while the window initialises.
    explicit MainWindow(QtFrontEnd& frontEnd, const QString& projectPath = {},
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window's operations, also driven by the engine through the front end.
    void Refresh(bool editable);
    void UpdateTitle();
    void ShowCounter();
    void CommitMainFields();
    void ApplyHexMode();

    // One tick of the 1000 ms timer; public so tests move time on without waiting.
    void TimerTick();

    // The window has run its closing sequence (later engine calls do nothing).
    bool Closed() const { return closed_; }
    Activity CurrentActivity() const;

    // Replace the desktop's opener of files and folders, and the multi-file chooser of the
    // Load URLs button (tests).
    void SetDesktopOpener(std::function<bool(const QUrl&)> opener) { opener_ = std::move(opener); }
    void SetUrlFileChooser(std::function<QStringList()> chooser) { chooser_ = std::move(chooser); }

    // The end message of a retrieval is showing (GUI thread): when the user was not looking at
    // the window as the retrieval ended, it also goes to the desktop as a notification.
    void EndMessageShown(const QString& caption, const QString& text);
    void SetNotificationSender(DesktopNotifier::Sender sender) { notifier_.SetSender(std::move(sender)); }
    const TrayIcon& Tray() const { return tray_; }

signals:
    // The closing sequence has accepted the close.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildControls();
    void ConnectCommands();
    void ConnectFrontEnd();
    void Relabel();
    void ApplyBackground();
    void LoadButtonPictures();
    void SetTooltips(bool on);
    void ShowActivity();
    void ShowSiteLabel(char substitute);

    bool CloseSequence();
    void OnFieldEdited();
    void OnSubstituteChosen(const QString& text);
    void OnStartStopAbort();
    void OnNewProject();
    void OnOpenProject();
    void OnSaveProject();
    void OnSaveProjectAs();
    void OnNewWindow();
    void OnHelp();
    void OnProjectSettings();
    void OnUserPreferences();
    void OnChooseTargetFolder();
    void OnLoadUrls();
    void OnHoldBoxes();
    void OnErrorLog();
    void OnTargetFolder();
    void OnTest();
    void RestoreWindow();
    void UpdateTray();

    // main_window_desktop.cpp
    QWidget* BuildLastPictures();
    void ConnectDesktop();
    void RefreshDesktop(bool editable);
    void RelabelDesktop();
    void OnOpenRecent(const QString& path);
    void OnSiteUrlDropped(const QString& url);
    void LoadUrlFiles(const QStringList& files);
    void NoteAwayAtEnd();

    QtFrontEnd& frontEnd_;
    bool uiReady_ = false;
    bool closed_ = false;
    unsigned trayTicks_ = 0;
    QTimer timer_;
    TrayIcon tray_;
    DesktopNotifier notifier_;
    bool awayAtEnd_ = false;  // the window was hidden, minimised or inactive as the engine ended
    LastPicturesStrip* lastPictures_ = nullptr;
    RecentProjectsMenu* recent_ = nullptr;
    DropTarget* drop_ = nullptr;
    std::function<bool(const QUrl&)> opener_;
    std::function<QStringList()> chooser_;
    QImage startPicture_, stopPicture_, abortPicture_, closePicture_;

    QLabel* siteLabel_ = nullptr;          // 1085
    QLineEdit* siteUrl_ = nullptr;         // 1000
    QLabel* refererLabel_ = nullptr;       // 1092
    QLineEdit* referer_ = nullptr;         // 1001
    QCheckBox* restoreDirs_ = nullptr;     // 1164
    QLabel* targetLabel_ = nullptr;        // 1088
    QLineEdit* targetFolder_ = nullptr;    // 1003
    QPushButton* chooseFolder_ = nullptr;  // 1055
    QLabel* queueSize_ = nullptr;          // 1089
    QCheckBox* queueOnHold_ = nullptr;     // 1079
    QPushButton* loadUrls_ = nullptr;      // 1063
    QLabel* counterLabel_ = nullptr;       // 1086
    QLineEdit* counter_ = nullptr;         // 1002
    QLabel* incrementLabel_ = nullptr;     // 1087
    QLineEdit* increment_ = nullptr;       // 1007
    QCheckBox* hexCounter_ = nullptr;      // 1008
    QLabel* stopLabel_ = nullptr;          // 1091
    QLineEdit* stopValue_ = nullptr;       // 1013
    QLabel* templateLabel_ = nullptr;      // 1090
    QLineEdit* template_ = nullptr;        // 1012
    QLabel* substituteLabel_ = nullptr;    // 1099
    QComboBox* substitute_ = nullptr;      // 1110
    QFrame* eyeFrame_ = nullptr;           // 1200
    QToolButton* eye_ = nullptr;           // 1018
    QLabel* activity_ = nullptr;           // 1019
    std::array<ThreadLine*, 5> status_{};  // 1004, 1005, 1006, 1010, 1011
    std::array<QCheckBox*, 5> hold_{};     // 1080 to 1084
    std::array<QToolButton*, 5> abort_{};  // 1056, 1057, 1060, 1061, 1062
    QLabel* statistics_ = nullptr;         // 1067
    QPushButton* start_ = nullptr;         // 1009
    QPushButton* exit_ = nullptr;          // 1
    struct ToolButton {
        int id;
        int picture;
        int tooltip;
        QToolButton* button;
    };
    std::array<ToolButton, 11> toolbar_{};
};

}  // namespace kvx::ui

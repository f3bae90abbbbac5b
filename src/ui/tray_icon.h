#pragma once
// The main window's icon in the desktop's notification area, shown while the window is
// minimised there. GUI thread only.

#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace kvx::ui {

enum class Activity { Idle, Working, Stopping };

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // The tip is cut to this many characters, as the notification area has always shown it.
    static constexpr int kMaxTipLength = 63;

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop has a notification area at all.
    static bool Available();

    // Adds the icon; false when the desktop has no notification area.
    bool Add(Activity activity, const QString& tip);
    // Updates a shown icon; adds it again when it went away. Nothing when not shown.
    void Update(Activity activity, const QString& tip);
    void Remove();
    bool Shown() const { return shown_; }
    // The picture and tip shown now (tests).
    int ShownPicture() const { return picture_; }
    QString ShownTip() const;
    // A balloon message from the shown icon, with the program's icon; false when not shown.
    bool ShowMessage(const QString& title, const QString& text);

signals:
    // The user clicked the icon.
    void clicked();

private:
    void Apply(Activity activity, const QString& tip);

    QSystemTrayIcon* icon_ = nullptr;
    bool shown_ = false;
    int picture_ = 0;
};

// The picture of the notification-area icon for a state.
int TrayPictureOf(Activity activity);

}  // namespace kvx::ui

#pragma once
// The end message of a retrieval as a desktop notification, for a user who is not looking at
// the window (minimised, in the notification area, or another window active): through the
// notification area's icon when it is shown, otherwise org.freedesktop.Notifications on the
// session bus. The message box still shows and waits. GUI thread only; the bus call is
// asynchronous, so a slow or missing notification service never holds the window.

#include <QString>
#include <QVariantMap>
#include <functional>

namespace kvx::ui {

class TrayIcon;

struct DesktopNotification {
    QString appName;  // "Korvexambler"
    QString appIcon;  // the icon's theme name, as the desktop entry names it
    QString summary;
    QString body;
    QVariantMap hints;  // "desktop-entry" ties it to the program's entry
};

class DesktopNotifier {
public:
    // The service's Notify call; tests replace it.
    using Sender = std::function<void(const DesktopNotification&)>;

    DesktopNotifier();
    void SetSender(Sender sender) { sender_ = std::move(sender); }

    // Shows text through tray when it is shown, else through the sender.
    void Notify(const QString& summary, const QString& text, TrayIcon& tray);

private:
    Sender sender_;
};

// The notification that Notify sends over the bus (the program's name and icon, the text).
DesktopNotification MakeNotification(const QString& summary, const QString& text);

// Sends it to org.freedesktop.Notifications on the session bus; nothing without a bus.
void SendOverSessionBus(const DesktopNotification& n);

}  // namespace kvx::ui

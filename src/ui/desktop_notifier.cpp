// The notification through the tray icon or, without one, over the session bus.
#include "ui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>

#include "ui/tray_icon.h"

namespace kvx::ui {
namespace {

constexpr int kExpireDefault = -1;  // the server's own timeout

}  // namespace

DesktopNotification MakeNotification(const QString& summary, const QString& text) {
    DesktopNotification n;
    n.appName = QStringLiteral("Korvexambler");
    n.appIcon = QStringLiteral("korvexambler");
    n.summary = summary;
    n.body = text;
    n.hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("korvexambler"));
    return n;
}

void SendOverSessionBus(const DesktopNotification& n) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The body is plain text: a server that reads markup must not take a URL's "&" or "<" for it.
    QString body = n.body.toHtmlEscaped();
    call << n.appName << quint32(0) << n.appIcon << n.summary << body << QStringList{} << n.hints
         << qint32(kExpireDefault);
    bus.asyncCall(call);
}

DesktopNotifier::DesktopNotifier() : sender_(SendOverSessionBus) {}

void DesktopNotifier::Notify(const QString& summary, const QString& text, TrayIcon& tray) {
    if (tray.ShowMessage(summary, text)) return;
    if (sender_) sender_(MakeNotification(summary, text));
}

}  // namespace kvx::ui

// The tray icon's picture by activity, its tip and its messages.
#include "ui/tray_icon.h"

#include <QSystemTrayIcon>

#include "ui/pictures.h"

namespace kvx::ui {

int TrayPictureOf(Activity activity) {
    switch (activity) {
        case Activity::Working:
            return kTrayWorking;
        case Activity::Stopping:
            return kTrayStopping;
        case Activity::Idle:
            break;
    }
    return kTrayIdle;
}

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}

TrayIcon::~TrayIcon() { Remove(); }

bool TrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::Apply(Activity activity, const QString& tip) {
    // Needs icon_ to exist: Add creates it first, and Update comes here only while shown_ is set.
    picture_ = TrayPictureOf(activity);
    icon_->setIcon(PictureIcon(picture_));
    icon_->setToolTip(tip.left(kMaxTipLength));
}

bool TrayIcon::Add(Activity activity, const QString& tip) {
    if (!Available()) {
        shown_ = false;
        return false;
    }
    // Built and connected once, then reused after Remove, so a second Add does not make one click
    // emit clicked() twice.
    if (!icon_) {
        icon_ = new QSystemTrayIcon(this);
        connect(icon_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick) {
                        emit clicked();
                    }
                });
    }
    Apply(activity, tip);
    icon_->show();
    shown_ = icon_->isVisible();
    return shown_;
}

void TrayIcon::Update(Activity activity, const QString& tip) {
    if (!shown_) return;
    // shown_ is the state left by the last Add or Remove, isVisible() what Qt reports now. When
    // the icon has gone it is added again; if the notification area is gone too, Add clears shown_
    // and later updates do nothing until another Add succeeds.
    if (!icon_->isVisible()) {
        Add(activity, tip);
        return;
    }
    Apply(activity, tip);
}

QString TrayIcon::ShownTip() const { return icon_ ? icon_->toolTip() : QString(); }

bool TrayIcon::ShowMessage(const QString& title, const QString& text) {
    // Remove only hides the icon, so a non-null icon_ alone does not mean that it is shown.
    if (!shown_ || !icon_ || !QSystemTrayIcon::supportsMessages()) return false;
    icon_->showMessage(title, text, PictureIcon(kIconIdle));
    return true;
}

void TrayIcon::Remove() {
    if (!shown_) return;
    if (icon_) icon_->hide();
    shown_ = false;
}

}  // namespace kvx::ui

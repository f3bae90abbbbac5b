#pragma once
// The Connection page of the User Preferences: the Internet connection test and the reaction to
// successive connection failures.

#include <vector>

#include "ui/settings_frame.h"

class QCheckBox;
class QLineEdit;

namespace kvx::ui {

class ConnectionPage : public SettingsPage {
    Q_OBJECT
public:
    explicit ConnectionPage(QWidget* parent);
    void WriteBack() override;

    static std::vector<TooltipRow> Tooltips();

private:
    QCheckBox* doNotTest_;
    std::vector<QCheckBox*> modern_;  // in the order of kModernSwitches
    QLineEdit* cookieJar_;
    QCheckBox* acceptUnverified_;
    QLineEdit* caFile_;
    QCheckBox* httpsToHttp_;
    QCheckBox* checkDisconnect_;
};

}  // namespace kvx::ui

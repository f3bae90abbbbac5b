#pragma once
// The Proxy page of the User Preferences: whether and which proxy, its credentials, and who
// closes the connection.

#include "ui/settings_frame.h"

class QCheckBox;
class QLineEdit;

namespace kvx::ui {

class ProxyPage : public SettingsPage {
    Q_OBJECT
public:
    explicit ProxyPage(QWidget* parent);
    void WriteBack() override;

    static std::vector<TooltipRow> Tooltips();

private:
    void UpdateEnabling();

    QCheckBox* useProxy_;
    QLineEdit* port_;
    QLineEdit* host_;
    QCheckBox* useAuth_;
    QLineEdit* login_;
    QLineEdit* password_;
    QCheckBox* closeBySelf_;
};

}  // namespace kvx::ui

#pragma once
// The Integration page of the User Preferences: opening ".kvx" files with this program.

#include "ui/settings_frame.h"

class QTextEdit;

namespace kvx::ui {

class IntegrationPage : public SettingsPage {
    Q_OBJECT
public:
    explicit IntegrationPage(QWidget* parent);

    static std::vector<TooltipRow> Tooltips();

private:
    void ShowStatus();
    void Integrate();

    QTextEdit* status_;
};

}  // namespace kvx::ui

#pragma once
// The General page of the Project Settings: threads, time-out, retries, autosave, the duplicate
// rule, the project's totals and the project defaults.

#include "ui/settings_frame.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kvx::ui {

class GeneralPage : public SettingsPage {
    Q_OBJECT
public:
    explicit GeneralPage(QWidget* parent);
    void WriteBack() override;

    static std::vector<TooltipRow> Tooltips();

private:
    void Fill();

    QComboBox* threads_;
    QComboBox* timeout_;
    QComboBox* retries_;
    QComboBox* autosave_;
    QCheckBox* noDuplicates_;
    QLineEdit* totals_;
};

// The line of the project's totals, in the format of the session line.
QString ProjectTotalsLine();

}  // namespace kvx::ui

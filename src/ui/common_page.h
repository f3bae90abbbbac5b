#pragma once
// The Common page of the User Preferences: last project, interface language, tray, background,
// pop-up hints and the traffic limit.

#include "ui/settings_frame.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kvx {
struct LanguageEntry;
}

namespace kvx::ui {

class CommonPage : public SettingsPage {
    Q_OBJECT
public:
    explicit CommonPage(QWidget* parent);
    void WriteBack() override;

    static std::vector<TooltipRow> Tooltips();

private:
    const LanguageEntry* SelectedLanguage() const;
    void ApplySelectedLanguage();

    QCheckBox* rememberProject_;
    QComboBox* language_;
    QCheckBox* minimizeToTray_;
    QCheckBox* noBackground_;
    QCheckBox* tooltips_;
    QLineEdit* speedLimit_;
    QCheckBox* continueFiles_;
    QCheckBox* showLastPictures_;
};

}  // namespace kvx::ui

#pragma once
// The Access page: the server's credentials and whether refused credentials end the retrieval.

#include "ui/settings_frame.h"

class QCheckBox;
class QLineEdit;

namespace kvx::ui {

class AccessPage : public SettingsPage {
    Q_OBJECT
public:
    explicit AccessPage(QWidget* parent);
    void WriteBack() override;

    static std::vector<TooltipRow> Tooltips();

private:
    void Fill();

    QCheckBox* useAuth_;
    QLineEdit* login_;
    QLineEdit* password_;
    QCheckBox* cancelOnFailure_;
};

}  // namespace kvx::ui

#pragma once
// The HTTP Request page: the protocol version, which header fields are sent with which
// contents, the four presets and the Check! report.

#include "ui/settings_frame.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kvx::ui {

class RequestPage : public SettingsPage {
    Q_OBJECT
public:
    explicit RequestPage(QWidget* parent);
    void WriteBack() override;

    static std::vector<TooltipRow> Tooltips();

private:
    void Fill();
    void ApplyPreset(int preset);

    QComboBox* version_;
    QCheckBox* host_;
    QCheckBox* connection_;
    QLineEdit* connectionValue_;
    QLineEdit* referer_;
    QCheckBox* autoReferer_;
    QCheckBox* userAgent_;
    QLineEdit* userAgentValue_;
    QCheckBox* accept_;
    QLineEdit* acceptValue_;
    QCheckBox* language_;
    QLineEdit* languageValue_;
    QCheckBox* encoding_;
    QLineEdit* encodingValue_;
    QCheckBox* cookie_;
    QLineEdit* cookieValue_;
};

}  // namespace kvx::ui

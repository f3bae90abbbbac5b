#pragma once
// The Reply page: which reply fields are parsed, the short-picture limit, type conversions,
// the kind the site URL names, no retries on 404/403 and which redirects are followed.

#include "ui/settings_frame.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace kvx::ui {

class ReplyPage : public SettingsPage {
    Q_OBJECT
public:
    explicit ReplyPage(QWidget* parent);
    void WriteBack() override;

    static std::vector<TooltipRow> Tooltips();

private:
    void Fill();
    void EnableDependents();

    QCheckBox* contentLength_;
    QCheckBox* lastModified_;
    QCheckBox* excludeShort_;
    QLineEdit* minBytes_;
    QLabel* minBytesUnit_;
    QCheckBox* contentType_;
    QCheckBox* appendExtension_;
    QGroupBox* conversion_;
    QCheckBox* htmlToPicture_;
    QCheckBox* pictureToHtml_;
    QComboBox* siteKind_;
    QCheckBox* noRetry404_;
    QCheckBox* noRetry403_;
    QCheckBox* redirect301_;
    QCheckBox* redirect302_;
};

}  // namespace kvx::ui

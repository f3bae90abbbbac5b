// The Project Settings pages in their order, and the dialog that shows them.
#include "ui/project_settings_dialog.h"

#include "ui/access_page.h"
#include "ui/exclusions_page.h"
#include "ui/general_page.h"
#include "ui/queue_page.h"
#include "ui/reply_page.h"
#include "ui/request_page.h"

namespace kvx::ui {

// Builds the six project pages and runs them in one modal settings frame. Each row joins a number,
// a function that creates the page for a given parent, and that page's tooltips; moving a row
// moves its tab.
std::vector<SettingsPageRow> ProjectSettingsPages() {
    return {
        {212, [](QWidget* parent) { return new GeneralPage(parent); }, GeneralPage::Tooltips()},
        {213, [](QWidget* parent) { return new RequestPage(parent); }, RequestPage::Tooltips()},
        {214, [](QWidget* parent) { return new ReplyPage(parent); }, ReplyPage::Tooltips()},
        {376, [](QWidget* parent) { return new AccessPage(parent); }, AccessPage::Tooltips()},
        {215, [](QWidget* parent) { return new ExclusionsPage(parent); },
         ExclusionsPage::Tooltips()},
        {216, [](QWidget* parent) { return new QueuePage(parent); }, QueuePage::Tooltips()},
    };
}

void ShowProjectSettingsDialog(QWidget* parent) {
    SettingsFrame frame(220, FrameTitle::WithProject, ProjectSettingsPages(), parent);
    // Blocks until the dialog closes. Unlike ShowUserPreferencesDialog, no save to the settings
    // store follows.
    frame.exec();
}

}  // namespace kvx::ui

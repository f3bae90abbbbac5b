// The User Preferences pages in their order, and the dialog that shows them.
#include "ui/preferences_dialog.h"

#include "platform/settings_store.h"
#include "ui/common_page.h"
#include "ui/connection_page.h"
#include "ui/integration_page.h"
#include "ui/proxy_page.h"

namespace kvx::ui {

std::vector<SettingsPageRow> UserPreferencesPages() {
    return {
        {217, [](QWidget* parent) { return new CommonPage(parent); }, CommonPage::Tooltips()},
        {218, [](QWidget* parent) { return new ConnectionPage(parent); },
         ConnectionPage::Tooltips()},
        {352, [](QWidget* parent) { return new ProxyPage(parent); }, ProxyPage::Tooltips()},
        {219, [](QWidget* parent) { return new IntegrationPage(parent); },
         IntegrationPage::Tooltips()},
    };
}

void ShowUserPreferencesDialog(QWidget* parent) {
    SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages(), parent);
    frame.exec();
    // The frame has written the visible page back when it closed, so this save has it too.
    SettingsStore::SaveUserPreferences(CurrentPreferences);
}

}  // namespace kvx::ui

#include "ui/connection_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "project/settings_store.h"
#include "ui/control_binding.h"
#include "ui/preference_texts.h"

namespace kvx::ui {
namespace {

QPlainTextEdit* Explanation(QWidget* parent, const char* id, int slot) {
    QString text = UiString(slot);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto* field = new QPlainTextEdit(text, parent);
    Identify(field, id, UiString(80));
    field->setReadOnly(true);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return field;
}

// The switches for today's sites: each, when off, brings back the older behaviour.
struct ModernSwitch {
    const char* id;
    bool UserPreferences::*field;
    const char* key;
};
constexpr ModernSwitch kModernSwitches[] = {
    {"c1301", &UserPreferences::FollowModernRedirects, "Pref.FollowModernRedirects"},
    {"c1302", &UserPreferences::HonourRetryAfter, "Pref.HonourRetryAfter"},
    {"c1303", &UserPreferences::PauseBeforeRetry, "Pref.PauseBeforeRetry"},
    {"c1304", &UserPreferences::UseContentDispositionName, "Pref.UseContentDispositionName"},
    {"c1305", &UserPreferences::ModernLinkScan, "Pref.ModernLinkScan"},
    {"c1306", &UserPreferences::ModernPictureTypes, "Pref.ModernPictureTypes"},
    {"c1307", &UserPreferences::RememberSeenUrls, "Pref.RememberSeenUrls"},
};

}  // namespace

std::vector<TooltipRow> ConnectionPage::Tooltips() {
    return {{"c1076", 80}, {"c1077", 301}, {"c1075", 80}, {"c1074", 79}};
}

ConnectionPage::ConnectionPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("connectionPage"));
    QPlainTextEdit* why = Explanation(this, "c1076", 302);
    why->setMaximumHeight(why->fontMetrics().lineSpacing() * 4 + 12);
    doNotTest_ = MakeCheck(this, "c1077", UiString(300));
    QPlainTextEdit* disconnection = Explanation(this, "c1075", 228);
    checkDisconnect_ = MakeCheck(this, "c1074", UiString(260));

    QGroupBox* modern = MakeGroup(this, "c1300", PreferenceTextOf("Pref.ModernSites"));
    auto* modernLayout = new QVBoxLayout(modern);
    for (const ModernSwitch& s : kModernSwitches) {
        QCheckBox* box = MakeCheck(modern, s.id, PreferenceTextOf(s.key));
        if (CurrentPreferences.UseTooltips)
            box->setToolTip(PreferenceTextOf(std::string(s.key) + ".Tip"));
        Fill(box, CurrentPreferences.*s.field);
        // Stored at once: the engine reads it at its next job.
        connect(box, &QCheckBox::clicked, this,
                [field = s.field](bool on) { CurrentPreferences.*field = on; });
        modernLayout->addWidget(box);
        modern_.push_back(box);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(why);
    layout->addWidget(doNotTest_);
    layout->addWidget(disconnection, 1);
    layout->addWidget(checkDisconnect_);
    layout->addWidget(modern);

    Fill(doNotTest_, CurrentPreferences.DoNotTestConnection);
    Fill(checkDisconnect_, CurrentPreferences.CheckDisconnect);
    // The engine reads it at its next connection failure.
    connect(checkDisconnect_, &QCheckBox::clicked, this,
            [](bool on) { CurrentPreferences.CheckDisconnect = on; });
}

void ConnectionPage::WriteBack() {
    CurrentPreferences.DoNotTestConnection = doNotTest_->isChecked();
    CurrentPreferences.CheckDisconnect = checkDisconnect_->isChecked();
    for (size_t i = 0; i < modern_.size(); ++i)
        CurrentPreferences.*kModernSwitches[i].field = modern_[i]->isChecked();
}

}  // namespace kvx::ui

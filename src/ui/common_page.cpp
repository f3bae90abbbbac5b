// The Common page's controls, the language list, and their writing back to the preferences.
#include "ui/common_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <iterator>
#include <limits>

#include "platform/settings_store.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"
#include "ui/control_binding.h"
#include "ui/preference_texts.h"

namespace kvx::ui {
namespace {

// About as many characters of a language's name as the list shows.
constexpr int kShownNameChars = 40;

}  // namespace

std::vector<TooltipRow> CommonPage::Tooltips() {
    return {{"c1076", 81}, {"c1077", 82}, {"c1078", 375}, {"c1079", 94}, {"c1161", 394}};
}

CommonPage::CommonPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("commonPage"));

    rememberProject_ = MakeCheck(this, "c1076", UiString(258));
    QLabel* languageLabel = MakeLabel(this, "c1099", UiString(259));
    language_ = MakeList(this, "c1077", UiString(259));
    languageLabel->setBuddy(language_);
    minimizeToTray_ = MakeCheck(this, "c1078", UiString(374));
    noBackground_ = MakeCheck(this, "c1079", UiString(93));
    tooltips_ = MakeCheck(this, "c1063", UiString(238));
    QLabel* limitLabel = MakeLabel(this, "c1162", UiString(393));
    speedLimit_ = MakeField(this, "c1161", UiString(393));
    speedLimit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), speedLimit_));
    limitLabel->setBuddy(speedLimit_);
    continueFiles_ = MakeCheck(this, "c1320", PreferenceTextOf("Pref.ContinueEarlierFiles"));
    if (CurrentPreferences.UseTooltips)
        continueFiles_->setToolTip(PreferenceTextOf("Pref.ContinueEarlierFiles.Tip"));
    showLastPictures_ = MakeCheck(this, "c1321", PreferenceTextOf("Pref.ShowLastPictures"));
    showLastPictures_->setAccessibleDescription(PreferenceTextOf("Pref.ShowLastPictures.Tip"));
    if (CurrentPreferences.UseTooltips)
        showLastPictures_->setToolTip(PreferenceTextOf("Pref.ShowLastPictures.Tip"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(rememberProject_);
    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(languageLabel);
    languageRow->addWidget(language_, 1);
    layout->addLayout(languageRow);
    layout->addWidget(minimizeToTray_);
    layout->addWidget(noBackground_);
    layout->addWidget(tooltips_);
    auto* limitRow = new QHBoxLayout;
    limitRow->addWidget(limitLabel);
    limitRow->addWidget(speedLimit_);
    limitRow->addWidget(MakeLabel(this, "bpsLabel", QStringLiteral("bps")));
    limitRow->addStretch(1);
    layout->addLayout(limitRow);
    layout->addWidget(continueFiles_);
    layout->addWidget(showLastPictures_);
    layout->addStretch(1);

    const UserPreferences& prefs = CurrentPreferences;
    Fill(rememberProject_, prefs.RememberProject);
    Fill(minimizeToTray_, prefs.MinimizeToTray);
    Fill(noBackground_, prefs.NoFancyBackground);
    Fill(tooltips_, prefs.UseTooltips);
    Fill(speedLimit_, std::to_string(prefs.SpeedLimit), 10);
    Fill(continueFiles_, prefs.ContinueEarlierFiles);
    Fill(showLastPictures_, prefs.ShowLastPictures);

    QStringList names;
    int current = -1;
    int index = 0;
    for (const LanguageEntry& entry : Languages()) {
        names.push_back(entry.languageName ? ToQt(*entry.languageName)
                                           : QStringLiteral("English (default)"));
        if (&entry == &CurrentLanguage()) current = index;
        ++index;
    }
    Fill(language_, names, current);
    // A language file may name itself at length: the list shows the start of a long name, and
    // the whole name as its tip and to assistive tools, so the page stays within the screen.
    const int nameWidth = language_->fontMetrics().averageCharWidth() * kShownNameChars;
    language_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    language_->setMinimumContentsLength(kShownNameChars / 2);
    const QSignalBlocker block(language_);
    for (int i = 0; i < names.size(); ++i) {
        const QString shown = language_->fontMetrics().elidedText(names[i], Qt::ElideRight, nameWidth);
        if (shown == names[i]) continue;
        language_->setItemText(i, shown);
        language_->setItemData(i, names[i], Qt::ToolTipRole);
        language_->setItemData(i, names[i], Qt::AccessibleTextRole);
    }

    // A new language takes effect at once: the pages made from now on and the frame's title
    // at the next tab change read the new texts.
    connect(language_, &QComboBox::currentIndexChanged, this, [this] { ApplySelectedLanguage(); });
    connect(tooltips_, &QCheckBox::toggled, this,
            [](bool on) { CurrentPreferences.UseTooltips = on; });
    // The engine reads it when it next looks for a picture's file.
    connect(continueFiles_, &QCheckBox::toggled, this,
            [](bool on) { CurrentPreferences.ContinueEarlierFiles = on; });
}

// Turns the selected row into its entry by walking the list from the start; row 2 is the third
// entry. The result points into Languages() and is not the caller's to delete. It is null when no
// row is selected.
const LanguageEntry* CommonPage::SelectedLanguage() const {
    const int index = language_->currentIndex();
    LanguageList& list = Languages();
    if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
    return &*std::next(list.begin(), index);
}

void CommonPage::ApplySelectedLanguage() {
    const LanguageEntry* entry = SelectedLanguage();
    if (!entry || entry == &CurrentLanguage()) return;
    CurrentPreferences.LanguageChosen = true;  // also "English (default)": it sticks
    SetCurrentLanguage(*entry);
    ApplyLanguage(*entry);
}

void CommonPage::WriteBack() {
    ApplySelectedLanguage();
    UserPreferences& prefs = CurrentPreferences;
    prefs.RememberProject = rememberProject_->isChecked();
    prefs.MinimizeToTray = minimizeToTray_->isChecked();
    prefs.ContinueEarlierFiles = continueFiles_->isChecked();
    prefs.ShowLastPictures = showLastPictures_->isChecked();
    if (prefs.NoFancyBackground != noBackground_->isChecked()) {
        prefs.NoFancyBackground = noBackground_->isChecked();
        UiTextsChanged.store(true);  // the window repaints with or without its picture
    }
    // A limit beyond the stored number's range means "as fast as that": it never wraps into a
    // negative limit.
    const auto limit = LeadingUnsigned(speedLimit_->text());
    prefs.SpeedLimit = static_cast<int32_t>(
        std::min<uint32_t>(limit.value_or(0), std::numeric_limits<int32_t>::max()));
}

}  // namespace kvx::ui

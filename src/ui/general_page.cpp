// The General page's choices and totals line, filled from the project and written back.
#include "ui/general_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/status.h"
#include "model/project.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"
#include "ui/control_binding.h"

namespace kvx::ui {
namespace {

// The retry limits the page offers: 1-5, 10-50 by 5, 60-100 by 10.
std::vector<int> RetryChoices() {
    // The result runs in ascending order and has 5 + 9 + 5 = 19 entries. Fill puts them into the
    // list in this order, so a limit of 25 is found at index 8.
    std::vector<int> choices;
    for (int n = 1; n <= 5; ++n) choices.push_back(n);
    for (int n = 10; n <= 50; n += 5) choices.push_back(n);
    for (int n = 60; n <= 100; n += 10) choices.push_back(n);
    return choices;
}

// Both ends are included, so the entry at index i reads from + i. Fill depends on this when it
// selects by value - 1. A from above to gives an empty list.
QStringList Numbers(int from, int to) {
    QStringList entries;
    for (int n = from; n <= to; ++n) entries << QString::number(n);
    return entries;
}

}  // namespace

// Builds the text anew from CurrentProject on each call and keeps nothing, so a caller must ask
// again once the totals have changed.
QString ProjectTotalsLine() {
    const Project& p = CurrentProject;
    return ToQt(StatisticsLineFor(ReadStat(p.TotalPages), ReadStat(p.TotalPictures),
                                  ReadStat(p.TotalErrors), ReadStat(p.TotalBytes),
                                  ReadStat(p.TotalSeconds)));
}

// The names must match those the constructor gives its controls. They are unique within a page
// only: "c1071" is the Save button here and the status text on the Integration page.
std::vector<TooltipRow> GeneralPage::Tooltips() {
    return {{"c1017", 30}, {"c1026", 31}, {"c1029", 32},  {"c1030", 33}, {"c1070", 34},
            {"c1163", 25}, {"c1071", 99}, {"c1072", 387}, {"c1113", 306}};
}

// Makes the controls, lays them out, connects them and fills them last, since Fill writes to all
// six members.
GeneralPage::GeneralPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("generalPage"));
    auto* grid = new QGridLayout;

    auto addRow = [&](int row, const char* labelId, int labelSlot, QComboBox* list,
                      const char* unitId, int unitSlot) {
        // The label takes the same text slot as its list's name, so the two agree in every
        // language. As its buddy, the list gets the focus when the label's mnemonic is pressed.
        QLabel* label = MakeLabel(this, labelId, UiString(labelSlot));
        label->setBuddy(list);
        grid->addWidget(label, row, 0);
        grid->addWidget(list, row, 1);
        // A row without a unit passes nullptr, and its unit slot of 0 is then never looked up.
        if (unitId) grid->addWidget(MakeLabel(this, unitId, UiString(unitSlot)), row, 2);
    };
    // The lists must exist before the addRow calls, which take the pointers by value.
    threads_ = MakeList(this, "c1017", UiString(251));
    timeout_ = MakeList(this, "c1026", UiString(252));
    retries_ = MakeList(this, "c1029", UiString(253));
    autosave_ = MakeList(this, "c1030", UiString(254));
    addRow(0, "c1093", 251, threads_, nullptr, 0);
    addRow(1, "c1094", 252, timeout_, "c1097", 255);
    addRow(2, "c1095", 253, retries_, "c1098", 256);
    addRow(3, "c1096", 254, autosave_, nullptr, 0);
    // Column 3 is empty and takes the spare width, which keeps labels, lists and units close
    // together.
    grid->setColumnStretch(3, 1);

    noDuplicates_ = MakeCheck(this, "c1113", UiString(305));

    totals_ = MakeField(this, "c1163", UiString(25));
    // Read-only rather than disabled, so the line can still be selected and copied.
    totals_->setReadOnly(true);
    QPushButton* clear = MakeButton(this, "c1070", UiString(257));
    QPushButton* save = MakeButton(this, "c1071", UiString(98));
    QPushButton* apply = MakeButton(this, "c1072", UiString(386));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(apply);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(noDuplicates_);
    layout->addWidget(totals_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    for (QComboBox* list : {threads_, timeout_, retries_, autosave_}) {
        connect(list, &QComboBox::currentIndexChanged, this, [] { SetModified(); });
    }
    connect(clear, &QPushButton::clicked, this, [this] {
        ClearProjectStatistics();
        Fill();
    });
    connect(save, &QPushButton::clicked, this, [this] {
        // The page's choices must be in CurrentProject before it is saved as the defaults; without
        // this step the values from before the edits would be saved.
        WriteBack();
        SaveProjectDefaults(CurrentProject);
        ApplyProjectDefaults(CurrentProject);
        Fill();
    });
    connect(apply, &QPushButton::clicked, this, [this] {
        // There is no WriteBack here: the defaults go into the project, and Fill then replaces
        // whatever the page showed.
        ApplyProjectDefaults(CurrentProject);
        Fill();
    });

    Fill();
}

// Reloads the whole page from the project. The ui:: prefix is needed on the helpers, because
// inside the class a plain Fill names this member and hides them.
void GeneralPage::Fill() {
    const Project& p = CurrentProject;
    ui::Fill(threads_, Numbers(1, 5), p.NumThreads - 1);
    ui::Fill(timeout_, Numbers(1, 15), p.TimeoutMinutes - 1);

    QStringList retryEntries;
    int retrySelected = 0;  // the first entry when none equals the limit
    const std::vector<int> choices = RetryChoices();
    for (size_t i = 0; i < choices.size(); ++i) {
        retryEntries << QString::number(choices[i]);
        if (choices[i] == p.MaxRetries) retrySelected = static_cast<int>(i);
    }
    ui::Fill(retries_, retryEntries, retrySelected);

    QStringList autosaveEntries{UiString(294)};
    for (int minutes = 1; minutes <= 30; ++minutes) {
        // The entry for "off" or its like sits at index 0, so the index of each later entry equals
        // its minutes: index 10 is 10 minutes. WriteBack stores the index on that basis.
        autosaveEntries << ToQt(FormatText(UiText(188), {minutes}));
    }
    ui::Fill(autosave_, autosaveEntries, p.AutosaveMinutes);

    ui::Fill(noDuplicates_, p.NoDuplicateUrls);
    totals_->setText(ProjectTotalsLine());
}

// Takes the numbers from the entries' texts, except for autosave, where the index is the value.
// The fallbacks 5, 5, 3 and 10 apply when a list yields no number or has no current entry.
void GeneralPage::WriteBack() {
    Project& p = CurrentProject;
    p.NumThreads = static_cast<int32_t>(LeadingUnsigned(threads_->currentText()).value_or(5));
    p.TimeoutMinutes = static_cast<int32_t>(LeadingUnsigned(timeout_->currentText()).value_or(5));
    p.MaxRetries =
        static_cast<uint16_t>(LeadingUnsigned(retries_->currentText()).value_or(3) & 0xFFFF);
    const int autosave = autosave_->currentIndex();
    p.AutosaveMinutes = autosave >= 0 ? autosave : 10;
    const bool noDuplicates = noDuplicates_->isChecked();
    // The four lists report a change through their own signal, but the check box has no such
    // connection. Comparing first keeps an untouched box from marking the project as modified.
    if (noDuplicates != p.NoDuplicateUrls) {
        p.NoDuplicateUrls = noDuplicates;
        SetModified();
    }
}

}  // namespace kvx::ui

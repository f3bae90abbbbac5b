// The Exclusions page's list and its mask commands.
#include "ui/exclusions_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/masks.h"
#include "platform/dialogs.h"
#include "platform/help.h"
#include "model/project.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"
#include "ui/control_binding.h"
#include "ui/mask_dialog.h"

namespace kvx::ui {

// Shows the project's exclusion masks in a list and runs the commands on them. The masks live in
// the model, not in the list: each command works on the model or opens MaskDialog, then Fill
// rebuilds the rows from MasksTexts. A row number therefore serves as the mask's index, which
// holds only while the list matches the model. Removing and clearing take effect at once after a
// question, whereas the check box is stored by WriteBack.
std::vector<TooltipRow> ExclusionsPage::Tooltips() {
    return {{"masksList", 55}, {"masksAdd", 56},           {"masksRemove", 57}, {"masksClear", 58},
            {"masksHelp", 59}, {"masksOnlyMatching", 236}, {"masksEdit", 399}};
}

ExclusionsPage::ExclusionsPage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("exclusionsPage"));

    list_ = new QListWidget(this);
    Identify(list_, "masksList", UiString(215));
    // Lets Qt measure one row for all of them, which holds here because each row is a single mask
    // text.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Key presses go to the list while it has the focus; the filter is how the page sees Delete.
    list_->installEventFilter(this);

    // Made in the order they are read, which is the order Tab visits them.
    QPushButton* add = MakeButton(this, "masksAdd", UiString(285));
    QPushButton* edit = MakeButton(this, "masksEdit", UiString(398));
    QPushButton* remove = MakeButton(this, "masksRemove", UiString(286));
    QPushButton* clear = MakeButton(this, "masksClear", UiString(287));
    QPushButton* help = MakeButton(this, "masksHelp", UiString(284));
    onlyMatching_ = MakeCheck(this, "masksOnlyMatching", UiString(203));

    auto* commands = new QGridLayout;
    commands->addWidget(add, 0, 0);
    commands->addWidget(edit, 0, 1);
    commands->addWidget(remove, 0, 2);
    commands->addWidget(clear, 1, 0);
    commands->addWidget(help, 1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(commands);
    layout->addWidget(onlyMatching_);

    connect(help, &QPushButton::clicked, this,
            [this] { ShowHelp(this, CurrentLanguage().helpFile, 0, "masks"); });
    connect(add, &QPushButton::clicked, this, &ExclusionsPage::AddMask);
    connect(edit, &QPushButton::clicked, this, &ExclusionsPage::EditMask);
    connect(remove, &QPushButton::clicked, this, &ExclusionsPage::RemoveMask);
    connect(clear, &QPushButton::clicked, this, &ExclusionsPage::ClearMasks);
    // The first click of the double click has already selected the row, so EditMask finds it
    // through Selected.
    connect(list_, &QListWidget::itemDoubleClicked, this, &ExclusionsPage::EditMask);

    // The qualifier is needed: the member function Fill hides the free functions of that name
    // inside this class.
    ui::Fill(onlyMatching_, CurrentProject.OnlyMatchingMasks);
    Fill();
}

// Delete on the list does the same as the Remove button, question included. The key is consumed so
// that the list does not handle it as well.
bool ExclusionsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        RemoveMask();
        return true;
    }
    return SettingsPage::eventFilter(watched, event);
}

void ExclusionsPage::Fill() {
    // Has to be read before clear, which drops the selection.
    const std::optional<size_t> previous = Selected();
    list_->clear();
    for (const std::string& mask : MasksTexts()) list_->addItem(ToQt(mask));
    // Keeps the position, not the mask: after removing row 1 of three, the mask that followed is
    // selected. After removing the last row the old index is out of range and nothing is selected.
    if (previous && *previous < static_cast<size_t>(list_->count())) {
        list_->setCurrentRow(static_cast<int>(*previous));
    }
}

// Goes by the selection rather than the current row, as a list can have a current row with nothing
// selected. Single selection mode means there is at most one entry to look at.
std::optional<size_t> ExclusionsPage::Selected() const {
    const QList<QListWidgetItem*> rows = list_->selectedItems();
    if (rows.isEmpty()) return std::nullopt;
    return static_cast<size_t>(list_->row(rows.front()));
}

void ExclusionsPage::WriteBack() {
    const bool on = onlyMatching_->isChecked();
    // The project is marked modified only by a real change, so opening and leaving the page does
    // not do it.
    if (on != CurrentProject.OnlyMatchingMasks) {
        CurrentProject.OnlyMatchingMasks = on;
        SetModified();
    }
}

// No index tells the dialog that there is no existing mask to edit. The list is rebuilt however
// the dialog ended.
void ExclusionsPage::AddMask() {
    MaskDialog dialog(std::nullopt, this);
    dialog.exec();
    Fill();
}

// Reached from the Edit button, which works without a selection, and from a double click.
void ExclusionsPage::EditMask() {
    const std::optional<size_t> row = Selected();
    if (!row) {
        ShowMessageBox(UiText(172), UiText(172), BoxIcon::Warning);
    } else if (*row >= MasksCount()) {
        // The row exists in the list but no longer in the model; the Fill below brings the two
        // together again.
        ShowMessageBox(UiText(173), kProgramCaption, BoxIcon::Error);
    } else {
        MaskDialog dialog(*row, this);
        dialog.exec();
    }
    Fill();
}

// The return without a selection skips Fill, as nothing can have changed.
void ExclusionsPage::RemoveMask() {
    const std::optional<size_t> row = Selected();
    if (!row) {
        ShowMessageBox(UiText(199), UiText(172), BoxIcon::Warning);
        return;
    }
    if (ShowMessageBox(UiText(200), kProgramCaption, BoxIcon::Question, BoxButtons::YesNo) ==
        BoxAnswer::Yes) {
        // A false result means that no mask was removed, so the project is not marked modified and
        // the error is shown instead.
        if (MasksRemoveAt(*row)) {
            SetModified();
        } else {
            ShowMessageBox(UiText(173), kProgramCaption, BoxIcon::Error);
        }
    }
    Fill();
}

void ExclusionsPage::ClearMasks() {
    // Nothing to clear, so no question is asked and the project stays unmodified.
    if (MasksCount() == 0) return;
    // Losing the whole list is the bigger step, so this question is asked with No as the default,
    // unlike the one for a single mask.
    if (ShowMessageBox(UiText(201), kProgramCaption, BoxIcon::Question,
                       BoxButtons::YesNoDefaultNo) == BoxAnswer::Yes) {
        MasksClear();
        SetModified();
    }
    Fill();
}

}  // namespace kvx::ui

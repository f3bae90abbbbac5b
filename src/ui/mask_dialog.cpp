// The mask dialog's field, its Paste and its Store.
#include "ui/mask_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/mask_check.h"
#include "model/masks.h"
#include "platform/dialogs.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "texts/ui_strings.h"
#include "ui/control_binding.h"
#include "ui/mnemonics.h"
#include "ui/settings_frame.h"

namespace kvx::ui {

// Builds the dialog and, when editing, fills the field from the mask list; Paste and Store then
// work on that one field. index_ decides the path throughout: with a position Store replaces that
// entry, without one it adds. Since the position is kept from construction until Store, the list
// must not be reordered while the dialog is open.
MaskDialog::MaskDialog(std::optional<size_t> index, QWidget* parent)
    : QDialog(parent), index_(index) {
    setObjectName(QStringLiteral("maskDialog"));
    setWindowTitle(UiString(240));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    QLabel* label = MakeLabel(this, "maskLabel", UiString(241));
    mask_ = MakeField(this, "maskText", UiString(241));
    mask_->setMinimumWidth(360);
    // AssignMnemonics gives a label a key only if it has a buddy, and the key then moves the focus
    // to the field.
    label->setBuddy(mask_);
    QPushButton* paste = MakeButton(this, "maskPaste", UiString(242));
    QPushButton* store = MakeButton(this, "maskStore", UiString(243));
    QPushButton* cancel = MakeButton(this, "maskCancel", UiString(244));
    store->setDefault(true);
    store->setAutoDefault(true);

    auto* field = new QHBoxLayout;
    field->addWidget(label);
    field->addWidget(mask_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(paste);
    buttons->addStretch(1);
    buttons->addWidget(store);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(field);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    static constexpr TooltipRow kTips[] = {
        {"maskStore", 68}, {"maskCancel", 69}, {"maskPaste", 70}, {"maskText", 71}};
    if (CurrentPreferences.UseTooltips) ApplyTooltips(this, kTips);

    std::string text;
    if (index_) {
        const std::vector<std::string> masks = MasksTexts();
        // A position past the end of the list leaves the text empty instead of reading out of
        // range.
        if (*index_ < masks.size()) text = masks[*index_];
    }
    ui::Fill(mask_, text, static_cast<int>(kMaxMaskLength));

    connect(paste, &QPushButton::clicked, this, &MaskDialog::Paste);
    connect(store, &QPushButton::clicked, this, &MaskDialog::Store);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Runs last, when the label and buttons already have the texts the keys are chosen from.
    AssignMnemonics(this);
}

// Replaces the whole field, not just the selection. A clipboard without text, such as one holding
// only a picture, gives an error and leaves the field as it was.
void MaskDialog::Paste() {
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) {
        ShowMessageBox(UiText(211), kProgramCaption, BoxIcon::Error);
        return;
    }
    // Whole characters only, within the mask's byte limit.
    mask_->setText(ToQt(Utf8Within(text, kMaxMaskLength)));
}

void MaskDialog::Store() {
    const std::string mask = ReadText(mask_, kMaxMaskLength);
    // CheckMask returns 0 for an accepted mask, otherwise the number of the string that explains
    // the refusal; the caption is chosen from the same number.
    if (const int refusal = CheckMask(mask); refusal != 0) {
        ShowMessageBox(UiText(refusal), UiText(MaskCheckCaption(refusal)), BoxIcon::Warning);
        return;
    }
    const bool stored = index_ ? MasksReplaceAt(*index_, mask) : MasksAdd(mask);
    if (!stored) {
        ShowMessageBox(UiText(173), kProgramCaption, BoxIcon::Error);
        return;
    }
    // Reached only after the list took the mask, so a refused or failed store neither marks a
    // change nor closes the dialog.
    SetModified();
    accept();
}

}  // namespace kvx::ui

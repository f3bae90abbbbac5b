// The queue item dialog's fields and its Store, with the reason for a refused item.
#include "ui/item_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>
#include <string>
#include <utility>

#include "model/queue.h"
#include "platform/dialogs.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"
#include "ui/control_binding.h"
#include "ui/mnemonics.h"
#include "ui/settings_frame.h"

namespace kvx::ui {
namespace {

// The reason shown under "Item has not been added".
std::string RefusalReason(QueueAddResult result) {
    // Added is listed so that the switch names each result without a default. Store asks for a
    // reason after a failed add, so Added here means that none was reported, and the general text
    // 173 is used.
    switch (result) {
        case QueueAddResult::BadUrl:
            return UiText(196);
        case QueueAddResult::RetryLimit:
            // The message carries the project's current limit, so the user sees which number the
            // count was measured against.
            return FormatText(UiText(194), {static_cast<int>(CurrentProject.MaxRetries)});
        case QueueAddResult::NoMemory:
            return UiText(195);
        case QueueAddResult::Excluded:
            return UiText(197);
        case QueueAddResult::Duplicate:
            return UiText(110);
        case QueueAddResult::Added:
            break;
    }
    return UiText(173);
}

// The retry count as typed: a whole unsigned number, else 0; above the field's range it stays
// at the largest count instead of wrapping.
uint16_t RetryCountOf(const QString& text) {
    // " 12 " gives 12, while "-1", "3x" and an empty text give 0.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return 0;
    for (QChar c : trimmed) {
        // Comparing with '0' to '9' refuses the digits of other scripts, which QChar::isDigit
        // would accept.
        if (c.unicode() < '0' || c.unicode() > '9') return 0;
    }
    const uint32_t value = LeadingUnsigned(trimmed).value_or(0);
    // A plain cast would turn 65536 into 0; with the minimum taken first, 99999 becomes 65535.
    return static_cast<uint16_t>(std::min<uint32_t>(value, std::numeric_limits<uint16_t>::max()));
}

}  // namespace

// Creates and lays out the controls, fills them from the queue item or from the defaults of
// QueueItemFields, and connects the buttons last. The index is kept for Store, where it decides
// between replacing and adding.
ItemDialog::ItemDialog(std::optional<size_t> index, QWidget* parent)
    : QDialog(parent), index_(index) {
    setObjectName(QStringLiteral("itemDialog"));
    setWindowTitle(UiString(245));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    url_ = MakeField(this, "itemUrl", UiString(246));
    baseUrl_ = MakeField(this, "itemBaseUrl", UiString(247));
    kind_ = MakeList(this, "itemType", UiString(248));
    retryCount_ = MakeField(this, "itemRetryCount", UiString(249));
    url_->setMinimumWidth(360);

    auto* form = new QFormLayout;
    form->addRow(MakeLabel(this, "itemUrlLabel", UiString(246)), url_);
    form->addRow(MakeLabel(this, "itemBaseUrlLabel", UiString(247)), baseUrl_);
    form->addRow(MakeLabel(this, "itemTypeLabel", UiString(248)), kind_);
    form->addRow(MakeLabel(this, "itemRetryCountLabel", UiString(249)), retryCount_);

    QLabel* hint = MakeLabel(this, "itemHint", UiString(250));
    hint->setWordWrap(true);

    QPushButton* store = MakeButton(this, "itemStore", UiString(243));
    QPushButton* cancel = MakeButton(this, "itemCancel", UiString(244));
    // Return in one of the fields presses this button.
    store->setDefault(true);
    store->setAutoDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(store);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addLayout(buttons);
    // The dialog keeps the size its layout asks for, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The names must match the object names given above. The preference is read once, so changing
    // it does not affect a dialog that is already open.
    static constexpr TooltipRow kTips[] = {
        {"itemUrl", 72},  {"itemBaseUrl", 73}, {"itemType", 74}, {"itemRetryCount", 75},
        {"itemHint", 76}, {"itemCancel", 77},  {"itemStore", 78}};
    if (CurrentPreferences.UseTooltips) ApplyTooltips(this, kTips);

    // The two kinds are written as such: they name the queue's own values.
    QueueItemFields fields;
    if (index_) {
        // If the queue has no item at this position, the fields keep their defaults.
        if (auto item = QueueItemAt(*index_)) fields = *item;
    }
    // The order of the entries is a rule: Store reads index 1 as Picture and any other as an HTML
    // page.
    ui::Fill(kind_, {QStringLiteral("HTML page"), QStringLiteral("Picture")},
             fields.kind == ItemKind::Picture ? 1 : 0);
    ui::Fill(url_, fields.url, 32767);
    ui::Fill(baseUrl_, fields.baseUrl, 32767);
    // The queue's limit counts UTF-8 bytes, not characters: "ü" takes two. A limit on the number
    // of characters would not be enough.
    LimitUtf8Bytes(url_, kMaxQueueUrlBytes, QStringLiteral("URL"));
    LimitUtf8Bytes(baseUrl_, kMaxQueueUrlBytes, QStringLiteral("Base URL"));
    ui::Fill(retryCount_, std::to_string(fields.retryCount), 5);

    connect(store, &QPushButton::clicked, this, &ItemDialog::Store);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Runs last, when the labels and buttons have their texts.
    AssignMnemonics(this);
}

// Checks the fields in turn and stops at the first problem with a message. accept() is reached
// only after the queue has taken the item, so a refusal leaves the dialog open with what was
// typed.
void ItemDialog::Store() {
    QueueItemFields fields;
    // toStdString gives UTF-8, so size() below counts bytes, as the limit does.
    fields.url = url_->text().toStdString();
    fields.baseUrl = baseUrl_->text().toStdString();
    fields.kind = kind_->currentIndex() == 1 ? ItemKind::Picture : ItemKind::HtmlPage;
    fields.retryCount = RetryCountOf(retryCount_->text());
    // The URL is the one required field; an empty base URL goes on to the queue.
    if (fields.url.empty()) {
        ShowMessageBox(UiText(191), UiText(192), BoxIcon::Warning);
        return;
    }
    // The queue holds what a project file can: a longer text is named, not taken.
    for (const auto& [text, name] :
         {std::pair{&fields.url, "URL"}, std::pair{&fields.baseUrl, "Base URL"}}) {
        // A text of exactly kMaxQueueUrlBytes still passes.
        if (text->size() <= kMaxQueueUrlBytes) continue;
        ShowMessageBox(std::string(name) + " is " + std::to_string(text->size()) +
                           " bytes long; the queue holds at most " +
                           std::to_string(kMaxQueueUrlBytes) + " bytes there.",
                       index_ ? std::string(kProgramCaption) : UiText(198), BoxIcon::Warning);
        return;
    }
    // An edit goes to the position given when the dialog was opened and ends here, without
    // reaching QueueAdd and its reasons for refusal.
    if (index_) {
        if (!QueueReplaceAt(*index_, fields)) {
            ShowMessageBox(UiText(173), kProgramCaption, BoxIcon::Error);
            return;
        }
        SetModified();
        accept();
        return;
    }
    // Starts as Added, which RefusalReason turns into the general text should QueueAdd fail
    // without setting a reason.
    QueueAddResult result = QueueAddResult::Added;
    if (QueueAdd(fields.url, fields.baseUrl, fields.kind, fields.retryCount, &result)) {
        SetModified();
        accept();
        return;
    }
    ShowMessageBox(UiText(193) + RefusalReason(result), UiText(198), BoxIcon::Warning);
}

}  // namespace kvx::ui

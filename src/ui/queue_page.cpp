// The Retrieval Queue page's list and its item commands.
#include "ui/queue_page.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QKeyEvent>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/display_text.h"
#include "model/queue.h"
#include "engine/status.h"
#include "http/url.h"
#include "platform/dialogs.h"
#include "platform/frontend.h"
#include "model/project.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"
#include "ui/control_binding.h"
#include "ui/item_dialog.h"
#include "ui/queue_model.h"

namespace kvx::ui {

std::vector<TooltipRow> QueuePage::Tooltips() {
    return {{"queueList", 60},   {"queueApplyExclusions", 61}, {"queueAdd", 62},
            {"queueRemove", 63}, {"queueClear", 64},           {"queueCopy", 65},
            {"queueEdit", 317}};
}

QueuePage::QueuePage(QWidget* parent) : SettingsPage(parent) {
    setObjectName(QStringLiteral("queuePage"));

    model_ = new QueueModel(this);
    list_ = new QListView(this);
    Identify(list_, "queueList", UiString(216));
    list_->setModel(model_);
    // Every row is one line of text: the view needs no per-row measuring for a long queue.
    list_->setUniformItemSizes(true);
    list_->setLayoutMode(QListView::Batched);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->installEventFilter(this);

    QPushButton* apply = MakeButton(this, "queueApplyExclusions", UiString(288));
    QPushButton* add = MakeButton(this, "queueAdd", UiString(289));
    QPushButton* remove = MakeButton(this, "queueRemove", UiString(290));
    QPushButton* copy = MakeButton(this, "queueCopy", UiString(291));
    QPushButton* edit = MakeButton(this, "queueEdit", UiString(390));
    QPushButton* clear = MakeButton(this, "queueClear", UiString(292));

    auto* commands = new QGridLayout;
    commands->addWidget(apply, 0, 0);
    commands->addWidget(add, 0, 1);
    commands->addWidget(remove, 0, 2);
    commands->addWidget(copy, 1, 0);
    commands->addWidget(edit, 1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(commands);
    layout->addSpacing(6);
    layout->addWidget(clear, 0, Qt::AlignLeft);

    connect(apply, &QPushButton::clicked, this, &QueuePage::ApplyMasks);
    connect(add, &QPushButton::clicked, this, &QueuePage::AddItem);
    connect(remove, &QPushButton::clicked, this, &QueuePage::RemoveItem);
    connect(copy, &QPushButton::clicked, this, &QueuePage::CopyItem);
    connect(edit, &QPushButton::clicked, this, &QueuePage::EditItem);
    connect(clear, &QPushButton::clicked, this, &QueuePage::ClearQueue);
    connect(list_, &QListView::doubleClicked, this, &QueuePage::ShowItemInformation);
}

void QueuePage::Opened() { Fill(); }

bool QueuePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            RemoveItem();
            return true;
        }
    }
    return SettingsPage::eventFilter(watched, event);
}

void QueuePage::Fill() {
    // Looking at the queue releases a hold set in the main window.
    SetQueueOnHold(false);
    const std::optional<size_t> previous = Selected();
    model_->Reload();
    if (previous && *previous < static_cast<size_t>(model_->rowCount())) {
        list_->setCurrentIndex(model_->index(static_cast<int>(*previous)));
    }
    UpdateStatistics();
    CurrentFrontEnd().UpdateTitle();
}

std::optional<size_t> QueuePage::Selected() const {
    const QModelIndexList rows = list_->selectionModel()->selectedIndexes();
    if (rows.isEmpty()) return std::nullopt;
    return static_cast<size_t>(rows.front().row());
}

std::optional<size_t> QueuePage::SelectedOrSay(int textSlot) {
    std::optional<size_t> row = Selected();
    if (!row) ShowMessageBox(UiText(textSlot), UiText(172), BoxIcon::Warning);
    return row;
}

void QueuePage::ApplyMasks() {
    if (QueueCount() == 0) return;
    const int dropped = ApplyExclusions();
    if (dropped > 0) {
        ShowMessageBox(FormatText(UiText(307), {dropped}), UiText(308), BoxIcon::Information);
    }
    Fill();
}

void QueuePage::AddItem() {
    ItemDialog dialog(std::nullopt, this);
    dialog.exec();
    Fill();
}

void QueuePage::RemoveItem() {
    if (QueueCount() == 0) return;
    const std::optional<size_t> row = SelectedOrSay(183);
    if (!row) return;
    if (ShowMessageBox(UiText(184), kProgramCaption, BoxIcon::Question, BoxButtons::YesNo) ==
        BoxAnswer::Yes) {
        if (QueueRemoveAt(*row)) {
            SetModified();
        } else {
            ShowMessageBox(UiText(173), kProgramCaption, BoxIcon::Error);
        }
    }
    Fill();
}

void QueuePage::CopyItem() {
    if (QueueCount() == 0) return;
    const std::optional<size_t> row = SelectedOrSay(179);
    if (!row) return;
    const std::optional<QueueItemFields> item = QueueItemAt(*row);
    if (!item) {
        ShowMessageBox(UiText(173), kProgramCaption, BoxIcon::Error);
    } else {
        std::string full;
        if (!MakeFullUrl(full, item->url, item->baseUrl)) full = item->url;
        QApplication::clipboard()->setText(ToQt(full));
    }
    Fill();
}

void QueuePage::EditItem() {
    if (QueueCount() == 0) return;
    const std::optional<size_t> row = SelectedOrSay(391);
    if (!row) return;
    if (!QueueItemAt(*row)) {
        ShowMessageBox(UiText(173), kProgramCaption, BoxIcon::Error);
    } else {
        ItemDialog dialog(*row, this);
        dialog.exec();
    }
    Fill();
}

void QueuePage::ClearQueue() {
    if (QueueCount() == 0) return;
    if (ShowMessageBox(UiText(185), kProgramCaption, BoxIcon::Question,
                       BoxButtons::YesNoDefaultNo) == BoxAnswer::Yes) {
        QueueClear();
        SetModified();
    }
    Fill();
}

void QueuePage::ShowItemInformation() {
    const std::optional<size_t> row = SelectedOrSay(171);
    if (!row) return;
    const std::optional<QueueItemFields> item = QueueItemAt(*row);
    if (!item) {
        ShowMessageBox(UiText(173), kProgramCaption, BoxIcon::Error);
        return;
    }
    std::string full;
    if (MakeFullUrl(full, item->url, item->baseUrl)) {
        full = ShownText(full);
    } else {
        full = UiText(174);
    }
    const std::string& kind = UiText(item->kind == ItemKind::Picture ? 176 : 177);
    ShowMessageBox(FormatText(UiText(175), {ShownText(item->url), ShownText(item->baseUrl), kind,
                                            static_cast<int>(item->retryCount), full}),
                   UiText(178), BoxIcon::Information);
}

}  // namespace kvx::ui

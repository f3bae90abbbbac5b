#pragma once
// The Retrieval Queue page: the queued items with commands to add, edit, remove, copy and clear
// them and to pass them through the masks again. It works on the live queue and is filled
// again after every command.

#include <optional>

#include "ui/settings_frame.h"

class QListView;

namespace kvx::ui {

class QueueModel;

class QueuePage : public SettingsPage {
    Q_OBJECT
public:
    explicit QueuePage(QWidget* parent);

    static std::vector<TooltipRow> Tooltips();
    // Fills the list, which releases a hold of the queue.
    void Opened() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();
    std::optional<size_t> Selected() const;
    // The selected row, or a box with the given text and none.
    std::optional<size_t> SelectedOrSay(int textSlot);

    void ApplyMasks();
    void AddItem();
    void RemoveItem();
    void CopyItem();
    void EditItem();
    void ClearQueue();
    void ShowItemInformation();

    QueueModel* model_;
    QListView* list_;
};

}  // namespace kvx::ui

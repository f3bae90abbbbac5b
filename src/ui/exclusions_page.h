#pragma once
// The Exclusions page: the masks list with commands to add, edit, remove and clear masks, help
// on masks, and the switch that turns the masks into inclusions.

#include <optional>

#include "ui/settings_frame.h"

class QCheckBox;
class QListWidget;

namespace kvx::ui {

class ExclusionsPage : public SettingsPage {
    Q_OBJECT
public:
    explicit ExclusionsPage(QWidget* parent);
    void WriteBack() override;

    static std::vector<TooltipRow> Tooltips();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fill();
    std::optional<size_t> Selected() const;

    void AddMask();
    void EditMask();
    void RemoveMask();
    void ClearMasks();

    QListWidget* list_;
    QCheckBox* onlyMatching_;
};

}  // namespace kvx::ui

#pragma once
// The tabbed frame of both settings dialogs. It takes a table of pages; only the selected page
// exists: it is created when its tab is selected and writes its values back when another tab is
// selected or the frame closes. There is no Cancel: every change stays where the page put it.

#include <QDialog>
#include <functional>
#include <span>
#include <vector>

class QLabel;
class QPushButton;
class QTabBar;
class QVBoxLayout;

namespace kvx::ui {

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Takes the page's values into the project or the preferences; the frame calls it right
    // before it destroys the page.
    virtual void WriteBack() {}
    // The page is shown to the user. A page is also built unseen once, to measure it, so what
    // only looking at it should do belongs here rather than in its constructor.
    virtual void Opened() {}
};

// A control (by its objectName) and the string slot of its tooltip.
struct TooltipRow {
    const char* id;
    int slot;
};

// Sets the tooltips of the table on the children of root when UseTooltips is on, and clears
// them when it is off.
void ApplyTooltips(QWidget* root, std::span<const TooltipRow> table);

struct SettingsPageRow {
    int nameSlot;  // the tab's text
    std::function<SettingsPage*(QWidget* parent)> create;
    std::vector<TooltipRow> tooltips;
};

// Project Settings: "<name> [<project file or New project>] - <page>"; User Preferences:
// "<name> - <page>".
enum class FrameTitle { WithProject, Plain };

class SettingsFrame : public QDialog {
    Q_OBJECT
public:
    SettingsFrame(int nameSlot, FrameTitle titleStyle, std::vector<SettingsPageRow> pages,
                  QWidget* parent = nullptr);
    ~SettingsFrame() override;

    int CurrentIndex() const;
    SettingsPage* CurrentPage() const { return page_; }
    // Selects tab index as a click on it would.
    void SelectPage(int index);

    void done(int result) override;

private:
    void ShowSelectedPage();
    void DropPage();
    void UpdateTitle();
    void MeasurePages();
    void KeepCloseLastInTabOrder();

    int nameSlot_;
    FrameTitle titleStyle_;
    std::vector<SettingsPageRow> pages_;
    QTabBar* tabs_ = nullptr;
    QWidget* pageArea_ = nullptr;
    QVBoxLayout* pageLayout_ = nullptr;
    QPushButton* close_ = nullptr;
    SettingsPage* page_ = nullptr;
    int pageIndex_ = -1;
};

}  // namespace kvx::ui

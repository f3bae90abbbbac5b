// The frame's tabs, the page shown and written back, its size from its largest page, its title.
#include "ui/settings_frame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QVBoxLayout>

#include "model/project.h"
#include "platform/settings_store.h"
#include "ui/control_binding.h"
#include "ui/mnemonics.h"

namespace kvx::ui {
namespace {

// A tip stays up this long, as on the main window.
constexpr int kTooltipMs = 10000;

}  // namespace

void ApplyTooltips(QWidget* root, std::span<const TooltipRow> table) {
    const bool on = CurrentPreferences.UseTooltips;
    for (const TooltipRow& row : table) {
        const QString id = QString::fromLatin1(row.id);
        QWidget* control = root->objectName() == id ? root : root->findChild<QWidget*>(id);
        if (!control) continue;
        control->setToolTip(on ? UiString(row.slot) : QString());
        control->setToolTipDuration(kTooltipMs);
    }
}

SettingsFrame::SettingsFrame(int nameSlot, FrameTitle titleStyle,
                             std::vector<SettingsPageRow> pages, QWidget* parent)
    : QDialog(parent), nameSlot_(nameSlot), titleStyle_(titleStyle), pages_(std::move(pages)) {
    setObjectName(QStringLiteral("settingsFrame"));
    setModal(true);
    // A caption and a system menu, but no help button.
    setWindowFlags((windowFlags() | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) &
                   ~Qt::WindowContextHelpButtonHint);

    auto* outer = new QVBoxLayout(this);

    tabs_ = new QTabBar(this);
    Identify(tabs_, "c1200", UiString(nameSlot_));
    // Every tab stays in view: the bar never scrolls or shortens a name; the frame is as wide
    // as the tabs need.
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideNone);
    tabs_->setExpanding(false);
    tabs_->setDrawBase(false);
    tabs_->setFocusPolicy(Qt::StrongFocus);
    QFont bold = tabs_->font();
    bold.setWeight(QFont::Bold);
    tabs_->setFont(bold);
    for (const SettingsPageRow& row : pages_) tabs_->addTab(UiString(row.nameSlot));
    outer->addWidget(tabs_);

    auto* area = new QFrame(this);
    area->setObjectName(QStringLiteral("pageArea"));
    area->setFrameShape(QFrame::StyledPanel);
    pageArea_ = area;
    pageLayout_ = new QVBoxLayout(area);
    outer->addWidget(area, 1);

    auto* bottom = new QHBoxLayout;
    auto* caption = MakeLabel(this, "c1065", QStringLiteral("Korvexambler " KVX_VERSION));
    caption->setEnabled(false);
    bottom->addWidget(caption);
    bottom->addStretch(1);
    auto* close = MakeButton(this, "c1", UiString(239));
    close_ = close;
    close->setDefault(true);
    close->setAutoDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close);
    outer->addLayout(bottom);

    static constexpr TooltipRow kFrameTips[] = {{"c1", 28}, {"c1065", 29}};
    if (CurrentPreferences.UseTooltips) ApplyTooltips(this, kFrameTips);

    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
    connect(next, &QShortcut::activated, this, [this] {
        if (tabs_->count() > 0) SelectPage((tabs_->currentIndex() + 1) % tabs_->count());
    });
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), this);
    connect(previous, &QShortcut::activated, this, [this] {
        const int n = tabs_->count();
        if (n > 0) SelectPage((tabs_->currentIndex() + n - 1) % n);
    });

    MeasurePages();
    connect(tabs_, &QTabBar::currentChanged, this, [this](int) { ShowSelectedPage(); });
    tabs_->setCurrentIndex(0);
    ShowSelectedPage();
    close->setFocus();
}

SettingsFrame::~SettingsFrame() { DropPage(); }

int SettingsFrame::CurrentIndex() const { return pageIndex_; }

void SettingsFrame::SelectPage(int index) { tabs_->setCurrentIndex(index); }

void SettingsFrame::done(int result) {
    // The close box, Esc and Close all end here; the page's values go back before the end.
    DropPage();
    QDialog::done(result);
}

void SettingsFrame::DropPage() {
    if (!page_) return;
    SettingsPage* page = page_;
    page_ = nullptr;
    pageIndex_ = -1;
    page->WriteBack();
    delete page;
}

void SettingsFrame::ShowSelectedPage() {
    const int index = tabs_->currentIndex();
    if (index < 0 || index >= static_cast<int>(pages_.size())) return;
    if (page_ && index == pageIndex_) return;
    DropPage();
    const SettingsPageRow& row = pages_[static_cast<size_t>(index)];
    page_ = row.create(pageArea_);
    pageIndex_ = index;
    if (page_) {
        if (CurrentPreferences.UseTooltips) ApplyTooltips(page_, row.tooltips);
        pageLayout_->addWidget(page_);
        page_->show();
        page_->Opened();
        KeepCloseLastInTabOrder();
    }
    AssignMnemonics(this);
    UpdateTitle();
}

void SettingsFrame::MeasurePages() {
    // The frame has one size from the start: that of its largest page, each built once unseen
    // and dropped without writing back.
    QSize largest;
    for (const SettingsPageRow& row : pages_) {
        SettingsPage* probe = row.create(pageArea_);
        if (!probe) continue;
        largest = largest.expandedTo(probe->sizeHint());
        delete probe;
    }
    const QMargins m = pageLayout_->contentsMargins();
    const int frame = 2 * static_cast<QFrame*>(pageArea_)->frameWidth();
    pageArea_->setMinimumSize(largest.grownBy(m) + QSize(frame, frame));
}

void SettingsFrame::KeepCloseLastInTabOrder() {
    // A page is built after the frame's own controls, so its controls would follow Close.
    QWidget* last = nullptr;
    for (QWidget* w = page_->nextInFocusChain(); w != page_; w = w->nextInFocusChain()) {
        if (!page_->isAncestorOf(w)) break;
        if (w->focusPolicy() & Qt::TabFocus) last = w;
    }
    if (last) QWidget::setTabOrder(last, close_);
}

void SettingsFrame::UpdateTitle() {
    const QString pageName =
        pageIndex_ >= 0 ? UiString(pages_[static_cast<size_t>(pageIndex_)].nameSlot) : QString();
    if (titleStyle_ == FrameTitle::WithProject) {
        const QString file =
            CurrentProject.FileName.empty() ? UiString(170) : ToQt(CurrentProject.FileName);
        setWindowTitle(QStringLiteral("%1 [%2] - %3").arg(UiString(nameSlot_), file, pageName));
    } else {
        setWindowTitle(QStringLiteral("%1 - %2").arg(UiString(nameSlot_), pageName));
    }
}

}  // namespace kvx::ui

// The main window's construction: the order in which it initialises, and its controls with
// their layout (toolbar, fields, thread lines, statistics, Start and Close). What the window
// does with them is in the other main_window_*.cpp files.
#include "ui/main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "diag/trace_log.h"
#include "engine/retrieval_control.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
#include "model/project.h"
#include "model/project_file.h"
#include "model/queue.h"
#include "platform/sync.h"
#include "texts/ui_strings.h"
#include "ui/pictures.h"
#include "ui/thread_line.h"
#include "ui/tooltip_style.h"

namespace kvx::ui {
namespace {

// The fields keep below the project file's reader bounds, so that what is typed saves into a
// file that loads again.
constexpr int kSiteUrlMax = 1023;
constexpr int kRefererMax = 99;
constexpr int kTargetFolderMax = 259;
constexpr int kNumberFieldMax = 199;
constexpr int kTemplateMax = 259;

// Suggestions only: the box is editable and takes any other single character too.
constexpr const char* kSubstituteEntries[] = {"@", "%", "#", "!", ">", "*", "&", "$", "~"};

// Indexed by thread slot, as is the next table. The numbers have gaps, so they cannot be computed
// from the slot, and both tables need at least kSlotCount entries.
constexpr std::array<int, 5> kStatusIds{1004, 1005, 1006, 1010, 1011};
constexpr std::array<int, 5> kAbortIds{1056, 1057, 1060, 1061, 1062};

constexpr int kToolSide = 38;  // toolbar squares, pixels
constexpr int kToolIcon = 32;
constexpr int kEyeMargin = 5;  // frame 1200 around the activity icon
constexpr int kGap = 6;        // between a label and its field, and between rows

// Id(1009) gives "c1009", the form of object name used for the numbered controls here.
QString Id(int id) { return QStringLiteral("c%1").arg(id); }

// Dialog units of the window's template, in pixels of the window's font.
class DialogUnits {
public:
    // The lower bound of 1 keeps both factors positive even for a font that reports no size.
    explicit DialogUnits(const QFontMetrics& fm)
        : x_(std::max(1, fm.averageCharWidth())), y_(std::max(1, fm.height())) {}
    // A horizontal unit is a quarter of the average character width, a vertical one an eighth of
    // the font's height. Multiplying before dividing keeps the fraction until the end: 30 units at
    // a width of 7 give 210 / 4 = 52 pixels, where dividing first would give 30.
    int X(int dlu) const { return dlu * x_ / 4; }
    int Y(int dlu) const { return dlu * y_ / 8; }

private:
    int x_, y_;
};

}  // namespace

// Resets the shared state, builds and connects the controls, loads a project if one was named, and
// starts the timer last. The order matters: each step after BuildControls works on controls that
// must already exist. The window flags leave out the maximise button, as the window has a fixed
// size.
MainWindow::MainWindow(QtFrontEnd& frontEnd, const QString& projectPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      frontEnd_(frontEnd),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    KVX_TRACE("MainProc(WM_INITDIALOG)");
    setObjectName(QStringLiteral("MainWindow"));

    SetQueueOnHold(false);
    {
        // The modified mark and the proxy authentication state are reset under one hold of the
        // global lock. The block ends the hold before the controls are built, so the lock is not
        // kept during that longer work.
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = false;
        ProxyAuthState = AuthState{};
    }

    BuildControls();
    // Published once the controls exist: from here on the engine's calls reach the window.
    ConnectFrontEnd();
    LoadButtonPictures();
    ApplyBackground();
    ConnectCommands();
    ConnectDesktop();
    ShowTipsUnderControls(this);
    // BuildControls leaves most controls without text; this gives them their texts in the current
    // language. The flag is cleared afterwards, as the texts just set are the current ones.
    Relabel();
    UiTextsChanged = false;

    // Comes after the window is connected, so that what loading reports can reach it. With an
    // empty path the current project stays as it is.
    if (!projectPath.isEmpty()) LoadProject(projectPath.toStdString());

    // Shows the project in the fields, whether or not one was loaded.
    Refresh(true);
    UpdateStatistics();

    connect(&timer_, &QTimer::timeout, this, &MainWindow::TimerTick);
    // QTimer fires from the event loop, so no tick can arrive before the constructor returns, and
    // the counters may be reset after the start.
    timer_.start(kTickMs);
    AutosaveTicks = 0;
    WatchdogTicks = 0;
    // Set once the controls are built, connected and filled, so code that tests it can tell
    // construction from use.
    uiReady_ = true;
    // Where a user starts: the site URL, not the toolbar.
    siteUrl_->setFocus();
}

MainWindow::~MainWindow() = default;

// Small lambdas make each kind of control with its numbered object name; the controls are then
// grouped in rows, and the rows stacked in one column at the end. Unless set otherwise, Qt's Tab
// order follows the order in which widgets are made, so moving a creation here can change it.
void MainWindow::BuildControls() {
    // Laid out, not placed: labels keep their distance from their fields and every text its
    // room in any language and font. The dialog units of the window's template give the widths.
    const DialogUnits du(fontMetrics());
    auto label = [&](int id) {
        auto* l = new QLabel(this);
        l->setObjectName(Id(id));
        // A dynamic property that sets these labels apart from other QLabels in the window.
        l->setProperty("kvxWhiteLabel", true);
        return l;
    };
    // A field that fills its row is at least widthDu wide; one of a fixed width (the numbers,
    // the template) is exactly that.
    enum Width { kStretches, kFixed };
    // The width is in dialog units, the length in characters. Without a last argument the width is
    // a minimum and the field may grow.
    auto edit = [&](int id, int widthDu, int maxLength, Width width = kStretches) {
        auto* e = new QLineEdit(this);
        e->setObjectName(Id(id));
        if (width == kFixed) {
            e->setFixedWidth(du.X(widthDu));
        } else {
            e->setMinimumWidth(du.X(widthDu));
        }
        e->setMaxLength(maxLength);
        return e;
    };
    auto check = [&](int id) {
        auto* c = new QCheckBox(this);
        c->setObjectName(Id(id));
        return c;
    };
    auto chooser = [&](int id) {
        auto* b = new QPushButton(QStringLiteral(">>"), this);
        b->setObjectName(Id(id));
        b->setAutoDefault(false);
        // The template's width, or more where the font needs it: the ">>" text plus 12 pixels for
        // the button's edges.
        b->setFixedWidth(std::max(du.X(16), b->fontMetrics().horizontalAdvance(b->text()) + 12));
        return b;
    };
    // The row is made without a parent; the layout it is added to takes ownership of it.
    auto row = [] {
        auto* r = new QHBoxLayout;
        r->setSpacing(kGap);
        return r;
    };

    // The toolbar: 38 pixel squares with 32 pixel icons.
    const struct {
        // One row per button, from left to right: the control's number, its picture and its
        // tooltip's text slot.
        int id, picture, tooltip;
    } tools[] = {
        {1051, kIconNewProject, 3},       {1052, kIconOpenProject, 4},
        {1053, kIconSaveProject, 5},      {1058, kIconSaveProjectAs, 6},
        {1059, kIconNewWindow, 7},        {1025, kIconHelp, 8},
        {1031, kIconProjectSettings, 13}, {1032, kIconUserPreferences, 14},
        {1107, kIconErrorLog, 295},       {1108, kIconTargetFolder, 296},
        {1109, kIconTest, 312},
    };
    auto* toolRow = new QHBoxLayout;
    // Places the left edges of the buttons 26 dialog units apart: at an average character width of
    // 8 that is 52 pixels, less the 38 of the button, so a gap of 14.
    toolRow->setSpacing(du.X(26) - kToolSide);
    // The loop's bound is the size of toolbar_, so the table above must have a row for each of its
    // elements.
    for (size_t i = 0; i < toolbar_.size(); ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(Id(tools[i].id));
        b->setFixedSize(kToolSide, kToolSide);
        b->setIcon(PictureIcon(tools[i].picture));
        b->setIconSize(QSize(kToolIcon, kToolIcon));
        b->setAutoRaise(true);
        toolRow->addWidget(b, 0, Qt::AlignTop);
        // The numbers are kept with the button, so that its picture and tooltip can be found again
        // without this local table.
        toolbar_[i] = {tools[i].id, tools[i].picture, tools[i].tooltip, b};
    }
    // The stretch takes the spare width and pushes the activity indicator to the right edge.
    toolRow->addStretch(1);

    // The activity indicator in its frame, and its text below.
    eyeFrame_ = new QFrame(this);
    eyeFrame_->setObjectName(Id(1200));
    eyeFrame_->setFrameShape(QFrame::Box);
    eyeFrame_->setFrameShadow(QFrame::Sunken);
    // 32 + 2 * 5 = 42 pixels a side.
    const int eyeSide = kToolIcon + 2 * kEyeMargin;
    eyeFrame_->setFixedSize(eyeSide, eyeSide);
    eye_ = new QToolButton(eyeFrame_);
    eye_->setObjectName(Id(1018));
    // The icon is a child of the frame and in no layout, so its position is relative to the frame:
    // 5 pixels from each edge centres 32 in 42.
    eye_->setGeometry(kEyeMargin, kEyeMargin, kToolIcon, kToolIcon);
    eye_->setIconSize(QSize(kToolIcon, kToolIcon));
    eye_->setAutoRaise(true);
    eye_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    activity_ = label(1019);
    activity_->setAlignment(Qt::AlignCenter);
    auto* eyeColumn = new QVBoxLayout;
    eyeColumn->setSpacing(2);
    eyeColumn->addWidget(eyeFrame_, 0, Qt::AlignHCenter);
    eyeColumn->addWidget(activity_, 0, Qt::AlignHCenter);
    toolRow->addLayout(eyeColumn);

    siteLabel_ = label(1085);
    siteUrl_ = edit(1000, 311, kSiteUrlMax);

    // The rows under the site URL share their first column, the labels.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(kGap);
    grid->setVerticalSpacing(kGap);
    // addRow uses the counter by reference and advances it, so the order of the calls is the order
    // of the rows.
    int gridRow = 0;
    auto addRow = [&](QLabel* l, QHBoxLayout* rest) {
        grid->addWidget(l, gridRow, 0);
        grid->addLayout(rest, gridRow, 1);
        ++gridRow;
    };

    refererLabel_ = label(1092);
    referer_ = edit(1001, 116, kRefererMax);
    restoreDirs_ = check(1164);
    auto* refererRow = row();
    // The factor 1 gives the field the row's spare width; the check box keeps its own size.
    refererRow->addWidget(referer_, 1);
    refererRow->addWidget(restoreDirs_);
    addRow(refererLabel_, refererRow);

    targetLabel_ = label(1088);
    targetFolder_ = edit(1003, 110, kTargetFolderMax);
    chooseFolder_ = chooser(1055);
    queueSize_ = label(1089);
    queueOnHold_ = check(1079);
    queueOnHold_->setText(QStringLiteral("X"));
    loadUrls_ = chooser(1063);
    auto* targetRow = row();
    targetRow->addWidget(targetFolder_, 1);
    targetRow->addWidget(chooseFolder_);
    targetRow->addSpacing(kGap);
    targetRow->addWidget(queueSize_);
    targetRow->addWidget(queueOnHold_);
    targetRow->addWidget(loadUrls_);
    addRow(targetLabel_, targetRow);

    counterLabel_ = label(1086);
    counter_ = edit(1002, 44, kNumberFieldMax, kFixed);
    incrementLabel_ = label(1087);
    increment_ = edit(1007, 30, kNumberFieldMax, kFixed);
    hexCounter_ = check(1008);
    stopLabel_ = label(1091);
    stopValue_ = edit(1013, 52, kNumberFieldMax, kFixed);
    auto* counterRow = row();
    counterRow->addWidget(counter_);
    counterRow->addSpacing(kGap);
    counterRow->addWidget(incrementLabel_);
    counterRow->addWidget(increment_);
    counterRow->addSpacing(kGap);
    counterRow->addWidget(hexCounter_);
    counterRow->addSpacing(kGap);
    counterRow->addWidget(stopLabel_);
    counterRow->addWidget(stopValue_);
    // These fields are fixed in width, so the stretch takes what is left and keeps them together
    // on the left.
    counterRow->addStretch(1);
    addRow(counterLabel_, counterRow);

    templateLabel_ = label(1090);
    template_ = edit(1012, 94, kTemplateMax, kFixed);
    substituteLabel_ = label(1099);
    substitute_ = new QComboBox(this);
    substitute_->setObjectName(Id(1110));
    substitute_->setEditable(true);
    // A typed character is used without being added to the list of suggestions.
    substitute_->setInsertPolicy(QComboBox::NoInsert);
    substitute_->clear();
    substitute_->setEditText(QString(QLatin1Char(CurrentProject.SubstituteChar)));
    for (const char* entry : kSubstituteEntries) substitute_->addItem(QLatin1String(entry));
    // The project holds a single substitute character. lineEdit() is null until the box is made
    // editable, so this has to follow setEditable.
    substitute_->lineEdit()->setMaxLength(1);
    // At least what the style needs for the arrow and the text, even where 30 dialog units are
    // narrower.
    substitute_->setFixedWidth(std::max(du.X(30), substitute_->minimumSizeHint().width()));
    auto* templateRow = row();
    templateRow->addWidget(template_);
    templateRow->addSpacing(kGap);
    templateRow->addWidget(substituteLabel_);
    templateRow->addWidget(substitute_);
    templateRow->addStretch(1);
    addRow(templateLabel_, templateRow);
    // The labels' column stays as wide as its widest label, and the fields' column takes the rest.
    grid->setColumnStretch(1, 1);

    auto* threads = new QGridLayout;
    threads->setHorizontalSpacing(kGap);
    threads->setVerticalSpacing(2);
    // Index i stands for the same thread slot in status_, hold_ and abort_ and for the same grid
    // row, so all three must be filled together.
    for (int i = 0; i < kSlotCount; ++i) {
        auto* s = new ThreadLine(this);
        s->setObjectName(Id(kStatusIds[static_cast<size_t>(i)]));
        s->setMinimumWidth(du.X(276));
        status_[static_cast<size_t>(i)] = s;
        // These numbers are consecutive and need no table: slot 0 has 1080, slot 4 would have
        // 1084.
        hold_[static_cast<size_t>(i)] = check(1080 + i);
        auto* a = new QToolButton(this);
        a->setObjectName(Id(kAbortIds[static_cast<size_t>(i)]));
        a->setFixedSize(20, 20);
        a->setIcon(PictureIcon(kIconAbortThread));
        a->setIconSize(QSize(16, 16));
        abort_[static_cast<size_t>(i)] = a;
        threads->addWidget(s, i, 0);
        threads->addWidget(hold_[static_cast<size_t>(i)], i, 1);
        threads->addWidget(a, i, 2);
    }
    // The status line takes the spare width, while the hold box and the abort button stay at the
    // right.
    threads->setColumnStretch(0, 1);

    statistics_ = label(1067);
    // The line follows the figures; its width is the window's, never the text's.
    statistics_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statistics_->setMargin(2);

    start_ = new QPushButton(this);
    start_->setObjectName(Id(1009));
    start_->setAutoDefault(false);
    start_->setIconSize(kButtonPictureSize);
    // Leaves 4 pixels around the picture on each side. With a fixed size the layout does not
    // depend on the picture, which the constructor loads later.
    start_->setFixedSize(kButtonPictureSize.width() + 8, kButtonPictureSize.height() + 8);
    exit_ = new QPushButton(this);
    exit_->setObjectName(Id(1));
    exit_->setAutoDefault(false);
    exit_->setIconSize(kButtonPictureSize);
    exit_->setFixedSize(kButtonPictureSize.width() + 8, kButtonPictureSize.height() + 8);
    auto* buttons = row();
    buttons->addWidget(start_);
    buttons->addStretch(1);
    buttons->addWidget(exit_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(du.X(7), du.Y(4), du.X(7), du.Y(4));
    layout->setSpacing(kGap);
    layout->addLayout(toolRow);
    layout->addWidget(siteLabel_);
    layout->addWidget(siteUrl_);
    layout->addLayout(grid);
    layout->addSpacing(kGap);
    layout->addLayout(threads);
    // Places the strip of last pictures between the thread lines and the statistics.
    layout->addWidget(BuildLastPictures());
    layout->addWidget(statistics_);
    layout->addLayout(buttons);

    const std::pair<QLabel*, QWidget*> buddies[] = {
        {siteLabel_, siteUrl_},         {refererLabel_, referer_},   {targetLabel_, targetFolder_},
        {counterLabel_, counter_},      {incrementLabel_, increment_}, {stopLabel_, stopValue_},
        {templateLabel_, template_},    {substituteLabel_, substitute_},
    };
    // A buddy gets the focus when its label's mnemonic is pressed. The pairs are joined here, when
    // all the fields exist.
    for (const auto& [l, field] : buddies) l->setBuddy(field);
    // The window has the size its layout needs, and the user cannot change it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWindowIcon(PictureIcon(kIconIdle));
}

}  // namespace kvx::ui

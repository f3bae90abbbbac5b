#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "diag/trace_log.h"
#include "engine/dispatcher.h"
#include "model/queue.h"
#include "engine/retrieval_control.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "engine/url_list.h"
#include "http/auth.h"
#include "platform/sync.h"
#include "model/counter_urls.h"
#include "platform/help.h"
#include "model/project.h"
#include "model/project_file.h"
#include "platform/settings_store.h"
#include "texts/language_files.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"
#include "ui/about_box.h"
#include "ui/control_binding.h"
#include "ui/mnemonics.h"
#include "ui/pictures.h"
#include "ui/preference_texts.h"
#include "ui/preferences_dialog.h"
#include "ui/project_settings_dialog.h"
#include "ui/qt_front_end.h"
#include "ui/thread_line.h"
#include "ui/tooltip_style.h"

namespace kvx::ui {
namespace {

constexpr const char* kProgramTitle = "Korvexambler " KVX_VERSION;

// String numbers.
enum : int {
    kStrStartTip = 0,
    kStrStopTip = 1,
    kStrAbortTip = 2,
    kStrStopping = 100,
    kStrWorking = 101,
    kStrIdle = 102,
    kStrNewProject = 170,
    kStrQueueSize = 186,
    kStrChooseFolder = 190,
    kStrSiteLabel = 232,
};

// The fields keep below the project file's reader bounds, so that what is typed saves into a
// file that loads again.
constexpr int kSiteUrlMax = 1023;
constexpr int kRefererMax = 99;
constexpr int kTargetFolderMax = 259;
constexpr int kNumberFieldMax = 199;
constexpr int kTemplateMax = 259;

constexpr const char* kSubstituteEntries[] = {"@", "%", "#", "!", ">", "*", "&", "$", "~"};

constexpr std::array<int, 5> kStatusIds{1004, 1005, 1006, 1010, 1011};
constexpr std::array<int, 5> kAbortIds{1056, 1057, 1060, 1061, 1062};

constexpr int kToolSide = 38;  // toolbar squares, pixels
constexpr int kToolIcon = 32;
constexpr int kEyeMargin = 5;  // frame 1200 around the activity icon
// The dark grey brush under the statistics line.
constexpr QColor kStatisticsBackground(64, 64, 64);
constexpr int kGap = 6;        // between a label and its field, and between rows

QString Text(int slot) { return QString::fromStdString(UiText(slot)); }

QString Id(int id) { return QStringLiteral("c%1").arg(id); }

// Dialog units of the window's template, in pixels of the window's font.
class DialogUnits {
public:
    explicit DialogUnits(const QFontMetrics& fm)
        : x_(std::max(1, fm.averageCharWidth())), y_(std::max(1, fm.height())) {}
    int X(int dlu) const { return dlu * x_ / 4; }
    int Y(int dlu) const { return dlu * y_ / 8; }

private:
    int x_, y_;
};

// A substitute character must be one printable ASCII character: a project keeps it in one byte.
std::optional<char> SubstituteFrom(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const char16_t c = text.front().unicode();
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    return static_cast<char>(c);
}

// A field the program fills shows the start of its text, as a user reads it.
void SetTextIfChanged(QLineEdit* edit, const QString& text) {
    if (edit->text() == text) return;
    edit->setText(text);
    ShowStart(edit);
}

}  // namespace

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
    Relabel();
    UiTextsChanged = false;

    if (!projectPath.isEmpty()) LoadProject(projectPath.toStdString());

    Refresh(true);
    UpdateStatistics();

    connect(&timer_, &QTimer::timeout, this, &MainWindow::TimerTick);
    timer_.start(kTickMs);
    AutosaveTicks = 0;
    WatchdogTicks = 0;
    uiReady_ = true;
    // Where a user starts: the site URL, not the toolbar.
    siteUrl_->setFocus();
}

MainWindow::~MainWindow() = default;

void MainWindow::ConnectFrontEnd() {
    connect(&frontEnd_, &QtFrontEnd::refreshRequested, this,
            [this] { Refresh(!Retrieving.load()); });
    connect(&frontEnd_, &QtFrontEnd::counterChanged, this, &MainWindow::ShowCounter);
    connect(&frontEnd_, &QtFrontEnd::titleChanged, this, &MainWindow::UpdateTitle);
    connect(&frontEnd_, &QtFrontEnd::threadStatusChanged, this,
            [this](int slot, const QString& text) {
                if (slot >= 0 && slot < kSlotCount) status_[static_cast<size_t>(slot)]->SetLineText(text);
            });
    connect(&frontEnd_, &QtFrontEnd::threadProgressChanged, this,
            [this](int slot, const TransferProgress& progress) {
                if (slot >= 0 && slot < kSlotCount) status_[static_cast<size_t>(slot)]->SetProgress(progress);
            });
    connect(&frontEnd_, &QtFrontEnd::statisticsChanged, this,
            [this](const QString& text) { statistics_->setText(text); });
    connect(&frontEnd_, &QtFrontEnd::queueSizeChanged, this,
            [this](const QString& text) { queueSize_->setText(text); });
    connect(&frontEnd_, &QtFrontEnd::errorLogButtonChanged, this, [this](bool enabled) {
        for (ToolButton& t : toolbar_) {
            if (t.id == 1107) t.button->setEnabled(enabled);
        }
    });
    connect(&frontEnd_, &QtFrontEnd::restoreRequested, this, [this] {
        NoteAwayAtEnd();
        RestoreWindow();
    });
    connect(&tray_, &TrayIcon::clicked, this, &MainWindow::RestoreWindow);
}

void MainWindow::BuildControls() {
    // Laid out, not placed: labels keep their distance from their fields and every text its
    // room in any language and font. The dialog units of the window's template give the widths.
    const DialogUnits du(fontMetrics());
    auto label = [&](int id) {
        auto* l = new QLabel(this);
        l->setObjectName(Id(id));
        l->setProperty("kvxWhiteLabel", true);
        return l;
    };
    // A field that fills its row is at least widthDu wide; one of a fixed width (the numbers,
    // the template) is exactly that.
    enum Width { kStretches, kFixed };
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
        b->setFixedWidth(std::max(du.X(16), b->fontMetrics().horizontalAdvance(b->text()) + 12));
        return b;
    };
    auto row = [] {
        auto* r = new QHBoxLayout;
        r->setSpacing(kGap);
        return r;
    };

    // The toolbar: 38 pixel squares with 32 pixel icons.
    const struct {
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
    toolRow->setSpacing(du.X(26) - kToolSide);
    for (size_t i = 0; i < toolbar_.size(); ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(Id(tools[i].id));
        b->setFixedSize(kToolSide, kToolSide);
        b->setIcon(PictureIcon(tools[i].picture));
        b->setIconSize(QSize(kToolIcon, kToolIcon));
        b->setAutoRaise(true);
        toolRow->addWidget(b, 0, Qt::AlignTop);
        toolbar_[i] = {tools[i].id, tools[i].picture, tools[i].tooltip, b};
    }
    toolRow->addStretch(1);

    // The activity indicator in its frame, and its text below.
    eyeFrame_ = new QFrame(this);
    eyeFrame_->setObjectName(Id(1200));
    eyeFrame_->setFrameShape(QFrame::Box);
    eyeFrame_->setFrameShadow(QFrame::Sunken);
    const int eyeSide = kToolIcon + 2 * kEyeMargin;
    eyeFrame_->setFixedSize(eyeSide, eyeSide);
    eye_ = new QToolButton(eyeFrame_);
    eye_->setObjectName(Id(1018));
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
    counterRow->addStretch(1);
    addRow(counterLabel_, counterRow);

    templateLabel_ = label(1090);
    template_ = edit(1012, 94, kTemplateMax, kFixed);
    substituteLabel_ = label(1099);
    substitute_ = new QComboBox(this);
    substitute_->setObjectName(Id(1110));
    substitute_->setEditable(true);
    substitute_->setInsertPolicy(QComboBox::NoInsert);
    substitute_->clear();
    substitute_->setEditText(QString(QLatin1Char(CurrentProject.SubstituteChar)));
    for (const char* entry : kSubstituteEntries) substitute_->addItem(QLatin1String(entry));
    substitute_->lineEdit()->setMaxLength(1);
    substitute_->setFixedWidth(std::max(du.X(30), substitute_->minimumSizeHint().width()));
    auto* templateRow = row();
    templateRow->addWidget(template_);
    templateRow->addSpacing(kGap);
    templateRow->addWidget(substituteLabel_);
    templateRow->addWidget(substitute_);
    templateRow->addStretch(1);
    addRow(templateLabel_, templateRow);
    grid->setColumnStretch(1, 1);

    auto* threads = new QGridLayout;
    threads->setHorizontalSpacing(kGap);
    threads->setVerticalSpacing(2);
    for (int i = 0; i < kSlotCount; ++i) {
        auto* s = new ThreadLine(this);
        s->setObjectName(Id(kStatusIds[static_cast<size_t>(i)]));
        s->setMinimumWidth(du.X(276));
        status_[static_cast<size_t>(i)] = s;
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
    threads->setColumnStretch(0, 1);

    statistics_ = label(1067);
    // The line follows the figures; its width is the window's, never the text's.
    statistics_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statistics_->setMargin(2);

    start_ = new QPushButton(this);
    start_->setObjectName(Id(1009));
    start_->setAutoDefault(false);
    start_->setIconSize(kButtonPictureSize);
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
    layout->addWidget(BuildLastPictures());
    layout->addWidget(statistics_);
    layout->addLayout(buttons);

    const std::pair<QLabel*, QWidget*> buddies[] = {
        {siteLabel_, siteUrl_},         {refererLabel_, referer_},   {targetLabel_, targetFolder_},
        {counterLabel_, counter_},      {incrementLabel_, increment_}, {stopLabel_, stopValue_},
        {templateLabel_, template_},    {substituteLabel_, substitute_},
    };
    for (const auto& [l, field] : buddies) l->setBuddy(field);
    // The window has the size its layout needs, and the user cannot change it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setWindowIcon(PictureIcon(kIconIdle));
}

void MainWindow::ConnectCommands() {
    for (QLineEdit* e : {siteUrl_, referer_, counter_, targetFolder_, increment_, template_,
                         stopValue_}) {
        connect(e, &QLineEdit::textChanged, this, &MainWindow::OnFieldEdited);
    }
    // Check boxes follow their state, not clicks: a keyboard or an assistive tool changes it
    // without a click. The window's own fills run under a signal blocker.
    connect(restoreDirs_, &QCheckBox::toggled, this, &MainWindow::OnFieldEdited);
    connect(hexCounter_, &QCheckBox::toggled, this, [this] {
        if (!uiReady_) return;
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.Modified = true;
        }
        ApplyHexMode();
        UpdateTitle();
    });
    connect(substitute_, &QComboBox::activated, this,
            [this](int index) { OnSubstituteChosen(substitute_->itemText(index)); });
    connect(substitute_->lineEdit(), &QLineEdit::textEdited, this,
            &MainWindow::OnSubstituteChosen);

    connect(start_, &QPushButton::clicked, this, &MainWindow::OnStartStopAbort);
    // Enter in a field starts, as Start does.
    for (QLineEdit* e : {siteUrl_, referer_, counter_, targetFolder_, increment_, template_,
                         stopValue_}) {
        connect(e, &QLineEdit::returnPressed, start_, &QPushButton::click);
    }
    // The substitute box hands an Enter its field did not take back to that field once more,
    // which would start twice: the box's own key press is caught instead.
    substitute_->installEventFilter(this);
    connect(exit_, &QPushButton::clicked, this, &MainWindow::close);
    connect(eye_, &QToolButton::clicked, this, [this] { ShowAboutBox(this); });

    const std::pair<int, void (MainWindow::*)()> commands[] = {
        {1051, &MainWindow::OnNewProject},      {1052, &MainWindow::OnOpenProject},
        {1053, &MainWindow::OnSaveProject},     {1058, &MainWindow::OnSaveProjectAs},
        {1059, &MainWindow::OnNewWindow},       {1025, &MainWindow::OnHelp},
        {1031, &MainWindow::OnProjectSettings}, {1032, &MainWindow::OnUserPreferences},
        {1107, &MainWindow::OnErrorLog},        {1108, &MainWindow::OnTargetFolder},
        {1109, &MainWindow::OnTest},
    };
    for (ToolButton& t : toolbar_) {
        for (const auto& [id, command] : commands) {
            if (id == t.id) connect(t.button, &QToolButton::clicked, this, command);
        }
    }
    // The keys of the desktop's programs. A button's own shortcut does nothing while the
    // button is disabled, and assistive tools read it from the button.
    const std::pair<int, QKeySequence> keys[] = {
        {1051, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {1052, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {1053, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {1058, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {1025, QKeySequence(Qt::Key_F1)},
    };
    for (ToolButton& t : toolbar_) {
        for (const auto& [id, key] : keys) {
            if (id == t.id) t.button->setShortcut(key);
        }
    }
    exit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(chooseFolder_, &QPushButton::clicked, this, &MainWindow::OnChooseTargetFolder);
    connect(loadUrls_, &QPushButton::clicked, this, &MainWindow::OnLoadUrls);
    connect(queueOnHold_, &QCheckBox::toggled, this, [this](bool on) {
        if (uiReady_) SetQueueOnHold(on);
    });
    for (int i = 0; i < kSlotCount; ++i) {
        connect(hold_[static_cast<size_t>(i)], &QCheckBox::toggled, this, &MainWindow::OnHoldBoxes);
        connect(abort_[static_cast<size_t>(i)], &QToolButton::clicked, this,
                [i] { Slots[static_cast<size_t>(i)].abortRequested = true; });
    }
}

// ---- Texts, pictures, background ----

void MainWindow::Relabel() {
    const std::pair<QWidget*, int> tips[] = {
        {siteUrl_, 9},     {counter_, 10},     {increment_, 11},    {hexCounter_, 12},
        {eye_, 15},        {activity_, 16},    {targetFolder_, 17}, {chooseFolder_, 18},
        {statistics_, 24}, {exit_, 26},        {referer_, 41},      {queueOnHold_, 103},
        {substitute_, 299}, {queueSize_, 309}, {template_, 311},    {stopValue_, 96},
        {restoreDirs_, 396},
    };
    for (const auto& [w, slot] : tips) w->setProperty("kvxTip", slot);
    for (int i = 0; i < kSlotCount; ++i) {
        status_[static_cast<size_t>(i)]->setProperty("kvxTip", 19 + i);
        hold_[static_cast<size_t>(i)]->setProperty("kvxTip", 388);
        abort_[static_cast<size_t>(i)]->setProperty("kvxTip", 389);
    }
    for (ToolButton& t : toolbar_) t.button->setProperty("kvxTip", t.tooltip);
    if (!start_->property("kvxTip").isValid()) start_->setProperty("kvxTip", kStrStartTip);

    const std::pair<QWidget*, int> labels[] = {
        {counterLabel_, 233},  {stopLabel_, 95},       {incrementLabel_, 234},
        {hexCounter_, 235},    {targetLabel_, 237},    {substituteLabel_, 298},
        {templateLabel_, 310}, {restoreDirs_, 395},
    };
    for (const auto& [w, slot] : labels) {
        if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Text(slot));
        if (auto* c = qobject_cast<QCheckBox*>(w)) c->setText(Text(slot));
    }
    refererLabel_->setText(QStringLiteral("Referer:"));
    {
        char substitute;
        {
            GlobalLockGuard lock(GlobalLock());
            substitute = CurrentProject.SubstituteChar;
        }
        siteLabel_->setText(QString::fromStdString(FormatText(UiText(kStrSiteLabel), {substitute})));
    }
    AssignMnemonics(this);

    // Accessible names: a field is named by its label, every other control by its tip.
    const std::pair<QWidget*, QLabel*> named[] = {
        {siteUrl_, siteLabel_},     {referer_, refererLabel_},   {targetFolder_, targetLabel_},
        {counter_, counterLabel_},  {increment_, incrementLabel_}, {stopValue_, stopLabel_},
        {template_, templateLabel_}, {substitute_, substituteLabel_},
    };
    // A label that shows a state or a figure is named by what it shows (Qt reads the text of a
    // label without a name of its own); its tip describes it.
    const QWidget* const valueLabels[] = {activity_, queueSize_, statistics_};
    for (QWidget* w : findChildren<QWidget*>()) {
        const QVariant tip = w->property("kvxTip");
        const bool showsValue = std::find(std::begin(valueLabels), std::end(valueLabels), w) !=
                                std::end(valueLabels);
        if (showsValue) {
            w->setAccessibleName(QString());
            w->setAccessibleDescription(Text(tip.toInt()));
        } else if (tip.isValid()) {
            w->setAccessibleName(Text(tip.toInt()));
            w->setAccessibleDescription(Text(tip.toInt()));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            w->setAccessibleName(WithoutMnemonic(l->text()));
        }
    }
    for (const auto& [w, l] : named) w->setAccessibleName(WithoutMnemonic(l->text()));
    // Check boxes with a text of their own are named by it; their tip stays the description.
    for (QCheckBox* c : {hexCounter_, restoreDirs_}) c->setAccessibleName(WithoutMnemonic(c->text()));
    chooseFolder_->setAccessibleName(Text(18));
    loadUrls_->setAccessibleName(PreferenceTextOf("Window.LoadUrls"));
    eyeFrame_->setAccessibleName(Text(15));

    // Labels whose text changes keep one width, wide enough for every text they show, so the
    // window neither clips them nor changes its size.
    auto fitValues = [](QLabel* l, std::initializer_list<QString> texts) {
        int width = 0;
        for (const QString& t : texts) width = std::max(width, l->fontMetrics().horizontalAdvance(t));
        l->setFixedWidth(width + 2 * l->margin() + 4);
    };
    fitValues(activity_, {Text(kStrIdle), Text(kStrWorking), Text(kStrStopping)});
    fitValues(queueSize_, {QString::fromStdString(FormatText(UiText(kStrQueueSize), {9999999}))});

    RelabelDesktop();
    SetTooltips(CurrentPreferences.UseTooltips);
    UpdateStatistics();
    update();
}

void MainWindow::SetTooltips(bool on) {
    for (QWidget* w : findChildren<QWidget*>()) {
        const QVariant tip = w->property("kvxTip");
        if (!tip.isValid()) continue;
        w->setToolTip(on ? Text(tip.toInt()) : QString());
    }
}

void MainWindow::LoadButtonPictures() {
    const LanguageEntry& language = CurrentLanguage();
    const QColor face = palette().color(QPalette::Button);
    const qreal ratio = devicePixelRatioF();
    startPicture_ = TintToButtonFace(
        LoadButtonPicture(language.startPicture, kStartPictureResource, ratio), face);
    stopPicture_ = TintToButtonFace(
        LoadButtonPicture(language.stopPicture, kStopPictureResource, ratio), face);
    abortPicture_ = TintToButtonFace(
        LoadButtonPicture(language.abortPicture, kAbortPictureResource, ratio), face);
    closePicture_ = TintToButtonFace(
        LoadButtonPicture(language.closePicture, kClosePictureResource, ratio), face);
    exit_->setIcon(QIcon(QPixmap::fromImage(closePicture_)));
}

void MainWindow::ApplyBackground() {
    QPalette p = QApplication::palette(this);
    if (!CurrentPreferences.NoFancyBackground) {
        KVX_TRACE("MainProc(WM_ERASEBKGND)");
        const QImage tile = TintToButtonFace(
            RenderPicture(kBitmapBackground, kBackgroundTileSize, devicePixelRatioF()),
            p.color(QPalette::Button));
        p.setBrush(QPalette::Window, QBrush(QPixmap::fromImage(tile)));
    }
    setPalette(p);
    setAutoFillBackground(true);
    // Labels on the tile are white; with the plain background they keep the palette's colour.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->property("kvxWhiteLabel").toBool() && w != restoreDirs_) continue;
        QPalette lp = w->palette();
        lp.setColor(QPalette::WindowText, CurrentPreferences.NoFancyBackground
                                              ? p.color(QPalette::WindowText)
                                              : QColor(Qt::white));
        w->setPalette(lp);
    }
    // The statistics line is white on the dark grey of its own background.
    QPalette sp = statistics_->palette();
    sp.setColor(QPalette::Window, kStatisticsBackground);
    statistics_->setPalette(sp);
    statistics_->setAutoFillBackground(!CurrentPreferences.NoFancyBackground);
}

// ---- The window's operations ----

Activity MainWindow::CurrentActivity() const {
    if (StopRequested.load()) return Activity::Stopping;
    if (Retrieving.load()) return Activity::Working;
    return Activity::Idle;
}

void MainWindow::Refresh(bool editable) {
    if (closed_) return;
    // Filling the fields is no edit; the handlers look at uiReady_, so Modified stays as it was.
    uiReady_ = false;

    Project p;
    {
        GlobalLockGuard lock(GlobalLock());
        CopyProjectSettings(p, CurrentProject);
    }
    SetTextIfChanged(siteUrl_, QString::fromStdString(p.SiteUrl));
    SetTextIfChanged(targetFolder_, QString::fromStdString(p.TargetFolder));
    SetTextIfChanged(referer_, QString::fromStdString(p.Referer));
    substitute_->setEditText(QString(QLatin1Char(p.SubstituteChar)));
    SetTextIfChanged(counter_, QString::fromStdString(CounterText(p.Counter, p.HexCounter)));
    SetTextIfChanged(increment_,
                     QString::fromStdString(IncrementFieldText(p.Increment, p.HexCounter)));
    SetTextIfChanged(stopValue_, QString::fromStdString(
                                     StopValueFieldText(p.UseStopValue, p.StopValue, p.HexCounter)));
    ShowSiteLabel(p.SubstituteChar);
    SetTextIfChanged(template_, QString::fromStdString(p.Template));
    {
        const QSignalBlocker blockHex(hexCounter_), blockRestore(restoreDirs_);
        hexCounter_->setChecked(p.HexCounter);
        restoreDirs_->setChecked(p.RestoreDirectories);
    }

    for (QWidget* w : std::initializer_list<QWidget*>{
             siteUrl_, referer_, counter_, targetFolder_, increment_, hexCounter_, template_,
             stopValue_, substitute_, restoreDirs_, chooseFolder_, loadUrls_}) {
        w->setEnabled(editable);
    }
    for (ToolButton& t : toolbar_) {
        if (t.id == 1031 || t.id == 1051 || t.id == 1052 || t.id == 1058 || t.id == 1109) {
            t.button->setEnabled(editable);
        }
    }

    if (UiTextsChanged.exchange(false)) {
        LoadButtonPictures();
        ApplyBackground();
        Relabel();
    }

    int tip;
    const QImage* picture;
    if (editable) {
        picture = &startPicture_;
        tip = kStrStartTip;
    } else if (StopRequested.load()) {
        picture = &abortPicture_;
        tip = kStrAbortTip;
    } else {
        picture = &stopPicture_;
        tip = kStrStopTip;
    }
    start_->setIcon(QIcon(QPixmap::fromImage(*picture)));
    start_->setProperty("kvxTip", tip);
    start_->setAccessibleName(Text(tip));
    start_->setToolTip(CurrentPreferences.UseTooltips ? Text(tip) : QString());

    ShowActivity();
    RefreshDesktop(editable);
    SetTooltips(CurrentPreferences.UseTooltips);
    {
        const QSignalBlocker block(queueOnHold_);
        queueOnHold_->setChecked(QueueOnHold());
    }

    uiReady_ = true;
    UpdateTitle();
}

void MainWindow::ShowSiteLabel(char substitute) {
    const QString text = QString::fromStdString(FormatText(UiText(kStrSiteLabel), {substitute}));
    if (WithoutMnemonic(siteLabel_->text()) == text) return;
    siteLabel_->setText(text);
    AssignMnemonics(this);
    siteUrl_->setAccessibleName(text);
}

void MainWindow::ShowActivity() {
    int picture, text;
    switch (CurrentActivity()) {
        case Activity::Stopping:
            picture = kIconStopping;
            text = kStrStopping;
            break;
        case Activity::Working:
            picture = kIconWorking;
            text = kStrWorking;
            break;
        case Activity::Idle:
        default:
            picture = kIconIdle;
            text = kStrIdle;
            break;
    }
    activity_->setText(Text(text));
    const QIcon icon = PictureIcon(picture);
    setWindowIcon(icon);
    eye_->setIcon(icon);
    eye_->setProperty("kvxPicture", picture);
    UpdateTray();
}

void MainWindow::UpdateTitle() {
    if (closed_) return;
    std::string fileName;
    bool modified;
    {
        GlobalLockGuard lock(GlobalLock());
        fileName = CurrentProject.FileName;
        modified = CurrentProject.Modified;
    }
    // A project named without a folder ("pics.kvx") is still named: only a project without a
    // file is a new one.
    const size_t slash = fileName.find_last_of('/');
    QString title = QStringLiteral("[");
    title += fileName.empty() ? Text(kStrNewProject)
                              : QString::fromStdString(
                                    slash == std::string::npos ? fileName : fileName.substr(slash + 1));
    if (modified) title += QStringLiteral(" *");
    title += QStringLiteral("] - ") + QLatin1String(kProgramTitle);
    setWindowTitle(title);
    for (ToolButton& t : toolbar_) {
        if (t.id == 1053) t.button->setEnabled(modified && !Retrieving.load());
    }
    UpdateTray();  // its tip is the title
}

void MainWindow::ShowCounter() {
    if (closed_) return;
    int32_t counter;
    bool hex;
    {
        GlobalLockGuard lock(GlobalLock());
        counter = CurrentProject.Counter;
        hex = CurrentProject.HexCounter;
    }
    counter_->setText(QString::fromStdString(CounterText(counter, hex)));
    ShowStart(counter_);
    UpdateTitle();
}

void MainWindow::CommitMainFields() {
    if (Retrieving.load()) return;
    const std::string site = siteUrl_->text().toStdString();
    const std::string referer = referer_->text().toStdString();
    const std::string folder = targetFolder_->text().toStdString();
    const std::string counter = counter_->text().toStdString();
    const std::string stop = stopValue_->text().toStdString();
    const std::string increment = increment_->text().toStdString();
    const std::optional<char> substitute = SubstituteFrom(substitute_->currentText());
    const std::string templ = template_->text().toStdString();
    {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        p.SiteUrl = site;
        p.Referer = referer;
        p.SendReferer = !referer.empty();
        p.TargetFolder = folder;
        p.HexCounter = hexCounter_->isChecked();
        p.Counter = ReadCounterField(counter, p.HexCounter, p.Counter);
        ReadStopValueField(stop, p.HexCounter, p.UseStopValue, p.StopValue);
    }
    // Shows its warning for a zero increment: never under the lock.
    if (!CommitIncrementField(increment)) increment_->setText(QStringLiteral("1"));
    {
        GlobalLockGuard lock(GlobalLock());
        Project& p = CurrentProject;
        if (substitute && *substitute != p.SubstituteChar) {
            p.SubstituteChar = *substitute;
            p.Modified = true;
        }
        p.Template = templ;
        p.RestoreDirectories = restoreDirs_->isChecked();
    }
    UpdateTitle();
}

void MainWindow::ApplyHexMode() {
    const bool newHex = hexCounter_->isChecked();
    Project p;
    {
        GlobalLockGuard lock(GlobalLock());
        Project& cur = CurrentProject;
        const bool oldHex = cur.HexCounter;
        cur.Counter = ReadCounterField(counter_->text().toStdString(), oldHex, cur.Counter);
        if (stopValue_->text().isEmpty()) {
            cur.StopValue = 0;
            cur.UseStopValue = false;
        } else {
            ReadStopValueField(stopValue_->text().toStdString(), oldHex, cur.UseStopValue,
                               cur.StopValue);
        }
        cur.Increment = ReadIncrementField(increment_->text().toStdString(), oldHex, cur.Increment);
        cur.HexCounter = newHex;
        CopyProjectSettings(p, cur);
    }
    SetTextIfChanged(counter_, QString::fromStdString(CounterText(p.Counter, p.HexCounter)));
    SetTextIfChanged(increment_,
                     QString::fromStdString(IncrementFieldText(p.Increment, p.HexCounter)));
    SetTextIfChanged(stopValue_, QString::fromStdString(
                                     StopValueFieldText(p.UseStopValue, p.StopValue, p.HexCounter)));
}

// ---- Commands ----

void MainWindow::OnFieldEdited() {
    if (!uiReady_) return;
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = true;
    }
    UpdateTitle();
}

void MainWindow::OnSubstituteChosen(const QString& text) {
    if (!uiReady_) return;
    CommitMainFields();
    const std::optional<char> substitute = SubstituteFrom(text);
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = true;
        if (substitute) CurrentProject.SubstituteChar = *substitute;
    }
    if (!substitute) return;
    update();
    Refresh(!Retrieving.load());
}

void MainWindow::OnStartStopAbort() {
    CommitMainFields();
    PressStartStopAbort();
}

void MainWindow::OnNewProject() {
    CommitMainFields();
    if (SaveProject(true)) {
        NewProject();
        Refresh(true);
    }
    UpdateStatistics();
}

void MainWindow::OnOpenProject() {
    CommitMainFields();
    if (SaveProject(true)) LoadProject();
    UpdateStatistics();
}

void MainWindow::OnSaveProject() {
    CommitMainFields();
    SaveProject(false);
    UpdateStatistics();
}

void MainWindow::OnSaveProjectAs() {
    CommitMainFields();
    SaveProjectAs();
    Refresh(true);
    UpdateStatistics();
}

void MainWindow::OnNewWindow() {
    if (Retrieving.load()) showMinimized();
    // The program itself, with no argument: never through a shell.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

void MainWindow::OnHelp() { ShowHelp(this, CurrentLanguage().helpFile, 0, {}); }

void MainWindow::OnProjectSettings() {
    CommitMainFields();
    ShowProjectSettingsDialog(this);
    Refresh(true);
    UpdateStatistics();
}

void MainWindow::OnUserPreferences() {
    CommitMainFields();
    ShowUserPreferencesDialog(this);
    if (UiTextsChanged.load()) {
        // A new language or background: a full repaint.
        hide();
        showNormal();
    }
    Refresh(!Retrieving.load());
}

void MainWindow::OnChooseTargetFolder() {
    CommitMainFields();
    std::string current;
    {
        GlobalLockGuard lock(GlobalLock());
        current = CurrentProject.TargetFolder;
    }
    if (std::optional<std::string> chosen =
            CurrentDialogs().BrowseFolder(UiText(kStrChooseFolder), current)) {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.TargetFolder = *chosen;
        CurrentProject.Modified = true;
    }
    Refresh(true);
    UpdateStatistics();
}

void MainWindow::OnLoadUrls() {
    CommitMainFields();
    QStringList files;
    if (chooser_) {
        files = chooser_();
    } else {
        QFileDialog dialog(this, QStringLiteral("Select a file to load URLs from"));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        if (dialog.exec() == QDialog::Accepted) files = dialog.selectedFiles();
    }
    LoadUrlFiles(files);
}

void MainWindow::OnHoldBoxes() {
    for (int i = 0; i < kSlotCount; ++i) {
        const bool on = hold_[static_cast<size_t>(i)]->isChecked();
        frontEnd_.SetHoldBox(i, on);
        Slots[static_cast<size_t>(i)].hold = on;
    }
}

void MainWindow::OnErrorLog() {
    opener_(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(ErrorLogPath())).absoluteFilePath()));
}

void MainWindow::OnTargetFolder() {
    CommitMainFields();
    std::string folder;
    {
        GlobalLockGuard lock(GlobalLock());
        folder = CurrentProject.TargetFolder;
    }
    if (folder.empty()) return;
    opener_(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(folder)).absoluteFilePath()));
}

void MainWindow::OnTest() {
    CommitMainFields();
    ShowTestReport();
}

// ---- Closing, the timer, the notification area ----

bool MainWindow::CloseSequence() {
    CommitMainFields();
    if (Retrieving.load()) {
        showMinimized();
        return false;
    }
    if (!SaveProject(true)) return false;
    closed_ = true;
    disconnect(&frontEnd_, nullptr, this, nullptr);
    timer_.stop();
    tray_.Remove();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closed_ || CloseSequence()) {
        event->accept();
        emit closed();
    } else {
        event->ignore();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == substitute_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            start_->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !CurrentPreferences.MinimizeToTray) return;
    if (isMinimized()) {
        // Where the desktop has no notification area the window simply stays minimised.
        if (!TrayIcon::Available()) return;
        if (tray_.Add(CurrentActivity(), windowTitle())) {
            QTimer::singleShot(0, this, &QWidget::hide);
        } else {
            QTimer::singleShot(0, this, &QWidget::showNormal);
        }
    } else {
        tray_.Remove();
    }
}

void MainWindow::RestoreWindow() {
    if (closed_) return;
    tray_.Remove();
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::UpdateTray() { tray_.Update(CurrentActivity(), windowTitle()); }

void MainWindow::TimerTick() {
    if (closed_) return;
    if (CurrentPreferences.MinimizeToTray && tray_.Shown() && ++trayTicks_ >= kTrayEveryTicks) {
        UpdateTray();
        trayTicks_ = 0;
    }
    RetrievalTimerTick();
}

}  // namespace kvx::ui

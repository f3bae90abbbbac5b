/*
 * Runs the main window: shows CurrentProject in its fields, passes the user's commands to the
 * engine, the project code and the dialogs, and displays what the engine reports through
 * frontEnd_. Refresh copies the project into the controls and CommitMainFields goes the other way,
 * so commands that use the project commit first and many refresh afterwards. CurrentProject is
 * shared, so its values are copied or set in short GlobalLock sections, with dialogs and changes
 * to the fields kept outside them. uiReady_ tells edits by the user from fills by the program, and
 * closed_ stops late calls after closing.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

#include "diag/trace_log.h"
#include "engine/dispatcher.h"
#include "engine/queue.h"
#include "engine/retrieval_control.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
#include "platform/sync.h"
#include "project/counter_urls.h"
#include "project/help.h"
#include "project/project.h"
#include "project/project_file.h"
#include "project/settings_store.h"
#include "texts/language_files.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"
#include "ui/about_box.h"
#include "ui/pictures.h"
#include "ui/preferences_dialog.h"
#include "ui/project_settings_dialog.h"
#include "ui/qt_front_end.h"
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

// Indexed by thread slot, because the ids are not consecutive. The loops run to kSlotCount, which
// must not exceed the five entries.
constexpr std::array<int, 5> kStatusIds{1004, 1005, 1006, 1010, 1011};
constexpr std::array<int, 5> kAbortIds{1056, 1057, 1060, 1061, 1062};

constexpr int kToolSide = 38;  // toolbar squares, pixels
constexpr int kToolIcon = 32;
constexpr int kEyeMargin = 5;  // frame 1200 around the activity icon

QString Text(int slot) { return QString::fromStdString(UiText(slot)); }

QString Id(int id) { return QStringLiteral("c%1").arg(id); }

// Dialog units of the window's template, in pixels of the window's font.
class DialogUnits {
public:
    // The lower bound of 1 keeps a font without usable metrics from collapsing the controls to
    // zero size.
    explicit DialogUnits(const QFontMetrics& fm)
        : x_(std::max(1, fm.averageCharWidth())), y_(std::max(1, fm.height())) {}
    // Multiplies before dividing, so only the end result is cut: with an average character width
    // of 7, X(306) is 2142 / 4 = 535.
    int X(int dlu) const { return dlu * x_ / 4; }
    int Y(int dlu) const { return dlu * y_ / 8; }
    QRect Rect(int x, int y, int w, int h) const { return {X(x), Y(y), X(w), Y(h)}; }

private:
    int x_, y_;
};

// A substitute character must be one printable ASCII character: a project keeps it in one byte.
std::optional<char> SubstituteFrom(const QString& text) {
    // Only the first character counts. The range begins at 0x21, one past the space; an empty text
    // or a character outside the range yields nothing, and the callers then keep the old
    // substitute.
    if (text.isEmpty()) return std::nullopt;
    const char16_t c = text.front().unicode();
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    return static_cast<char>(c);
}

// An equal text is left alone because setText moves the cursor to the end and drops the undo
// history, even when nothing changes.
void SetTextIfChanged(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

}  // namespace

// The steps depend on each other: the controls must exist before anything connects, paints or
// labels them, and a project given by path is loaded before the first Refresh, which then shows
// it. The timer starts after all that.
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
    ShowTipsUnderControls(this);
    Relabel();
    // Pictures, background and texts were just set, so the Refresh below need not do it again.
    UiTextsChanged = false;

    if (!projectPath.isEmpty()) LoadProject(projectPath.toStdString());

    Refresh(true);
    UpdateStatistics();

    connect(&timer_, &QTimer::timeout, this, &MainWindow::TimerTick);
    timer_.start(kTickMs);
    AutosaveTicks = 0;
    WatchdogTicks = 0;
    uiReady_ = true;
}

MainWindow::~MainWindow() = default;

// With this as the receiver, a signal emitted in another thread is queued and its handler runs in
// the window's thread, where controls may be touched. CloseSequence cuts the connections to
// frontEnd_.
void MainWindow::ConnectFrontEnd() {
    // Retrieving is read when the signal is handled, so the fields follow the state of that
    // moment, not that of the request.
    connect(&frontEnd_, &QtFrontEnd::refreshRequested, this,
            [this] { Refresh(!Retrieving.load()); });
    connect(&frontEnd_, &QtFrontEnd::counterChanged, this, &MainWindow::ShowCounter);
    connect(&frontEnd_, &QtFrontEnd::titleChanged, this, &MainWindow::UpdateTitle);
    connect(&frontEnd_, &QtFrontEnd::threadStatusChanged, this,
            [this](int slot, const QString& text) {
                if (slot >= 0 && slot < kSlotCount) status_[static_cast<size_t>(slot)]->setText(text);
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
    connect(&frontEnd_, &QtFrontEnd::restoreRequested, this, &MainWindow::RestoreWindow);
    connect(&tray_, &TrayIcon::clicked, this, &MainWindow::RestoreWindow);
}

void MainWindow::BuildControls() {
    // Places come from dialog units, turned into pixels by the window's font, while toolbar
    // squares, icons and picture buttons have sizes in pixels to fit their pictures. Object names
    // are made from the ids.
    const DialogUnits du(fontMetrics());
    auto place = [&](QWidget* w, int id, int x, int y, int width, int height) {
        w->setObjectName(Id(id));
        w->setGeometry(du.Rect(x, y, width, height));
    };
    auto label = [&](int id, int x, int y, int width, int height = 8) {
        auto* l = new QLabel(this);
        place(l, id, x, y, width, height);
        // ApplyBackground finds the labels to colour by this mark.
        l->setProperty("kvxWhiteLabel", true);
        return l;
    };
    auto edit = [&](int id, int x, int y, int width, int maxLength) {
        auto* e = new QLineEdit(this);
        place(e, id, x, y, width, 12);
        e->setMaxLength(maxLength);
        return e;
    };
    auto check = [&](int id, int x, int y, int width) {
        auto* c = new QCheckBox(this);
        place(c, id, x, y, width, 12);
        return c;
    };
    auto chooser = [&](int id, int x, int y) {
        auto* b = new QPushButton(QStringLiteral(">>"), this);
        place(b, id, x, y, 16, 12);
        return b;
    };

    // The toolbar: 38 pixel squares, their tops at the template row, centred on its columns.
    const struct {
        int id, picture, tooltip, centreX;
    } tools[] = {
        {1051, kIconNewProject, 3, 16},        {1052, kIconOpenProject, 4, 42},
        {1053, kIconSaveProject, 5, 68},       {1058, kIconSaveProjectAs, 6, 94},
        {1059, kIconNewWindow, 7, 120},        {1025, kIconHelp, 8, 146},
        {1031, kIconProjectSettings, 13, 172}, {1032, kIconUserPreferences, 14, 198},
        {1107, kIconErrorLog, 295, 224},       {1108, kIconTargetFolder, 296, 250},
        {1109, kIconTest, 312, 276},
    };
    // The bound comes from toolbar_, so tools needs a row for each of its elements.
    for (size_t i = 0; i < toolbar_.size(); ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(Id(tools[i].id));
        b->setGeometry(du.X(tools[i].centreX) - kToolSide / 2, du.Y(4), kToolSide, kToolSide);
        b->setIcon(PictureIcon(tools[i].picture));
        b->setIconSize(QSize(kToolIcon, kToolIcon));
        b->setAutoRaise(true);
        toolbar_[i] = {tools[i].id, tools[i].picture, tools[i].tooltip, b};
    }

    // The activity indicator in its frame, and its text below.
    eyeFrame_ = new QFrame(this);
    eyeFrame_->setObjectName(Id(1200));
    eyeFrame_->setFrameShape(QFrame::Box);
    eyeFrame_->setFrameShadow(QFrame::Sunken);
    const int eyeSide = kToolIcon + 2 * kEyeMargin;
    // The frame is 32 + 2 * 5 = 42 pixels, 4 more than a toolbar square, so it starts 2 pixels
    // higher and shares the toolbar's middle line.
    eyeFrame_->setGeometry(du.X(306) - eyeSide / 2, du.Y(4) + (kToolSide - eyeSide) / 2, eyeSide,
                           eyeSide);
    eye_ = new QToolButton(eyeFrame_);
    eye_->setObjectName(Id(1018));
    eye_->setGeometry(kEyeMargin, kEyeMargin, kToolIcon, kToolIcon);
    eye_->setIconSize(QSize(kToolIcon, kToolIcon));
    eye_->setAutoRaise(true);
    eye_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    activity_ = label(1019, 290, 31, 32);
    activity_->setAlignment(Qt::AlignCenter);

    siteLabel_ = label(1085, 7, 40, 290);
    siteUrl_ = edit(1000, 7, 49, 311, kSiteUrlMax);

    refererLabel_ = label(1092, 7, 66, 34);
    referer_ = edit(1001, 42, 64, 116, kRefererMax);
    restoreDirs_ = check(1164, 164, 64, 154);

    targetLabel_ = label(1088, 7, 81, 54);
    targetFolder_ = edit(1003, 62, 79, 110, kTargetFolderMax);
    chooseFolder_ = chooser(1055, 174, 79);
    queueSize_ = label(1089, 194, 81, 80);
    queueOnHold_ = check(1079, 276, 79, 24);
    queueOnHold_->setText(QStringLiteral("X"));
    loadUrls_ = chooser(1063, 302, 79);

    counterLabel_ = label(1086, 7, 96, 34);
    counter_ = edit(1002, 42, 94, 44, kNumberFieldMax);
    incrementLabel_ = label(1087, 90, 96, 44);
    increment_ = edit(1007, 135, 94, 30, kNumberFieldMax);
    hexCounter_ = check(1008, 169, 94, 64);
    stopLabel_ = label(1091, 235, 96, 30);
    stopValue_ = edit(1013, 266, 94, 52, kNumberFieldMax);

    templateLabel_ = label(1090, 7, 111, 38);
    template_ = edit(1012, 46, 109, 94, kTemplateMax);
    substituteLabel_ = label(1099, 146, 111, 90);
    substitute_ = new QComboBox(this);
    place(substitute_, 1110, 238, 109, 30, 12);
    substitute_->setEditable(true);
    substitute_->setInsertPolicy(QComboBox::NoInsert);
    substitute_->clear();
    substitute_->setEditText(QString(QLatin1Char(CurrentProject.SubstituteChar)));
    for (const char* entry : kSubstituteEntries) substitute_->addItem(QLatin1String(entry));
    substitute_->lineEdit()->setMaxLength(1);

    for (int i = 0; i < kSlotCount; ++i) {
        // Rows are 12 units high and 14 apart: slot 0 is at 126 and slot 4 at 182, ending at 194,
        // above the statistics line at 198.
        const int y = 126 + 14 * i;
        auto* s = new QLineEdit(this);
        place(s, kStatusIds[static_cast<size_t>(i)], 7, y, 276, 12);
        s->setReadOnly(true);
        s->setFocusPolicy(Qt::NoFocus);
        status_[static_cast<size_t>(i)] = s;
        hold_[static_cast<size_t>(i)] = check(1080 + i, 288, y, 12);
        auto* a = new QToolButton(this);
        a->setObjectName(Id(kAbortIds[static_cast<size_t>(i)]));
        a->setGeometry(du.X(302), du.Y(y) + (du.Y(12) - 20) / 2, 20, 20);
        a->setIcon(PictureIcon(kIconAbortThread));
        a->setIconSize(QSize(16, 16));
        abort_[static_cast<size_t>(i)] = a;
    }

    statistics_ = label(1067, 7, 198, 311, 9);

    start_ = new QPushButton(this);
    start_->setObjectName(Id(1009));
    start_->setIconSize(kButtonPictureSize);
    start_->setGeometry(du.X(7), du.Y(212), kButtonPictureSize.width() + 8,
                        kButtonPictureSize.height() + 8);
    exit_ = new QPushButton(this);
    exit_->setObjectName(Id(1));
    exit_->setIconSize(kButtonPictureSize);
    exit_->setGeometry(du.X(318) - kButtonPictureSize.width() - 8, du.Y(212),
                       kButtonPictureSize.width() + 8, kButtonPictureSize.height() + 8);

    // The pictures on the two large buttons do not shrink with the font, so the height is the
    // template's 233 units or what the start button needs, whichever is larger.
    setFixedSize(du.X(325), std::max(du.Y(233), start_->geometry().bottom() + du.Y(4)));
    setWindowIcon(PictureIcon(kIconIdle));
}

void MainWindow::ConnectCommands() {
    // textChanged also fires when the program sets a text; OnFieldEdited therefore tests uiReady_.
    // The clicked signals used for the boxes below come from the user, not from setChecked.
    for (QLineEdit* e : {siteUrl_, referer_, counter_, targetFolder_, increment_, template_,
                         stopValue_}) {
        connect(e, &QLineEdit::textChanged, this, &MainWindow::OnFieldEdited);
    }
    connect(restoreDirs_, &QCheckBox::clicked, this, &MainWindow::OnFieldEdited);
    // Marks the change first, then converts the fields. CommitMainFields must not run before
    // ApplyHexMode: it would store the new mode, and the old one, in which the texts are still
    // written, would be lost.
    connect(hexCounter_, &QCheckBox::clicked, this, [this] {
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
    // textEdited is used since setEditText in Refresh does not emit it, which keeps Refresh from
    // calling itself through OnSubstituteChosen.
    connect(substitute_->lineEdit(), &QLineEdit::textEdited, this,
            &MainWindow::OnSubstituteChosen);

    connect(start_, &QPushButton::clicked, this, &MainWindow::OnStartStopAbort);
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
    // Buttons and commands are matched by id, so their order may differ; a button whose id is
    // missing from the table would do nothing when clicked.
    for (ToolButton& t : toolbar_) {
        for (const auto& [id, command] : commands) {
            if (id == t.id) connect(t.button, &QToolButton::clicked, this, command);
        }
    }
    connect(chooseFolder_, &QPushButton::clicked, this, &MainWindow::OnChooseTargetFolder);
    connect(loadUrls_, &QPushButton::clicked, this, &MainWindow::OnLoadUrls);
    connect(queueOnHold_, &QCheckBox::clicked, this, [this](bool on) {
        if (uiReady_) SetQueueOnHold(on);
    });
    for (int i = 0; i < kSlotCount; ++i) {
        connect(hold_[static_cast<size_t>(i)], &QCheckBox::clicked, this, &MainWindow::OnHoldBoxes);
        // The click only sets a flag on the slot; nothing is stopped from here.
        connect(abort_[static_cast<size_t>(i)], &QToolButton::clicked, this,
                [i] { Slots[static_cast<size_t>(i)].abortRequested = true; });
    }
}

// ---- Texts, pictures, background ----

void MainWindow::Relabel() {
    // kvxTip holds a string number, not a text, so that the loops below and SetTooltips can fetch
    // the words again after a language change. Refresh calls this method when it finds
    // UiTextsChanged set.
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
    // Set only the first time: later Refresh keeps the number in step with start, stop or abort,
    // and a reset here would bring back the start tip.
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

    // Accessible names: a field is named by its label, every other control by its tip.
    const std::pair<QWidget*, QLabel*> named[] = {
        {siteUrl_, siteLabel_},     {referer_, refererLabel_},   {targetFolder_, targetLabel_},
        {counter_, counterLabel_},  {increment_, incrementLabel_}, {stopValue_, stopLabel_},
        {template_, templateLabel_}, {substitute_, substituteLabel_},
    };
    // The order of the naming passes matters. First the tip, or a label's own text, names a
    // control; then fields that have a label and check boxes with a text take those names instead,
    // while the description set here stays.
    for (QWidget* w : findChildren<QWidget*>()) {
        const QVariant tip = w->property("kvxTip");
        if (tip.isValid()) {
            w->setAccessibleName(Text(tip.toInt()));
            w->setAccessibleDescription(Text(tip.toInt()));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            w->setAccessibleName(l->text());
        }
    }
    for (const auto& [w, l] : named) w->setAccessibleName(l->text());
    // Check boxes with a text of their own are named by it; their tip stays the description.
    for (QCheckBox* c : {hexCounter_, restoreDirs_}) c->setAccessibleName(c->text());
    chooseFolder_->setAccessibleName(Text(18));
    loadUrls_->setAccessibleName(QStringLiteral("Load URLs"));
    eyeFrame_->setAccessibleName(Text(15));

    SetTooltips(CurrentPreferences.UseTooltips);
    UpdateStatistics();
    update();
}

void MainWindow::SetTooltips(bool on) {
    // With tips off an empty text is set, which removes the tip; the number stays in kvxTip, so
    // the tips can come back without Relabel.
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
    // The three pictures for the start button are kept as images, and Refresh picks one by state.
    // The exit button has a single picture, which is set at once.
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
    // Starts from the application's palette, not the window's own, so that a tile set earlier does
    // not survive a switch to the plain background.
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
        // restoreDirs_ is a check box without the mark, but its text gets the same colour as the
        // labels.
        if (!w->property("kvxWhiteLabel").toBool() && w != restoreDirs_) continue;
        QPalette lp = w->palette();
        lp.setColor(QPalette::WindowText, CurrentPreferences.NoFancyBackground
                                              ? p.color(QPalette::WindowText)
                                              : QColor(Qt::white));
        w->setPalette(lp);
    }
}

// ---- The window's operations ----

Activity MainWindow::CurrentActivity() const {
    // Stopping is tested first: when both flags are set, it wins over Working.
    if (StopRequested.load()) return Activity::Stopping;
    if (Retrieving.load()) return Activity::Working;
    return Activity::Idle;
}

// Shows the project as it is now. With editable false it locks the fields and the commands that
// would change the project, and turns the start button into stop or abort. Text not yet committed
// is overwritten, which is why commands run CommitMainFields first.
void MainWindow::Refresh(bool editable) {
    if (closed_) return;
    // Filling the fields is no edit; the handlers look at uiReady_, so Modified stays as it was.
    uiReady_ = false;

    Project p;
    {
        // A copy is taken so that the lock is not held while the controls are filled.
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
    siteLabel_->setText(QString::fromStdString(FormatText(UiText(kStrSiteLabel), {p.SubstituteChar})));
    SetTextIfChanged(template_, QString::fromStdString(p.Template));
    hexCounter_->setChecked(p.HexCounter);
    restoreDirs_->setChecked(p.RestoreDirectories);

    for (QWidget* w : std::initializer_list<QWidget*>{
             siteUrl_, referer_, counter_, targetFolder_, increment_, hexCounter_, template_,
             stopValue_, substitute_, restoreDirs_, chooseFolder_, loadUrls_}) {
        w->setEnabled(editable);
    }
    // Save is left out because UpdateTitle sets it from Modified; help, the preferences and a new
    // window stay usable during a retrieval.
    for (ToolButton& t : toolbar_) {
        if (t.id == 1031 || t.id == 1051 || t.id == 1052 || t.id == 1058 || t.id == 1109) {
            t.button->setEnabled(editable);
        }
    }

    // exchange reads and clears the flag in one step, so a change announced during the update is
    // kept for the next Refresh. It comes before the picture is chosen below, since
    // LoadButtonPictures replaces the images.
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
    SetTooltips(CurrentPreferences.UseTooltips);
    // setChecked does not emit clicked, so showing the state does not set it again.
    queueOnHold_->setChecked(QueueOnHold());

    uiReady_ = true;
    UpdateTitle();
}

// The window icon, the activity button and the notification icon all follow CurrentActivity, so
// they show the same state.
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
    // A modified /work/pics.kvx gives [pics.kvx *], followed by the program title.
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
        // Only the two values are copied under the lock: setText fires textChanged, and
        // OnFieldEdited takes the lock itself and marks the project modified.
        GlobalLockGuard lock(GlobalLock());
        counter = CurrentProject.Counter;
        hex = CurrentProject.HexCounter;
    }
    counter_->setText(QString::fromStdString(CounterText(counter, hex)));
    UpdateTitle();
}

// Takes the typed values into the project. The plain assignments do not set Modified, as
// OnFieldEdited did so when the text changed. Commands call this before they use, save or replace
// the project. During a retrieval it does nothing, so the project keeps its running values, such
// as the counter.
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
        // Stored before the counter and the stop value are read, since their texts are read in
        // this mode.
        p.HexCounter = hexCounter_->isChecked();
        p.Counter = ReadCounterField(counter, p.HexCounter, p.Counter);
        ReadStopValueField(stop, p.HexCounter, p.UseStopValue, p.StopValue);
    }
    // Shows its warning for a zero increment: never under the lock.
    if (!CommitIncrementField(increment)) increment_->setText(QStringLiteral("1"));
    {
        // A second section, because the increment above had to be handled with the lock released.
        // Without a usable substitute the old one stays.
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

// Changes how the numbers are written, not their values. The texts are read in the mode the
// project still holds and written in the mode of the box: 16 in a hexadecimal field is read as 22
// and shows as 22 once the box is cleared.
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
    // Written after the lock is released, because a changed text runs OnFieldEdited, which takes
    // it.
    counter_->setText(QString::fromStdString(CounterText(p.Counter, p.HexCounter)));
    increment_->setText(QString::fromStdString(IncrementFieldText(p.Increment, p.HexCounter)));
    stopValue_->setText(
        QString::fromStdString(StopValueFieldText(p.UseStopValue, p.StopValue, p.HexCounter)));
}

// ---- Commands ----

void MainWindow::OnFieldEdited() {
    // Only notes that something changed; CommitMainFields takes the values when a command needs
    // them.
    if (!uiReady_) return;
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = true;
    }
    UpdateTitle();
}

void MainWindow::OnSubstituteChosen(const QString& text) {
    if (!uiReady_) return;
    // The other fields are stored first, else Refresh would put the project's older values over
    // them.
    CommitMainFields();
    const std::optional<char> substitute = SubstituteFrom(text);
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = true;
        if (substitute) CurrentProject.SubstituteChar = *substitute;
    }
    // With an emptied box or an unusable character the old substitute stays in the project and the
    // box is not refilled, so the user can go on typing.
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
    // The current project is replaced only when SaveProject reports success; otherwise it stays as
    // it is.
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
    // A window busy with a retrieval makes room for the new one, which is a process of its own and
    // outlives this one.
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
    // The flag is only read here; Refresh clears it and reloads texts, pictures and background.
    if (UiTextsChanged.load()) {
        // A new language or background: a full repaint.
        hide();
        showNormal();
    }
    Refresh(!Retrieving.load());
}

void MainWindow::OnChooseTargetFolder() {
    CommitMainFields();
    // The folder is copied out so that the lock is not held while the dialog waits for the user. A
    // cancelled dialog leaves the project alone.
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
    // Every name is a full path here; each file is read in turn, its count not shown.
    for (const QString& file : files) LoadUrlsFromFile(file.toStdString());
    UpdateStatistics();
}

void MainWindow::OnHoldBoxes() {
    // A click on one box sends the states of all again; each goes both to frontEnd_ and to the
    // slot.
    for (int i = 0; i < kSlotCount; ++i) {
        const bool on = hold_[static_cast<size_t>(i)]->isChecked();
        frontEnd_.SetHoldBox(i, on);
        Slots[static_cast<size_t>(i)].hold = on;
    }
}

void MainWindow::OnErrorLog() {
    // The path is made absolute against the working directory, since a file URL needs a full path.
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
    // Returns true when the window may close. A running retrieval minimises the window instead,
    // and a SaveProject that does not succeed keeps it open.
    CommitMainFields();
    if (Retrieving.load()) {
        showMinimized();
        return false;
    }
    if (!SaveProject(true)) return false;
    // Set before the connections and the timer go, so that a call still arriving at Refresh,
    // UpdateTitle or ShowCounter returns at once.
    closed_ = true;
    disconnect(&frontEnd_, nullptr, this, nullptr);
    timer_.stop();
    tray_.Remove();
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A further close event after a finished sequence skips it, so the project is not saved twice.
    if (closed_ || CloseSequence()) {
        event->accept();
        emit closed();
    } else {
        event->ignore();
    }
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
        // Hiding waits for the next turn of the event loop, when this state change has been
        // handled. If the icon cannot be added, the window is restored instead.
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
    // Reached from a click on the icon and from the front end. showNormal undoes both hiding and
    // minimising; raise and activateWindow bring the window forward.
    if (closed_) return;
    tray_.Remove();
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::UpdateTray() { tray_.Update(CurrentActivity(), windowTitle()); }

void MainWindow::TimerTick() {
    if (closed_) return;
    // The count advances only while the icon is shown, as the tests before it fail first
    // otherwise; every kTrayEveryTicks-th such tick refreshes the icon and its tip.
    if (CurrentPreferences.MinimizeToTray && tray_.Shown() && ++trayTicks_ >= kTrayEveryTicks) {
        UpdateTray();
        trayTicks_ = 0;
    }
    RetrievalTimerTick();
}

}  // namespace kvx::ui

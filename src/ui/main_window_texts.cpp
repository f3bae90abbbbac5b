// Re-labelling the main window, at its start and on a change of language or background: the
// controls' texts, tips and accessible names, the language's pictures for Start/Stop/Abort and
// Close, and the tiled background with the colours of the labels on it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "diag/trace_log.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "platform/sync.h"
#include "texts/language_files.h"
#include "texts/ui_format.h"
#include "texts/ui_strings.h"
#include "ui/main_window.h"
#include "ui/main_window_internal.h"
#include "ui/mnemonics.h"
#include "ui/pictures.h"
#include "ui/preference_texts.h"
#include "ui/thread_line.h"

namespace kvx::ui {
using namespace main_window_detail;

namespace {

// The dark grey brush under the statistics line.
constexpr QColor kStatisticsBackground(64, 64, 64);

}  // namespace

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

}  // namespace kvx::ui

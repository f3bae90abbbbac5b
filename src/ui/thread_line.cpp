// The thread line's text and bar, and what assistive tools read of it.
#include "ui/thread_line.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace kvx::ui {
namespace {

// Keeps no copy of the text or the transfer: both are read from the widget when asked, and
// SetLineText and SetProgress announce the changes.
class ThreadLineAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ThreadLineAccessible(ThreadLine* line)
        : QAccessibleWidget(line, QAccessible::ProgressBar) {}

    ThreadLine* Line() const { return static_cast<ThreadLine*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && !Line()->LineText().isEmpty()) return Line()->LineText();
        // A value of 456 on the scale of 1000 reads as "45.6%". While the bar is busy there is no
        // share to tell, so the base class answers.
        if (t == QAccessible::Value && !Line()->Indeterminate())
            return QStringLiteral("%1%").arg(Line()->value() * 100.0 / ThreadLine::kScale, 0, 'f', 1);
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = Line()->Indeterminate();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // With two base classes the value interface lies at another address than the object's
        // start, so the pointer is converted before it becomes void*; a bare this would be misread
        // by the caller.
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QVariant currentValue() const override { return Line()->value(); }
    void setCurrentValue(const QVariant&) override {}  // the transfer sets it, no one else
    QVariant maximumValue() const override { return Line()->maximum(); }
    QVariant minimumValue() const override { return Line()->minimum(); }
    QVariant minimumStepSize() const override { return 0; }
};

QAccessibleInterface* ThreadLineFactory(const QString& className, QObject* object) {
    // The name must match the meta-object's, namespace included, or the factory quietly stops
    // matching. Null leaves the object to other factories.
    if (className == QLatin1String("kvx::ui::ThreadLine") && object->isWidgetType())
        return new ThreadLineAccessible(static_cast<ThreadLine*>(object));
    return nullptr;
}

}  // namespace

ThreadLine::ThreadLine(QWidget* parent) : QProgressBar(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(ThreadLineFactory);
        return true;
    }();
    (void)factoryInstalled;
    setRange(0, kScale);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::NoFocus);
}

QString ThreadLine::text() const {
    QStyleOptionProgressBar option;
    option.initFrom(this);
    const QRect area = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    // Only the painted text is cut; lineText_ stays whole for assistive tools. Contents 100 pixels
    // wide leave 94 for the text, and below 6 the width is held at 0.
    return fontMetrics().elidedText(lineText_, Qt::ElideRight, std::max(0, area.width() - 6));
}

void ThreadLine::SetLineText(const QString& text) {
    // An unchanged text causes no repaint and is not announced again.
    if (text == lineText_) return;
    lineText_ = text;
    update();
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void ThreadLine::SetProgress(const TransferProgress& progress) {
    progress_ = progress;
    using Phase = TransferProgress::Phase;
    // The check for a positive length also guards the division below.
    const bool known = progress.phase == Phase::Receiving && progress.expected > 0;
    if (progress.phase == Phase::None) {
        setRange(0, kScale);
        setValue(0);
    } else if (!known) {
        setRange(0, 0);  // the style's busy bar
    } else {
        setRange(0, kScale);
        // 1500 of 6000 bytes gives 1500 * 1000 / 6000 = 250. Bytes beyond the expected length
        // count as full, since setValue ignores a value above the maximum.
        const uint64_t shown = std::min<uint64_t>(progress.received, progress.expected);
        setValue(static_cast<int>(shown * kScale / progress.expected));
    }
    QAccessibleValueChangeEvent event(this, value());
    QAccessible::updateAccessibility(&event);
}

}  // namespace kvx::ui

// The tooltip timing as style hints, and the filter that centres a tip under its control.
#include "ui/tooltip_style.h"

#include <QEvent>
#include <algorithm>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace kvx::ui {
namespace {

class TipsUnderControls : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->toolTip().isEmpty()) return false;
        // Centred under the control; the tip's own width is that of its longest line.
        const QFontMetrics fm(QToolTip::font());
        int width = 0;
        for (const QString& line : w->toolTip().split(QLatin1Char('\n')))
            width = std::max(width, fm.horizontalAdvance(line));
        const QPoint at = w->mapToGlobal(QPoint(w->width() / 2 - width / 2, w->height()));
        QToolTip::showText(at, w->toolTip(), w, QRect(), kTooltipShownMs);
        return true;
    }
};

}  // namespace

int TooltipStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
    switch (hint) {
        case SH_ToolTip_WakeUpDelay:
            return kTooltipDelayMs;
        case SH_ToolTip_FallAsleepDelay:
            return kTooltipReshowMs;
        default:
            break;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void ShowTipsUnderControls(QWidget* window) {
    window->setAttribute(Qt::WA_AlwaysShowToolTips);
    auto* filter = new TipsUnderControls(window);
    for (QWidget* w : window->findChildren<QWidget*>()) w->installEventFilter(filter);
}

}  // namespace kvx::ui

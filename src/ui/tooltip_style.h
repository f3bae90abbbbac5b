#pragma once
// The program's tooltip timing for every window: a tip comes up after 1000 ms, moving to the next
// control within 1000 ms shows its tip at once, and a tip stays for 10000 ms. GUI thread only.

#include <QProxyStyle>

class QWidget;

namespace kvx::ui {

inline constexpr int kTooltipDelayMs = 1000;
inline constexpr int kTooltipReshowMs = 1000;
inline constexpr int kTooltipShownMs = 10000;

// The application's style with the tip delays above; otherwise the platform's style unchanged.
class TooltipStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// Shows the tips of window and its controls centred under each control, for kTooltipShownMs,
// also while window is not the active one.
void ShowTipsUnderControls(QWidget* window);

}  // namespace kvx::ui

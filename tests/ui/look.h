#pragma once
// What the eye checks on a window: every text has its room, none touches the right edge, and a
// label keeps apart from the field it names.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include "reading_order.h"
#include "ui/mnemonics.h"

namespace kvx::ui::test {

// How far a text must stay from the window's right edge and a label from its field.
inline constexpr int kBreathingRoom = 3;

inline void ExpectRoomForEveryText(QWidget* window) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window)) continue;
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (qobject_cast<QToolButton*>(w)) continue;  // pictures
        if (!(label && !label->text().isEmpty() && !label->wordWrap()) &&
            !(button && !button->text().isEmpty()))
            continue;
        if (w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) continue;
        // A push button's hint holds a minimum width of the style's; its text needs less.
        const int needed = qobject_cast<QPushButton*>(w)
                               ? w->fontMetrics().horizontalAdvance(WithoutMnemonic(button->text())) + 8
                               : w->sizeHint().width();
        EXPECT_GE(w->width(), needed) << Describe(window) << ": the text of " << Describe(w)
                                      << " is cut";
        const QPoint left = w->mapTo(window, QPoint(0, 0));
        const bool centred = label && (label->alignment() & Qt::AlignHCenter);
        const int textRight = centred ? left.x() + (w->width() + needed) / 2
                                      : left.x() + std::min(w->width(), needed);
        EXPECT_LE(textRight, window->width() - kBreathingRoom)
            << Describe(window) << ": " << Describe(w) << " touches the right edge";
        if (label && label->buddy() && label->buddy()->isVisibleTo(window)) {
            const QRect buddy(label->buddy()->mapTo(window, QPoint(0, 0)), label->buddy()->size());
            const QRect mine(left, w->size());
            const bool sameRow = buddy.top() < mine.bottom() && mine.top() < buddy.bottom();
            if (sameRow && buddy.left() > mine.left()) {
                EXPECT_GE(buddy.left() - textRight, kBreathingRoom)
                    << Describe(window) << ": " << Describe(w) << " touches its field";
            }
        }
    }
}

}  // namespace kvx::ui::test

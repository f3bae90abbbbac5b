#pragma once
// Tab order as a keyboard user meets it, checked against the order in which the controls are
// read on the screen: row by row, left to right, a group box or a page read whole where it
// stands.

#include <gtest/gtest.h>

#include <QApplication>
#include "qtest_checks.h"
#include <QWidget>
#include <string>
#include <vector>

namespace kvx::ui::test {

inline std::string Describe(const QWidget* w) {
    const QString name = w->objectName();
    return name.isEmpty() ? std::string(w->metaObject()->className()) : name.toStdString();
}

// The widget that stands for w in a focus chain: an editable combo box's line edit is the box.
inline QWidget* FocusOwner(QWidget* w) {
    while (w && w->parentWidget() && w->parentWidget()->focusProxy() == w) w = w->parentWidget();
    return w;
}

// Whether a is read before b: compared as the two children of their nearest common ancestor
// that hold them, in that ancestor's coordinates.
inline bool ReadBefore(const QWidget* a, const QWidget* b) {
    std::vector<const QWidget*> pathA;
    for (const QWidget* w = a; w; w = w->parentWidget()) pathA.insert(pathA.begin(), w);
    std::vector<const QWidget*> pathB;
    for (const QWidget* w = b; w; w = w->parentWidget()) pathB.insert(pathB.begin(), w);
    size_t i = 0;
    while (i < pathA.size() && i < pathB.size() && pathA[i] == pathB[i]) ++i;
    if (i == 0 || i >= pathA.size() || i >= pathB.size()) return false;  // one holds the other
    const QRect ra = pathA[i]->geometry(), rb = pathB[i]->geometry();
    // One row when either's vertical middle lies within the other.
    const bool sameRow = (ra.center().y() >= rb.top() && ra.center().y() <= rb.bottom()) ||
                         (rb.center().y() >= ra.top() && rb.center().y() <= ra.bottom());
    if (sameRow) return ra.left() < rb.left();
    return ra.top() < rb.top();
}

// Presses Tab from the window's focus widget until focus comes back, and returns the widgets
// visited, starting with the one read first.
inline std::vector<QWidget*> TabChain(QWidget* window) {
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    std::vector<QWidget*> chain;
    QWidget* first = FocusOwner(QApplication::focusWidget());
    if (!first) {
        ADD_FAILURE() << "nothing has focus in " << Describe(window);
        return chain;
    }
    chain.push_back(first);
    for (int presses = 0; presses < 200; ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = FocusOwner(QApplication::focusWidget());
        if (!now || now == first) break;
        chain.push_back(now);
    }
    size_t start = 0;
    for (size_t i = 1; i < chain.size(); ++i) {
        if (ReadBefore(chain[i], chain[start])) start = i;
    }
    std::rotate(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(start), chain.end());
    return chain;
}

// Every Tab leads to the control read next.
inline void ExpectTabFollowsTheLayout(QWidget* window) {
    const std::vector<QWidget*> chain = TabChain(window);
    EXPECT_GE(chain.size(), 2u) << Describe(window);
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        EXPECT_TRUE(ReadBefore(chain[i], chain[i + 1]))
            << Describe(window) << ": Tab goes from " << Describe(chain[i]) << " to "
            << Describe(chain[i + 1]);
    }
}

}  // namespace kvx::ui::test

#pragma once
// What an assistive tool sees of a widget and how it acts on one: through Qt's accessibility
// interface only, never through the widget's own functions.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QString>
#include <QWidget>

namespace kvx::ui::test {

inline QAccessibleInterface* Accessible(QWidget* w) {
    QAccessibleInterface* iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    EXPECT_NE(iface, nullptr) << (w ? w->objectName().toStdString() : "no widget");
    return iface;
}

inline QString AccessibleName(QWidget* w) {
    QAccessibleInterface* iface = Accessible(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

inline QString AccessibleDescription(QWidget* w) {
    QAccessibleInterface* iface = Accessible(w);
    return iface ? iface->text(QAccessible::Description) : QString();
}

inline QString AccessibleValue(QWidget* w) {
    QAccessibleInterface* iface = Accessible(w);
    return iface ? iface->text(QAccessible::Value) : QString();
}

inline bool AccessiblyChecked(QWidget* w) {
    QAccessibleInterface* iface = Accessible(w);
    return iface && iface->state().checked;
}

inline bool AccessiblyEnabled(QWidget* w) {
    QAccessibleInterface* iface = Accessible(w);
    return iface && !iface->state().disabled;
}

// The Toggle action of a check box, as a screen reader runs it: no click reaches the box.
inline void AccessiblyToggle(QWidget* w) {
    QAccessibleInterface* iface = Accessible(w);
    ASSERT_NE(iface, nullptr);
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr) << w->objectName().toStdString();
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()))
        << w->objectName().toStdString();
    actions->doAction(QAccessibleActionInterface::toggleAction());
}

// A field's text replaced through the accessibility interface (which leaves Qt's modified
// flag clear).
inline void AccessiblySetText(QWidget* w, const QString& text) {
    QAccessibleInterface* iface = Accessible(w);
    ASSERT_NE(iface, nullptr);
    iface->setText(QAccessible::Value, text);
}

// The Press action of a button, as a screen reader runs it.
inline void AccessiblyPress(QWidget* w) {
    QAccessibleInterface* iface = Accessible(w);
    ASSERT_NE(iface, nullptr);
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr) << w->objectName().toStdString();
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        << w->objectName().toStdString();
    actions->doAction(QAccessibleActionInterface::pressAction());
}

}  // namespace kvx::ui::test

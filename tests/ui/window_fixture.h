#pragma once
// A fresh main window over a fresh project for each test, with the front end installed and the
// boxes answered from a script (the end message of a retrieval arrives from the manager's
// thread, so the script is guarded).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include "qtest_checks.h"
#include <memory>
#include <mutex>

#include "model/queue.h"
#include "engine/thread_slot.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/retrieval_helpers.h"
#include "support/scripted_dialogs.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"
#include "ui/main_window.h"
#include "ui/mnemonics.h"
#include "ui/qt_front_end.h"

namespace kvx::ui::test {

class GuardedDialogs : public kvx::test::ScriptedDialogs {
public:
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons) override {
        std::lock_guard guard(mutex_);
        return ScriptedDialogs::MessageBox(text, caption, icon, buttons);
    }
    // Returns a copy, so the caller can look through it while another thread adds a box; direct
    // use of the inherited boxes and answers would bypass the lock.
    std::vector<kvx::test::ShownBox> Boxes() {
        std::lock_guard guard(mutex_);
        return boxes;
    }
    void Answer(BoxAnswer a) {
        std::lock_guard guard(mutex_);
        answers.push_back(a);
    }

private:
    std::mutex mutex_;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentPreferences = UserPreferences{};
        NewProject();
        frontEnd.Install();
    }
    void TearDown() override {
        // The retrieval ends before the window goes, so that its thread does not run on into the
        // cleanup below.
        EXPECT_TRUE(kvx::test::EndLeftoverRetrieval());
        window.reset();
        for (ThreadSlot& s : Slots) s.hold = false;
        NewProject();
    }

    MainWindow& Open(const QString& project = {}) {
        window = std::make_unique<MainWindow>(frontEnd, project);
        window->show();
        return *window;
    }

    template <class T = QWidget>
    T* Control(int id) const {
        T* w = window->findChild<T*>(QStringLiteral("c%1").arg(id));
        EXPECT_NE(w, nullptr) << "control " << id;
        return w;
    }
    QString FieldText(int id) const { return Control<QLineEdit>(id)->text(); }
    // The text of a label or a button as a user reads it, without its access-key marker.
    QString Shown(int id) const {
        QWidget* w = Control(id);
        if (auto* l = qobject_cast<QLabel*>(w)) return WithoutMnemonic(l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) return WithoutMnemonic(b->text());
        return {};
    }
    void Type(int id, const QString& text) {
        QLineEdit* e = Control<QLineEdit>(id);
        e->clear();
        QTest::keyClicks(e, text);
    }
    void Click(int id) { QTest::mouseClick(Control<QAbstractButton>(id), Qt::LeftButton); }
    std::string Title() const { return window->windowTitle().toStdString(); }

    QtFrontEnd frontEnd;
    GuardedDialogs dialogs;
    // Last member, so it is destroyed before the front end it was given.
    std::unique_ptr<MainWindow> window;
};

}  // namespace kvx::ui::test

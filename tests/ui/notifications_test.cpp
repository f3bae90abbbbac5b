// The end message of a retrieval also reaches the desktop as a notification when the user is
// not looking at the window; the box still shows and waits.
#include <QApplication>
#include <QMessageBox>
#include <thread>

#include "ui/desktop_notifier.h"
#include "ui/qt_dialogs.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

// Runs the window tests with real message boxes. The order matters: qtDialogs is installed after
// the base SetUp, so that it is the one in force, and taken out before the base TearDown.
class NotificationTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        qtDialogs.Install();  // the real boxes, as the program has them
    }
    void TearDown() override {
        // The tests leave their box open, so it is closed here while the dialogs and the window
        // still exist.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(w)) w->close();
        }
        InstallDialogs(nullptr);
        WindowTest::TearDown();
    }
    MainWindow& OpenWired() {
        Open();
        // Wires the whole path: a box shown for the engine calls EndMessageShown on the window,
        // and what the window then sends lands in sent. Open must come first, as both lines use
        // the window.
        window->SetNotificationSender([this](const DesktopNotification& n) { sent.push_back(n); });
        qtDialogs.SetEngineBoxShown(
            [this](const QString& caption, const QString& text) { window->EndMessageShown(caption, text); });
        return *window;
    }
    // The end message, from the manager's thread.
    void EndMessage(const std::string& text) {
        // join blocks the GUI thread, so the box can appear only once the event loop runs again;
        // the tests therefore wait for it.
        std::thread manager([&] {
            CurrentDialogs().MessageBox(text, "Korvexambler 1.9.2", BoxIcon::Warning, BoxButtons::Ok);
        });
        manager.join();
    }
    QMessageBox* ShownBox() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
        }
        return nullptr;
    }
    QtDialogs qtDialogs;
    std::vector<DesktopNotification> sent;
};

TEST_F(NotificationTest, AMinimisedWindowNotifiesWithTheProgramsNameAndIcon) {
    OpenWired();
    window->showMinimized();
    EndMessage("Retrieval aborted by user.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShownBox() != nullptr; })) << "the box still shows";
    // By the time the box is visible the notification must have been sent, exactly once.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].appName, QStringLiteral("Korvexambler"));
    EXPECT_EQ(sent[0].appIcon, QStringLiteral("korvexambler"));
    EXPECT_EQ(sent[0].summary, QStringLiteral("Korvexambler 1.9.2"));
    EXPECT_EQ(sent[0].body, QStringLiteral("Retrieval aborted by user."));
    EXPECT_EQ(sent[0].hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("korvexambler"));
    EXPECT_EQ(ShownBox()->text(), QStringLiteral("Retrieval aborted by user."));
}

TEST_F(NotificationTest, AWindowInTheNotificationAreaThatTheEngineRestoresStillNotifies) {
    OpenWired();
    window->hide();  // as in the notification area
    std::thread manager([] { CurrentFrontEnd().RestoreFromTray(); });
    manager.join();
    // The window is visible again before the message comes, so visibility alone must not suppress
    // the notification.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }));
    EndMessage("All files retrieved.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShownBox() != nullptr; }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, QStringLiteral("All files retrieved."));
}

TEST_F(NotificationTest, AWindowInFrontGetsOnlyTheBox) {
    OpenWired();
    window->activateWindow();
    // Some platforms never make a window active; the test is then skipped, as its condition cannot
    // be set up.
    if (!QTest::qWaitForWindowActive(window.get(), 2000)) GTEST_SKIP() << "no active window here";
    EndMessage("Retrieval aborted by user.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShownBox() != nullptr; }));
    EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace kvx::ui::test

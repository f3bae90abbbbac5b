// Minimising to the notification area on a desktop that has one: the window goes, the icon
// shows each state, and a click on it brings the window back.
#include <QApplication>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <atomic>

#include "engine/dispatcher.h"
#include "platform/sync.h"
#include "support/temp_dir.h"
#include "tray_host.h"
#include "ui/pictures.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

// The tray's own window for the icon, which the host embeds.
QWidget* TrayIconWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (QLatin1String(w->metaObject()->className()) == QLatin1String("QSystemTrayIconSys") &&
            w->isVisible())
            return w;
    }
    return nullptr;
}

class TrayTest : public WindowTest {
protected:
    void SetUp() override {
        if (!TrayHostRunning) GTEST_SKIP() << "no X server with a tray host here";
        WindowTest::SetUp();
        CurrentPreferences.MinimizeToTray = true;
    }
    kvx::test::TempDir dir;
    std::atomic<int> aborted{0};
};

TEST_F(TrayTest, MinimisedToTheTrayTheIconFollowsTheStateAndAClickRestores) {
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible() && window->Tray().Shown(); }))
        << "hidden, with its icon in the tray";
    EXPECT_EQ(window->Tray().ShownPicture(), kTrayIdle);
    EXPECT_EQ(window->Tray().ShownTip(), window->windowTitle().left(TrayIcon::kMaxTipLength));

    // A retrieval that holds its job until it is aborted: working, then stopping.
    SetRetrieverForTests([this](int slot) { kvx::test::ConnectedJobUntilAborted(slot, aborted); });
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.SiteUrl = "http://127.0.0.1:9/p@.jpg";
        CurrentProject.TargetFolder = dir.File("pictures");
        CurrentProject.FileName = dir.File("tray.kvx");
        CurrentProject.NumThreads = 1;
    }
    window->Refresh(true);
    auto* start = Control<QPushButton>(1009);
    start->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Tray().ShownPicture() == kTrayWorking; }));
    start->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Tray().ShownPicture() == kTrayStopping; }));

    // The icon in the host, clicked as a user does.
    QWidget* icon = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (icon = TrayIconWindow()) != nullptr; }));
    // The press is the click: the icon goes away with the restore, before any release.
    QTest::mousePress(icon, Qt::LeftButton, Qt::NoModifier, icon->rect().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isVisible() && !window->isMinimized(); }))
        << "restored";
    EXPECT_FALSE(window->Tray().Shown());

    start->click();  // abort
    EXPECT_TRUE(QTest::qWaitFor([] { return !RetrievalManagerActive(); }, 20000));
}

TEST_F(TrayTest, WithoutThePreferenceMinimisingStaysInTheTaskBar) {
    CurrentPreferences.MinimizeToTray = false;
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->showMinimized();
    QTest::qWait(200);
    EXPECT_FALSE(window->Tray().Shown());
    EXPECT_EQ(TrayIconWindow(), nullptr);
}

}  // namespace
}  // namespace kvx::ui::test

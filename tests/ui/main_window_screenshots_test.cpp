// The main window during a retrieval, for the README: run by scripts/screenshots with
// KVX_SCREENSHOT_DIR set, skipped otherwise.
#include <QDir>
#include <QLabel>
#include <cstdlib>

#include "engine/dispatcher.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

using kvx::test::HttpTestServer;
using kvx::test::ScriptedReply;

// An unset variable and an empty one both give an empty string, and the test is skipped for
// either.
QString ShotDir() {
    const char* dir = std::getenv("KVX_SCREENSHOT_DIR");
    return dir && dir[0] ? QString::fromLocal8Bit(dir) : QString();
}

using MainWindowScreenshots = WindowTest;

TEST_F(MainWindowScreenshots, Retrieving) {
    if (ShotDir().isEmpty()) GTEST_SKIP() << "KVX_SCREENSHOT_DIR not set";
    kvx::test::TempDir dir;
    HttpTestServer server;
    // Pages of pictures that arrive slowly, so that every thread has a transfer in progress.
    std::string page;
    // Forty pictures on each of three pages keep the queue full while the picture is taken.
    for (int i = 1; i <= 40; ++i) page += "<img src=\"photo" + std::to_string(i) + ".jpg\">";
    for (int p = 1; p <= 3; ++p) server.Script("/gallery/page" + std::to_string(p) + ".html",
                                               {ScriptedReply::Ok(page, "text/html")});
    // 60000 bytes in pieces of 2000 make 30 pieces; with 100 ms between them one picture takes
    // about three seconds. As the default reply it serves the photo names, which have no script of
    // their own.
    ScriptedReply slow = ScriptedReply::Ok(std::string(60000, 'x'));
    slow.pieceSize = 2000;
    slow.pause = std::chrono::milliseconds(100);
    server.ScriptDefault(slow);

    Open();
    window->move(0, 0);
    Type(1000, QString::fromStdString(server.Url("/gallery/page@.html")));
    Type(1002, QStringLiteral("1"));
    Type(1013, QStringLiteral("4"));
    Type(1003, QString::fromStdString(dir.File("gallery")));
    dialogs.fileAnswers.push_back(dir.File("gallery.kvx"));
    Click(1009);
    QTRY_COMPARE(Control<QLabel>(1019)->text(), QStringLiteral("Working"));
    for (int second = 0; second < 3; ++second) {
        // Waiting runs the event loop, so the engine's updates reach the window between ticks.
        QTest::qWait(1000);
        window->TimerTick();
    }
    // Lets the last delayed updates arrive before the window is grabbed.
    QTest::qWait(2 * QtFrontEnd::kDrainDelayMs);
    const QString path = QDir(ShotDir()).filePath(QStringLiteral("main-window.png"));
    EXPECT_TRUE(window->grab().save(path, "PNG")) << path.toStdString();

    // The first click stops and the second aborts, so the end does not wait for the slow
    // transfers.
    Click(1009);
    Click(1009);
    QTRY_VERIFY_WITH_TIMEOUT(!RetrievalManagerActive(), 20000);
}

}  // namespace
}  // namespace kvx::ui::test

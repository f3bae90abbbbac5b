// The main window during a retrieval, for the README: run by scripts/screenshots with
// KVX_SCREENSHOT_DIR set, skipped otherwise.
#include <QBuffer>
#include <QDir>
#include <QPainter>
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

// A small landscape of its own for each number: sky, hills and a sun.
std::string SamplePicture(int i) {
    QImage image(160, 120, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 120);
    sky.setColorAt(0, QColor::fromHsv((i * 37) % 360, 120, 240));
    sky.setColorAt(1, QColor::fromHsv((i * 37 + 40) % 360, 60, 255));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 220, 90));
    painter.drawEllipse(QPoint(30 + (i * 13) % 100, 35), 16, 16);
    painter.setBrush(QColor::fromHsv((i * 53 + 90) % 360, 160, 140));
    painter.drawEllipse(QPoint(40, 130), 90, 50);
    painter.drawEllipse(QPoint(130, 135), 80, 55);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

using MainWindowScreenshots = WindowTest;

TEST_F(MainWindowScreenshots, Retrieving) {
    if (ShotDir().isEmpty()) GTEST_SKIP() << "KVX_SCREENSHOT_DIR not set";
    kvx::test::TempDir dir;
    HttpTestServer server;
    // Pages whose first pictures come at once (real ones, for the strip of the last pictures
    // stored) and whose others arrive slowly, so that every thread has a transfer in progress;
    // one of them without a length.
    std::string page;
    for (int i = 1; i <= 10; ++i) {
        page += "<img src=\"shot" + std::to_string(i) + ".png\">";
        server.Script("/gallery/shot" + std::to_string(i) + ".png",
                      {ScriptedReply::Ok(SamplePicture(i), "image/png")});
    }
    for (int i = 1; i <= 40; ++i) page += "<img src=\"photo" + std::to_string(i) + ".jpg\">";
    for (int p = 1; p <= 3; ++p) server.Script("/gallery/page" + std::to_string(p) + ".html",
                                               {ScriptedReply::Ok(page, "text/html")});
    ScriptedReply slow = ScriptedReply::Ok(std::string(60000, 'x'));
    slow.pieceSize = 1000;
    slow.pause = std::chrono::milliseconds(100);
    server.ScriptDefault(slow);
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 60; ++i) chunked += "3e8\r\n" + std::string(1000, 'u') + "\r\n";
    chunked += "0\r\n\r\n";
    ScriptedReply unknown;
    unknown.bytes = chunked;
    unknown.pieceSize = 1000;
    unknown.pause = std::chrono::milliseconds(100);
    server.Script("/gallery/photo2.jpg", {unknown});

    Open();
    window->move(0, 0);
    Type(1000, QString::fromStdString(server.Url("/gallery/page@.html")));
    Type(1002, QStringLiteral("1"));
    Type(1013, QStringLiteral("4"));
    Type(1003, QString::fromStdString(dir.File("gallery")));
    dialogs.fileAnswers.push_back(dir.File("gallery.kvx"));
    Click(1009);
    QTRY_COMPARE(Control<QLabel>(1019)->text(), QStringLiteral("Working"));
    for (int second = 0; second < 4; ++second) {
        QTest::qWait(1000);
        window->TimerTick();
    }
    QTest::qWait(2 * QtFrontEnd::kDrainDelayMs);
    const QString path = QDir(ShotDir()).filePath(QStringLiteral("main-window.png"));
    EXPECT_TRUE(window->grab().save(path, "PNG")) << path.toStdString();

    Click(1009);
    Click(1009);
    QTRY_VERIFY_WITH_TIMEOUT(!RetrievalManagerActive(), 20000);
}

}  // namespace
}  // namespace kvx::ui::test

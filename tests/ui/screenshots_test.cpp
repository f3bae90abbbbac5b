// Pictures of the dialogs for docs/: run by scripts/screenshots with KVX_SCREENSHOT_DIR set,
// skipped otherwise.
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

#include "ui/about_box.h"

namespace kvx::ui {
namespace {

QString ShotDir() {
    const char* dir = std::getenv("KVX_SCREENSHOT_DIR");
    return dir && dir[0] ? QString::fromLocal8Bit(dir) : QString();
}

void Save(QWidget& widget, const char* name) {
    widget.show();
    const QString path = QDir(ShotDir()).filePath(QString::fromLatin1(name));
    ASSERT_TRUE(widget.grab().save(path, "PNG")) << path.toStdString();
}

#define REQUIRE_SHOT_DIR()                                              \
    if (ShotDir().isEmpty()) GTEST_SKIP() << "KVX_SCREENSHOT_DIR not set"

TEST(Screenshots, AboutBox) {
    REQUIRE_SHOT_DIR();
    AboutBox box(nullptr, {QStringLiteral("author@example.org"), QStringLiteral("other@example.org"),
                           QStringLiteral("http://korvexambler.example.org/"),
                           QStringLiteral("http://mirror.example.org/"),
                           QStringLiteral("The Korvexambler developers")});
    Save(box, "about-box.png");
}

}  // namespace
}  // namespace kvx::ui

// Pictures of the dialogs for docs/: run by scripts/screenshots with KVX_SCREENSHOT_DIR set,
// skipped otherwise.
#include <gtest/gtest.h>

#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

#include "model/masks.h"
#include "model/queue.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "texts/language_files.h"
#include "ui/about_box.h"
#include "ui/preferences_dialog.h"
#include "ui/project_settings_dialog.h"

namespace kvx::ui {
namespace {

// Renders the dialogs to PNG files in the directory that ShotDir reads from the environment. An
// unset or empty variable gives an empty string, on which REQUIRE_SHOT_DIR skips the test, so it
// stands first, before global state is touched. The tests of the settings pages fill the global
// project or preferences with sample values, have Save show and grab the frame page by page, and
// end by putting a new project or default preferences back.
QString ShotDir() {
    const char* dir = std::getenv("KVX_SCREENSHOT_DIR");
    return dir && dir[0] ? QString::fromLocal8Bit(dir) : QString();
}

// A failed write ends this helper only, so the calling test still tries its remaining pictures.
void Save(QWidget& widget, const char* name) {
    widget.show();
    const QString path = QDir(ShotDir()).filePath(QString::fromLatin1(name));
    ASSERT_TRUE(widget.grab().save(path, "PNG")) << path.toStdString();
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function the
// test body would run on.
#define REQUIRE_SHOT_DIR()                                              \
    if (ShotDir().isEmpty()) GTEST_SKIP() << "KVX_SCREENSHOT_DIR not set"

TEST(Screenshots, AboutBox) {
    REQUIRE_SHOT_DIR();
    AboutBox box(nullptr, {QStringLiteral("author@example.org"), QStringLiteral("other@example.org"),
                           QStringLiteral("http://korvexambler.example.org/"),
                           QStringLiteral("http://mirror.example.org/"),
                           QStringLiteral("The Korvexambler developers"), QString()});
    Save(box, "about-box.png");
}

TEST(Screenshots, ProjectSettingsPages) {
    REQUIRE_SHOT_DIR();
    NewProject();
    CurrentProject.FileName = "/home/user/pictures/gallery.kvx";
    CurrentProject.TotalPages = 12;
    CurrentProject.TotalPictures = 340;
    CurrentProject.TotalBytes = 48213004;
    CurrentProject.TotalSeconds = 1260;
    MasksAdd("*banner*");
    MasksAdd("http://ads.example.com/*");
    for (int i = 1; i <= 6; ++i) {
        QueueAdd("pic" + std::to_string(i) + ".jpg", "http://www.example.com/gallery/",
                 ItemKind::Picture, 0);
    }
    QueueAdd("http://www.example.com/gallery/page2.html", "", ItemKind::HtmlPage, 0);
    // Indexed by tab number, so the names must stay in the order of ProjectSettingsPages.
    static const char* const kShots[] = {
        "project-settings-general.png",    "project-settings-http-request.png",
        "project-settings-reply.png",      "project-settings-access.png",
        "project-settings-exclusions.png", "project-settings-retrieval-queue.png"};
    SettingsFrame frame(220, FrameTitle::WithProject, ProjectSettingsPages());
    for (int tab = 0; tab < 6; ++tab) {
        frame.SelectPage(tab);
        // One frame serves the six pictures, so it is fitted again after each change of page.
        frame.adjustSize();
        Save(frame, kShots[tab]);
    }
    frame.done(QDialog::Accepted);
    NewProject();
}

TEST(Screenshots, UserPreferencesPages) {
    REQUIRE_SHOT_DIR();
    ResetLanguageState();
    Languages() = ScanLanguages(KVX_BUILD_LOCALE_DIR);
    // front() needs at least one entry, so the scan must have found a language.
    SetCurrentLanguage(Languages().front());
    CurrentPreferences = UserPreferences{};
    CurrentPreferences.UseProxy = true;
    CurrentPreferences.ProxyUrl = "proxy.example.org";
    CurrentPreferences.ProxyPort = 3128;
    CurrentPreferences.SpeedLimit = 0;
    const char* names[] = {"preferences-common.png", "preferences-connection.png",
                           "preferences-proxy.png", "preferences-integration.png"};
    for (int page = 0; page < 4; ++page) {
        SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
        frame.SelectPage(page);
        // expandedTo takes the larger value in each direction: a hint of 600 by 300 becomes 600 by
        // 420.
        frame.resize(frame.sizeHint().expandedTo(QSize(560, 420)));
        Save(frame, names[page]);
        frame.reject();
    }
    ResetLanguageState();
    CurrentPreferences = UserPreferences{};
}

}  // namespace
}  // namespace kvx::ui

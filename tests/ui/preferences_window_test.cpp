// The User Preferences dialog opened from the main window, and what the window does when it ends.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTimer>
#include <cstdlib>

#include "ui/preferences_dialog.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

// Adds the language list to the window tests. TearDown goes back to the first language while the
// window fixture is still up, and resets the preferences last, after the window's own teardown.
class PreferencesWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ResetLanguageState();
        Languages() = ScanLanguages(KVX_BUILD_LOCALE_DIR);
        SetCurrentLanguage(Languages().front());
        ApplyLanguage(Languages().front());
    }
    void TearDown() override {
        ApplyLanguage(Languages().front());
        ResetLanguageState();
        WindowTest::TearDown();
        CurrentPreferences = UserPreferences{};
    }
    // Opens the dialog with the window's button; inside, does what change says, then closes it.
    template <typename Change>
    void WithPreferences(Change change) {
        // Queued before the click, because Click returns after the dialog has ended; the timer
        // fires inside the dialog's event loop.
        QTimer::singleShot(0, [change] {
            auto* frame = qobject_cast<SettingsFrame*>(QApplication::activeModalWidget());
            ASSERT_NE(frame, nullptr);
            change(*frame);
            frame->done(0);
        });
        Click(1032);
    }
    bool HasBackgroundPicture() const {
        // A brush of plain colour has a null texture, which tells it from the tiled picture.
        return !window->palette().brush(QPalette::Window).texture().isNull();
    }
};

TEST_F(PreferencesWindowTest, NoFancyBackgroundRepaintsTheWindowPlain) {
    Open();
    ASSERT_TRUE(HasBackgroundPicture());
    WithPreferences([](SettingsFrame& frame) {
        frame.findChild<QCheckBox*>(QStringLiteral("c1079"))->click();
    });
    EXPECT_TRUE(CurrentPreferences.NoFancyBackground);
    EXPECT_FALSE(HasBackgroundPicture());
    // The whole window shows the plain face colour where the tile was.
    const QImage shot = window->grab().toImage();
    // Samples a point near the lower left corner: with a height of 400 it is x 2, y 397.
    EXPECT_EQ(QColor(shot.pixel(2, shot.height() - 3)),
              window->palette().color(QPalette::Window));

    // The same box switched back must restore the picture in the window that is already open.
    WithPreferences([](SettingsFrame& frame) {
        frame.findChild<QCheckBox*>(QStringLiteral("c1079"))->click();
    });
    EXPECT_TRUE(HasBackgroundPicture());
}

TEST_F(PreferencesWindowTest, ALanguageChosenInTheDialogRelabelsTheWindow) {
    Open();
    WithPreferences([](SettingsFrame& frame) {
        auto* language = frame.findChild<QComboBox*>(QStringLiteral("c1077"));
        language->setCurrentIndex(language->findText(QStringLiteral("Deutsch")));
    });
    // The window was built in English and is not reopened, so these texts show that it relabels
    // itself when the dialog ends.
    EXPECT_EQ(Control(1)->toolTip(), QStringLiteral("Korvexambler beenden"));
    EXPECT_EQ(Shown(1088).toStdString(), UiText(237));
    // Pins the German text; without it the line above would also hold if nothing had been
    // translated.
    EXPECT_EQ(UiText(237), "Zielordner:");
}

using GermanWindowScreenshots = PreferencesWindowTest;

TEST_F(GermanWindowScreenshots, MainWindow) {
    const char* dir = std::getenv("KVX_SCREENSHOT_DIR");
    // getenv gives null for an unset variable; an empty one is treated the same, so normal runs
    // write no picture.
    if (!dir || !dir[0]) GTEST_SKIP() << "KVX_SCREENSHOT_DIR not set";
    const LanguageEntry& german = ChooseLanguage(Languages(), 0, "Deutsch");
    SetCurrentLanguage(german);
    // Applied before Open, so the window is built with German labels from the start.
    ApplyLanguage(german);
    Open();
    Type(1000, QStringLiteral("http://www.example.com/gallery/page@.html"));
    Type(1002, QStringLiteral("1"));
    Type(1013, QStringLiteral("20"));
    Type(1003, QStringLiteral("/home/user/Bilder/gallery"));
    const QString path = QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("main-window-de.png"));
    EXPECT_TRUE(window->grab().save(path, "PNG")) << path.toStdString();
}

}  // namespace
}  // namespace kvx::ui::test

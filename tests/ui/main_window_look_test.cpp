// The main window as the eye checks it, in English and in German.
#include <QLabel>
#include <QLineEdit>

#include "texts/language_files.h"
#include "look.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

// Runs the same look checks in both languages: the parameter true applies the entry called Deutsch
// before a test opens the window, false leaves the texts as they are. The checks cover the room of
// the texts, the painted colours of the statistics line and, in a test without parameter, where
// filled fields place their cursor.
class MainWindowLookTest : public WindowTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ResetLanguageState();
        // Scanned for English too, because TearDown takes the first entry of this list.
        Languages() = ScanLanguages(KVX_BUILD_LOCALE_DIR "/");
        for (const LanguageEntry& e : Languages()) {
            if (GetParam() && e.languageName == "Deutsch") {
                SetCurrentLanguage(e);
                ApplyLanguage(e);
            }
        }
    }
    void TearDown() override {
        ApplyLanguage(Languages().front());
        ResetLanguageState();
        WindowTest::TearDown();
    }
};

TEST_P(MainWindowLookTest, EveryTextHasItsRoomInEveryState) {
    Open();
    QTest::qWait(0);
    ExpectRoomForEveryText(window.get());
    // The activity label holds its longest state without a change of size.
    auto* activity = Control<QLabel>(1019);
    for (int state : {100, 101, 102}) {
        EXPECT_GE(activity->width(),
                  activity->fontMetrics().horizontalAdvance(QString::fromStdString(UiText(state))))
            << UiText(state);
    }
    const QSize size = window->size();
    // Swaps the label's text on the open window; a layout that followed the text would change the
    // window's size.
    activity->setText(QString::fromStdString(UiText(100)));
    QTest::qWait(0);
    EXPECT_EQ(window->size(), size);
}

TEST_P(MainWindowLookTest, TheStatisticsLineIsWhiteOnDarkGrey) {
    Open();
    QTest::qWait(0);
    auto* line = Control<QLabel>(1067);
    const QImage shot = line->grab().toImage();
    // A pixel close to the corner, so that it shows the background and not a letter.
    EXPECT_EQ(QColor(shot.pixel(1, 1)), QColor(64, 64, 64));
    EXPECT_EQ(line->palette().color(QPalette::WindowText), QColor(Qt::white));
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowLookTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Deutsch" : "English"; });

TEST_F(WindowTest, FieldsTheProgramFillsShowTheirStart) {
    Open();
    Type(1000, QStringLiteral("http://127.0.0.1:21001/pics/a-rather-long-folder-name/index@.html"));
    dialogs.fileAnswers.push_back(std::nullopt);  // Start stops at the save question
    Click(1009);
    for (int id : {1001, 1003}) {
        auto* field = Control<QLineEdit>(id);
        EXPECT_FALSE(field->text().isEmpty()) << id;
        // A line edit scrolls to keep its cursor in view, so position 0 means that the start of a
        // long text is showing.
        EXPECT_EQ(field->cursorPosition(), 0) << id << " shows " << field->text().toStdString();
    }
}

}  // namespace
}  // namespace kvx::ui::test

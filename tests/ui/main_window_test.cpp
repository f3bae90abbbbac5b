/*
 * Drives a real main window through its control numbers and checks what reaches the project, the
 * preferences, the dialogs and the engine's state. The window tests share a fixture: Open builds
 * the window, Type and Click act on a control found by its number, and an answer for a file dialog
 * must be queued in dialogs before the click that asks for it. The project and the preferences are
 * globals, so tests set them before Open, change them through the window or call Refresh
 * afterwards. The tests at the end need no window: they check picture rendering and how QtFrontEnd
 * carries engine calls to the GUI thread.
 */
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QToolTip>
#include <thread>

#include "model/project_file.h"
#include "support/temp_dir.h"
#include "texts/ui_strings.h"
#include "ui/pictures.h"
#include "ui/tooltip_style.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

TEST_F(WindowTest, NewWindowShowsTheNewProjectTitle) {
    Open();
    EXPECT_EQ(Title(), "[New project] - Korvexambler 1.9.2");
    EXPECT_FALSE(Control(1053)->isEnabled()) << "Save with nothing modified";
}

// Their accessible names: accessibility_test.cpp.
TEST_F(WindowTest, EveryControlHasItsIdAndTheTipsAreTheTable) {
    Open();
    const int ids[] = {1085, 1000, 1092, 1001, 1164, 1088, 1003, 1055, 1089, 1079, 1063, 1086,
                       1002, 1087, 1007, 1008, 1091, 1013, 1090, 1012, 1099, 1110, 1018, 1200,
                       1019, 1004, 1005, 1006, 1010, 1011, 1080, 1081, 1082, 1083, 1084, 1056,
                       1057, 1060, 1061, 1062, 1067, 1009, 1,    1051, 1052, 1053, 1058, 1059,
                       1025, 1031, 1032, 1107, 1108, 1109};
    // ASSERT ends the test at the first missing control, because the checks below dereference
    // controls from this list.
    for (int id : ids) ASSERT_NE(Control(id), nullptr);
    EXPECT_EQ(Control(1051)->toolTip().toStdString(), UiText(3));
    EXPECT_EQ(Control(1)->toolTip().toStdString(), "Exit Korvexambler");
    EXPECT_EQ(Control<QLabel>(1019)->text().toStdString(), "Idle");
    EXPECT_EQ(Control<QLabel>(1089)->text().toStdString(), "Queue size: 0");
}

TEST_F(WindowTest, TitleAndSaveFollowTheModifiedFlagAndTheFileName) {
    kvx::test::TempDir dir;
    Open();
    // Typing into a field counts as an edit: it puts the star in the title and enables Save.
    Type(1012, QStringLiteral("@@@"));
    EXPECT_EQ(Title(), "[New project *] - Korvexambler 1.9.2");
    EXPECT_TRUE(Control(1053)->isEnabled());

    // The answer is queued before the click, since saving a project without a file name asks for
    // one at once. The title then shows the bare name, not the folder.
    dialogs.fileAnswers.push_back(dir.File("series.kvx"));
    Click(1053);
    EXPECT_EQ(Title(), "[series.kvx] - Korvexambler 1.9.2");
    EXPECT_FALSE(Control(1053)->isEnabled());
    // at(0) throws when no file dialog was asked for, so a save that skipped the question fails
    // here instead of reading an empty list.
    EXPECT_EQ(dialogs.fileDialogs.at(0).defaultExtension, "kvx");
}

TEST_F(WindowTest, HexCounterRewritesTheFieldsInTheNewBase) {
    Open();
    Type(1002, QStringLiteral("255"));
    Type(1007, QStringLiteral("-16"));
    Type(1013, QStringLiteral("4096"));
    // The click rewrites the three numbers in base 16: 255 is 15 * 16 + 15, so "ff"; -16 keeps its
    // sign and becomes "-10"; 4096 is 16 cubed, so "1000". The second click has to give back the
    // decimal texts unchanged.
    Click(1008);
    EXPECT_EQ(FieldText(1002).toStdString(), "ff");
    EXPECT_EQ(FieldText(1007).toStdString(), "-10");
    EXPECT_EQ(FieldText(1013).toStdString(), "1000");
    Click(1008);
    EXPECT_EQ(FieldText(1002).toStdString(), "255");
    EXPECT_EQ(FieldText(1007).toStdString(), "-16");
    EXPECT_EQ(FieldText(1013).toStdString(), "4096");
    EXPECT_NE(Title().find(" *]"), std::string::npos);
}

TEST_F(WindowTest, ZeroIncrementCommittedByTestWarnsAndWritesOne) {
    Open();
    Type(1000, QStringLiteral("http://127.0.0.1:9/p@.jpg"));
    Type(1007, QStringLiteral("0"));
    // The click commits the typed 0: the warning comes first, 1 is written into the field, and the
    // test run still goes on to its report. That is why the first and the last box are compared
    // with different captions.
    Click(1109);
    ASSERT_GE(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes.front().text, UiText(123));
    EXPECT_EQ(dialogs.boxes.front().caption, UiText(124));
    EXPECT_EQ(FieldText(1007).toStdString(), "1");
    EXPECT_EQ(dialogs.boxes.back().caption, UiText(346)) << "then the Test report";
}

TEST_F(WindowTest, ANewSubstituteCharacterRelabelsTheSiteUrlAtOnce) {
    Open();
    auto* box = Control<QComboBox>(1110);
    ASSERT_EQ(box->count(), 9);
    EXPECT_EQ(box->itemText(8).toStdString(), "~");
    EXPECT_EQ(box->lineEdit()->maxLength(), 1);

    // The field holds one character, so the old one must be selected for the typed "#" to replace
    // it; a full field would refuse the key.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("#"));
    EXPECT_TRUE(Shown(1085).startsWith(QStringLiteral("Site URL (\"#\"")))
        << Shown(1085).toStdString();
    EXPECT_EQ(CurrentProject.SubstituteChar, '#');

    box->setCurrentIndex(1);
    // Qt sends activated for a choice made by the user and not for setCurrentIndex, so the test
    // emits it to stand for picking the entry by hand.
    emit box->activated(1);
    EXPECT_TRUE(Shown(1085).contains(QStringLiteral("\"%\"")));
    EXPECT_EQ(CurrentProject.SubstituteChar, '%');
    EXPECT_NE(Title().find(" *]"), std::string::npos);
}

TEST_F(WindowTest, StartWithoutASiteUrlSaysSoAndStartsNothing) {
    Open();
    Click(1009);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Fill in the URL slot to start retrieval.");
    EXPECT_EQ(dialogs.boxes[0].caption, "No URL specified for retrieval.");
    EXPECT_FALSE(RetrievalManagerActive());
    EXPECT_EQ(Control<QLabel>(1019)->text().toStdString(), "Idle");
}

TEST_F(WindowTest, AProjectNamedAtStartOpensAndABrokenOneLeavesANewProject) {
    kvx::test::TempDir dir;
    {
        // The guard lives just for this block, so SaveProject below runs without this thread
        // holding the lock.
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.SiteUrl = "http://127.0.0.1:9/saved@.jpg";
        CurrentProject.FileName = dir.File("saved.kvx");
        CurrentProject.Modified = true;
    }
    ASSERT_TRUE(SaveProject(false));
    // Clears the global project, so the values seen after Open must have come from the file.
    NewProject();
    Open(QString::fromStdString(dir.File("saved.kvx")));
    EXPECT_EQ(FieldText(1000).toStdString(), "http://127.0.0.1:9/saved@.jpg");
    EXPECT_EQ(Title(), "[saved.kvx] - Korvexambler 1.9.2");
    EXPECT_TRUE(dialogs.boxes.empty());
    // The first window goes before the second Open, and NewProject drops the loaded project, so
    // nothing from saved.kvx can hide a failed load.
    window.reset();

    NewProject();
    kvx::test::WriteFileBytes(dir.File("broken.kvx"), "not a project");
    Open(QString::fromStdString(dir.File("broken.kvx")));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_NE(dialogs.boxes[0].text.find("broken.kvx"), std::string::npos);
    EXPECT_EQ(Title(), "[New project] - Korvexambler 1.9.2");
    EXPECT_TRUE(FieldText(1000).isEmpty());
}

TEST_F(WindowTest, ErrorLogAndTargetFolderOpenWithTheDesktopsHandler) {
    kvx::test::TempDir dir;
    Open();
    std::vector<QUrl> opened;
    // Records the URLs instead of starting a desktop program, in the order of the clicks.
    window->SetDesktopOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    Type(1003, QString::fromStdString(dir.File("pics")));
    Click(1108);
    EXPECT_FALSE(Control(1107)->isEnabled()) << "no errors yet";
    // A disabled button ignores clicks, so it is enabled by hand to reach its handler without a
    // real error. The log's path is built from the target folder: "pics" gives "pics/Error.log".
    Control(1107)->setEnabled(true);
    Click(1107);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.File("pics"))));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString(dir.File("pics/Error.log"))));
}

TEST_F(WindowTest, HoldAbortQueueAndFolderControlsReachTheEngine) {
    kvx::test::TempDir dir;
    Open();
    // 1081 belongs to index 1, counted from 0. The front end's view and the flag in Slots must
    // agree, and index 0 must stay untouched; the next click releases the hold.
    Click(1081);
    EXPECT_TRUE(frontEnd.HoldBox(1));
    EXPECT_TRUE(Slots[1].hold.load());
    EXPECT_FALSE(frontEnd.HoldBox(0));
    Click(1081);
    EXPECT_FALSE(frontEnd.HoldBox(1));

    Click(1060);  // the third thread's abort button
    // exchange reads the request and clears it in one step, so the global slot carries no abort
    // into a later test.
    EXPECT_TRUE(Slots[2].abortRequested.exchange(false));
    EXPECT_FALSE(Slots[1].abortRequested.load());

    Click(1079);
    EXPECT_TRUE(QueueOnHold());
    Click(1079);
    EXPECT_FALSE(QueueOnHold());

    // The first file holds two URLs and the second holds one after an ordinary word, so the queue
    // must count 2 + 1 = 3.
    kvx::test::WriteFileBytes(dir.File("a.txt"), "http://127.0.0.1:9/a.jpg http://127.0.0.1:9/b.jpg");
    kvx::test::WriteFileBytes(dir.File("b.txt"), "see http://127.0.0.1:9/c.jpg");
    window->SetUrlFileChooser([&] {
        return QStringList{QString::fromStdString(dir.File("a.txt")),
                           QString::fromStdString(dir.File("b.txt"))};
    });
    Click(1063);
    EXPECT_EQ(QueueCount(), 3);
    EXPECT_EQ(Control<QLabel>(1089)->text().toStdString(), "Queue size: 3");

    dialogs.fileAnswers.push_back(dir.File("chosen"));
    Type(1003, QStringLiteral("before"));
    Click(1055);
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].title, UiText(190));
    EXPECT_EQ(dialogs.fileDialogs[0].initialPath, "before");
    EXPECT_EQ(FieldText(1003).toStdString(), dir.File("chosen"));
    EXPECT_NE(Title().find(" *]"), std::string::npos);
    // The queue is global too; emptied here so that a later window starts again with "Queue size:
    // 0".
    QueueClear();
}

TEST_F(WindowTest, WithoutANotificationAreaMinimisingKeepsTheWindowAndTheEngineRestoresIt) {
    CurrentPreferences.MinimizeToTray = true;
    Open();
    window->showMinimized();
    // Runs the event loop for a moment, so a window that wrongly hid itself on minimising would
    // have done so before the checks.
    QTest::qWait(10);
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->isVisible()) << "offscreen has no tray: the window stays minimised";
    // The request comes from another thread, as from the engine. join blocks the GUI thread, so
    // the call must return without waiting for it; the event loop run by QTRY_VERIFY then carries
    // out the restore.
    std::thread manager([] { CurrentFrontEnd().RestoreFromTray(); });
    manager.join();
    QTRY_VERIFY(!window->isMinimized());
}

TEST_F(WindowTest, TipsComeFromTheTableUnderTheirControlAndFollowUseTooltips) {
    TooltipStyle style;
    // Qt gives these delays in milliseconds, so both are one second.
    EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay), 1000);
    EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_FallAsleepDelay), 1000);

    Open();
    QWidget* save = Control(1053);
    // A help event sent by hand asks for the tip directly, without a mouse or the wake-up delay.
    // It takes the position within the widget and the same point on the screen.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), save->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(save, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), "Save current project");
    QToolTip::hideText();

    CurrentPreferences.UseTooltips = false;
    // The preference alone changes nothing on an open window; Refresh applies it. The tip goes,
    // while the accessible name stays for screen readers.
    window->Refresh(true);
    EXPECT_TRUE(save->toolTip().isEmpty());
    EXPECT_EQ(save->accessibleName().toStdString(), "Save current project") << "still named";
}

// The tint adds the distance of the face colour from 192 to each component, clamps to 0..255 and
// keeps alpha. Face 239 adds 47: 10 becomes 57, 200 becomes 247, and 250 would be 297, so 255.
// Face (100, 150, 200) adds -92, -42 and 8: 10 ends at 0, 200 at 158 and 250 at 255.
TEST(PicturesTest, TintToButtonFaceMovesEachComponentAndClamps) {
    QImage picture(1, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(10, 200, 250, 128));
    struct Case {
        QColor face;
        QRgb expected;
    } cases[] = {
        {QColor(192, 192, 192), qRgba(10, 200, 250, 128)},
        {QColor(239, 239, 239), qRgba(57, 247, 255, 128)},
        {QColor(100, 150, 200), qRgba(0, 158, 255, 128)},
    };
    for (const Case& c : cases) {
        QRgb got = TintToButtonFace(picture, c.face).pixel(0, 0);
        EXPECT_EQ(got, c.expected) << c.face.name().toStdString();
    }
}

TEST(PicturesTest, EveryPictureNumberRenders) {
    for (int id : {129, 130, 131, 138, 139, 140, 141, 142, 143, 153, 156, 159, 167, 168, 169, 193,
                   194, 195, 196, 300, 147, 148, 149, 177}) {
        // 32 logical pixels at a ratio of 2.0 make 64 device pixels a side.
        QImage image = RenderPicture(id, QSize(32, 32), 2.0);
        ASSERT_FALSE(image.isNull()) << id;
        EXPECT_EQ(image.size(), QSize(64, 64)) << id;
        bool drawn = false;
        // Looks for one pixel that is not fully transparent; drawn is in both loop conditions, so
        // the search ends at the first.
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
        EXPECT_TRUE(drawn) << id;
    }
}

// An engine thread never waits for the window: thousands of updates from another thread
// return at once, and the window then shows the latest of each with a few deliveries.
TEST(QtFrontEndTest, EngineUpdatesAreCoalescedAndTheLatestWins) {
    // Starts the session counters afresh, as the exact total is compared below.
    NewProject();
    QtFrontEnd frontEnd;
    QSignalSpy statusSpy(&frontEnd, &QtFrontEnd::threadStatusChanged);
    QSignalSpy refreshSpy(&frontEnd, &QtFrontEnd::refreshRequested);
    QSignalSpy statisticsSpy(&frontEnd, &QtFrontEnd::statisticsChanged);
    std::thread engine([&] {
        for (int i = 0; i < 20000; ++i) {
            frontEnd.SetThreadStatus(i % 5, "line " + std::to_string(i));
            CountStat(CurrentProject.SessionPictures);
            // Asks for 200 refreshes, which must collapse into one.
            if (i % 100 == 0) frontEnd.RefreshMainWindow();
        }
    });
    engine.join();  // finished while the GUI thread delivered nothing
    EXPECT_EQ(statusSpy.count(), 0);

    // Waiting runs the event loop, which delivers what was held back. Merging may drop deliveries
    // but not counts, so the statistics must show the full 20000.
    QTRY_COMPARE(statisticsSpy.count(), 1);
    ASSERT_EQ(statusSpy.count(), 5);
    for (int slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(statusSpy.at(slot).at(0).toInt(), slot);
        EXPECT_EQ(statusSpy.at(slot).at(1).toString().toStdString(),
                  "line " + std::to_string(19995 + slot));
    }
    EXPECT_TRUE(statisticsSpy.at(0).at(0).toString().contains(QStringLiteral("Pix:20000")))
        << statisticsSpy.at(0).at(0).toString().toStdString();
    EXPECT_EQ(refreshSpy.count(), 1);
}

TEST(QtFrontEndTest, CallsOnTheGuiThreadArriveAtOnce) {
    QtFrontEnd frontEnd;
    QSignalSpy titleSpy(&frontEnd, &QtFrontEnd::titleChanged);
    frontEnd.UpdateTitle();
    // The count is read without running the event loop, so a queued delivery would still show 0.
    EXPECT_EQ(titleSpy.count(), 1);
}

}  // namespace
}  // namespace kvx::ui::test

// The window drives real retrievals: the Start button with fields typed into it, Stop and Abort,
// closing while retrieving, the autosave moment of the timer, and engine calls after the close.
#include <QLabel>
#include <QToolButton>
#include <atomic>
#include <filesystem>
#include <functional>

#include "engine/abort_reason.h"
#include "engine/dispatcher.h"
#include "engine/retrieval_control.h"
#include "platform/sync.h"
#include "model/project_file.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "ui/thread_line.h"
#include "accessible.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

using kvx::test::HttpTestServer;
using kvx::test::ReadFileBytes;
using kvx::test::ScriptedReply;
using kvx::test::TempDir;

// Runs retrievals from the window's own controls and checks what the window, the dialogs and the
// disk show afterwards. The plain fixture works with a local HTTP server; the derived one puts a
// waiting job in place of the retriever, so that Working and Stopping last long enough to be
// examined. One button starts, stops and aborts in turn, and its tip tells which comes next. The
// engine runs on other threads, so results are polled and the project is set up under the global
// lock.
constexpr int kRetrievalLimitMs = 20000;

class WindowRetrievalTest : public WindowTest {
protected:
    std::string ActivityText() { return Control<QLabel>(1019)->text().toStdString(); }
    TempDir dir;
};

TEST_F(WindowRetrievalTest, StartRetrievesThePicturesTypedIntoTheWindow) {
    HttpTestServer server;
    server.Script("/page1.html",
                  {ScriptedReply::Ok("<img src=\"one.jpg\"> <img src=\"two.jpg\">", "text/html")});
    server.Script("/one.jpg", {ScriptedReply::Ok("first picture")});
    server.Script("/two.jpg", {ScriptedReply::Ok("second picture")});
    Open();
    Type(1000, QString::fromStdString(server.Url("/page@.html")));
    // Counting from 1 up to but not including 2 gives page1.html alone, the one page the server
    // has.
    Type(1002, QStringLiteral("1"));
    Type(1013, QStringLiteral("2"));  // the series ends before the stop value
    Type(1003, QString::fromStdString(dir.File("pictures")));
    Click(1164);  // all pictures into one folder
    dialogs.fileAnswers.push_back(dir.File("site.kvx"));  // Start saves the modified project

    Click(1009);
    // Waits for both, since the manager ends in the engine while the label is updated by the
    // window.
    QTRY_VERIFY_WITH_TIMEOUT(!RetrievalManagerActive() && ActivityText() == "Idle",
                             kRetrievalLimitMs);
    EXPECT_EQ(ReadFileBytes(dir.File("pictures/one.jpg")), "first picture");
    EXPECT_EQ(ReadFileBytes(dir.File("pictures/two.jpg")), "second picture");
    QTRY_VERIFY(Control<QLabel>(1067)->text().contains(QStringLiteral("Pix:2")));
    EXPECT_TRUE(Control(1000)->isEnabled());
    // The page lies at the root of the server, so the Referer is the root's index.html.
    EXPECT_EQ(FieldText(1001).toStdString(), server.Url("/index.html")) << "the default Referer";
    EXPECT_TRUE(std::filesystem::exists(dir.File("site.kvx")));
    // The closing bracket is left out of the search because an unsaved project has " *" in front
    // of it.
    EXPECT_NE(Title().find("[site.kvx"), std::string::npos) << Title();
}

// A job that waits for its abort, so the retrieval stays in each state as long as the test
// needs it.
class HeldRetrievalTest : public WindowRetrievalTest {
protected:
    // Starts one thread on job, by default one that holds its connection until aborted.
    void StartHeldRetrieval(std::function<void(int)> job = {}) {
        // The default job records its abort in aborted, which lets a test tell a stop from an
        // abort.
        if (!job) job = [this](int slot) { kvx::test::ConnectedJobUntilAborted(slot, aborted); };
        // Has to be in place before the click on Start, which sets the job running.
        SetRetrieverForTests(std::move(job));
        Type(1000, QStringLiteral("http://127.0.0.1:9/p@.jpg"));
        Type(1003, QString::fromStdString(dir.File("pictures")));
        {
            GlobalLockGuard lock(GlobalLock());
            // With a file name set, Start saves there without asking; no answer is queued for a
            // file dialog. One thread means one job, so aborted can reach exactly 1.
            CurrentProject.FileName = dir.File("held.kvx");
            CurrentProject.NumThreads = 1;
        }
        Click(1009);
        QTRY_COMPARE(ActivityText(), std::string("Working"));
    }
    // Atomic because the job counts on its own thread while the test reads.
    std::atomic<int> aborted{0};
};

TEST_F(HeldRetrievalTest, StopThenAbortEndsWithTheAbortMessage) {
    Open();
    StartHeldRetrieval();
    // The tip follows the button's role: slot 0 to start, 1 to stop, 2 to abort.
    EXPECT_EQ(Control(1009)->toolTip().toStdString(), UiText(1));
    EXPECT_FALSE(Control(1000)->isEnabled());
    EXPECT_FALSE(Control(1053)->isEnabled()) << "no Save while retrieving";

    Click(1009);
    // Checked without waiting: the click itself has to change the label.
    EXPECT_EQ(ActivityText(), "Stopping");
    EXPECT_EQ(Control(1009)->toolTip().toStdString(), UiText(2));
    EXPECT_EQ(aborted.load(), 0) << "Stop lets the running job finish";

    // The second click during a retrieval aborts, and only this one ends the held job.
    Click(1009);
    QTRY_VERIFY_WITH_TIMEOUT(!RetrievalManagerActive() && ActivityText() == "Idle",
                             kRetrievalLimitMs);
    EXPECT_EQ(aborted.load(), 1);
    std::vector<kvx::test::ShownBox> boxes = dialogs.Boxes();
    ASSERT_FALSE(boxes.empty());
    // The end message carries the retrieval's account: the one item, ended by its job.
    EXPECT_EQ(boxes.back().text,
              "Retrieval aborted by user.\n\nStored 1, pages read 0, dropped by your rules 0, "
              "failed 0, left in the queue 0");
    EXPECT_EQ(Control(1009)->toolTip().toStdString(), UiText(0));
}

// A single Stop lets the job finish and ends without a box: the account shows on the first
// thread line instead.
TEST_F(HeldRetrievalTest, AStoppedRetrievalShowsItsAccountOnTheFirstThreadLine) {
    // The job reads this local by reference, so the retrieval has to end before the test returns;
    // the wait below sees to that.
    std::atomic<bool> release{false};
    Open();
    StartHeldRetrieval([&release](int slot) {
        // Holds the job until the test has seen Stopping; without it the retrieval could end
        // before the label is read.
        kvx::test::WaitFor([&release] { return release.load(); });
        kvx::test::EndScriptedJob(slot);
    });
    Click(1009);
    EXPECT_EQ(ActivityText(), "Stopping");
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!RetrievalManagerActive() && ActivityText() == "Idle",
                             kRetrievalLimitMs);
    // The abort test finds its account in a box, so an empty list here shows that a plain stop
    // took the other way.
    EXPECT_TRUE(dialogs.Boxes().empty());
    QTRY_COMPARE(Control<ThreadLine>(1004)->LineText().toStdString(),
                 std::string("Stored 1, pages read 0, dropped by your rules 0, failed 0, "
                             "left in the queue 0"));
}

// A user of a screen reader fills the window, starts, stops and aborts through the
// accessibility interface and hears every state of the retrieval.
TEST_F(HeldRetrievalTest, AScreenReaderRunsARetrievalAndHearsEveryState) {
    // Does not use StartHeldRetrieval(), which types and clicks: here text and presses have to go
    // through the accessibility interface.
    SetRetrieverForTests([this](int slot) { kvx::test::ConnectedJobUntilAborted(slot, aborted); });
    Open();
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = dir.File("held.kvx");
        CurrentProject.NumThreads = 1;
    }
    const std::string site = "http://127.0.0.1:9/heard@.jpg";
    AccessiblySetText(Control(1000), QString::fromStdString(site));
    AccessiblySetText(Control(1003), QString::fromStdString(dir.File("pictures")));
    EXPECT_NE(Title().find(" *]"), std::string::npos) << "text set accessibly is an edit";

    QWidget* activity = Control(1019);
    QWidget* start = Control(1009);
    EXPECT_EQ(AccessibleName(activity).toStdString(), "Idle");
    EXPECT_EQ(AccessibleName(start).toStdString(), UiText(0));
    AccessiblyPress(start);
    QTRY_COMPARE(AccessibleName(activity).toStdString(), std::string("Working"));
    {
        GlobalLockGuard lock(GlobalLock());
        EXPECT_EQ(CurrentProject.SiteUrl, site) << "Start took the text set accessibly";
    }
    EXPECT_EQ(AccessibleName(start).toStdString(), UiText(1));

    AccessiblyPress(start);
    QTRY_COMPARE(AccessibleName(activity).toStdString(), std::string("Stopping"));
    EXPECT_EQ(AccessibleName(start).toStdString(), UiText(2));

    AccessiblyPress(start);
    QTRY_VERIFY_WITH_TIMEOUT(!RetrievalManagerActive() && ActivityText() == "Idle",
                             kRetrievalLimitMs);
    EXPECT_EQ(AccessibleName(activity).toStdString(), "Idle");
    // The statistics are heard as they are shown, not as their tip.
    EXPECT_EQ(AccessibleName(Control(1067)), Control<QLabel>(1067)->text());
    EXPECT_EQ(AccessibleDescription(Control(1067)).toStdString(), UiText(24));
}

TEST_F(HeldRetrievalTest, ClosingWhileRetrievingMinimisesInstead) {
    Open();
    StartHeldRetrieval();
    // Three ways to close: the window's own button, the window system's close and the Escape key.
    // Each has to leave the retrieval running.
    for (auto close : {std::function<void()>([&] { Click(1); }),
                       std::function<void()>([&] { window->close(); }),
                       std::function<void()>([&] { QTest::keyClick(window.get(), Qt::Key_Escape); })}) {
        // The round before left the window minimised, so it is restored first; otherwise the check
        // below would pass without the close having done anything.
        window->showNormal();
        close();
        EXPECT_FALSE(window->Closed());
        EXPECT_TRUE(window->isMinimized());
    }
    EXPECT_TRUE(RetrievalManagerActive());
}

TEST_F(HeldRetrievalTest, AutosaveComesEveryThirtyTicksWhileRetrieving) {
    Open();
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.AutosaveMinutes = 1;
    }
    for (int i = 0; i < 120; ++i) window->TimerTick();  // idle ticks do not count
    StartHeldRetrieval();
    ASSERT_TRUE(std::filesystem::exists(dir.File("held.kvx")));  // saved by Start
    // With the file from Start gone, its return can only come from an autosave.
    std::filesystem::remove(dir.File("held.kvx"));

    // Marks the project as modified, ticks, waits for the autosave to finish and tells whether the
    // file is there. The wait keeps a slow save from being taken for none.
    auto modifiedAndTick = [&](int ticks) {
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.Modified = true;
        }
        for (int i = 0; i < ticks; ++i) window->TimerTick();
        WaitForAutosave();
        return std::filesystem::exists(dir.File("held.kvx"));
    };
    // A running project is saved at least every 30 seconds, sooner than one AutosaveMinutes.
    EXPECT_FALSE(modifiedAndTick(29));
    EXPECT_TRUE(modifiedAndTick(1)) << "30 ticks";
    std::filesystem::remove(dir.File("held.kvx"));
    // The count begins again after a save: 29 more ticks write nothing and the next one, the 60th
    // in all, does.
    EXPECT_FALSE(modifiedAndTick(29));
    EXPECT_TRUE(modifiedAndTick(1)) << "and every 30 ticks after that";
}

// The generated folder is relative: the test runs in its own directory.
class ScopedWorkingDirectory {
public:
    // The old directory is read in the initialiser, before the body changes it.
    explicit ScopedWorkingDirectory(const std::string& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    // Runs on an early return from a failed ASSERT as well, so later tests start in the old
    // directory.
    ~ScopedWorkingDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

TEST_F(HeldRetrievalTest, StartWithoutATargetFolderNamesOneAfterTheSiteAndGoesOn) {
    // A local, so it is destroyed before the fixture's dir, and the process has left the folder by
    // then.
    ScopedWorkingDirectory cwd(dir.path());
    SetRetrieverForTests([this](int slot) { kvx::test::ConnectedJobUntilAborted(slot, aborted); });
    Open();
    {
        GlobalLockGuard lock(GlobalLock());
        // Only the target folder is left open, so the one box expected below is about that.
        CurrentProject.FileName = dir.File("named.kvx");
    }
    Type(1000, QStringLiteral("http://127.0.0.1:9/gallery/p@.jpg"));
    Click(1009);
    QTRY_COMPARE(ActivityText(), std::string("Working"));
    std::vector<kvx::test::ShownBox> boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, UiText(117));
    EXPECT_EQ(boxes[0].caption, "No target folder specified.");
    EXPECT_EQ(FieldText(1003).toStdString(), "127.0.0.1");
    EXPECT_EQ(FieldText(1001).toStdString(), "http://127.0.0.1:9/gallery/index.html");
    EXPECT_TRUE(CurrentProject.SendReferer);
    // The generated name is relative and so lands in the working directory set above.
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("127.0.0.1")));
}

TEST_F(WindowRetrievalTest, EngineCallsAfterTheWindowClosedDoNothing) {
    Open();
    window->close();
    ASSERT_TRUE(window->Closed());
    // Kept from after the close, to compare with once the late calls are through.
    const QString title = window->windowTitle();
    {
        GlobalLockGuard lock(GlobalLock());
        // Values that would show in the title if a late call still refreshed it.
        CurrentProject.FileName = "/elsewhere/other.kvx";
        CurrentProject.Modified = true;
    }
    // Called from another thread, as the engine would, and joined so that all four calls are made
    // before the wait.
    std::thread engine([&] {
        CurrentFrontEnd().RefreshMainWindow();
        CurrentFrontEnd().UpdateTitle();
        CurrentFrontEnd().SetThreadStatus(0, "late");
        CurrentFrontEnd().RestoreFromTray();
    });
    engine.join();
    // Waits past the drain delay and then drains once more, so that a call still queued would have
    // had its effect before the checks.
    QTest::qWait(2 * QtFrontEnd::kDrainDelayMs);
    frontEnd.DrainNow();
    EXPECT_EQ(window->windowTitle(), title);
    EXPECT_TRUE(Control<ThreadLine>(1004)->LineText().isEmpty());
    // RestoreFromTray() was among the calls, so a window that still listened could have come back.
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace kvx::ui::test

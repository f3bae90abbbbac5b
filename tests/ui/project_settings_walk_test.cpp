// A user's whole path through the Project Settings dialog: every tab changed, the queue and the
// masks edited through their dialogs, the project saved, loaded again and every value found.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include "qtest_checks.h"
#include <QTimer>
#include <functional>

#include "model/masks.h"
#include "model/queue.h"
#include "model/project.h"
#include "model/project_file.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"
#include "ui/project_settings_dialog.h"
#include "window_fixture.h"

namespace kvx::ui {
namespace {

// Runs script on the next modal window to open (it gets the window), while that window's own
// loop runs; gives up after a few seconds so a missing window fails instead of hanging.
void WhenModalOpens(std::function<void(QWidget*)> script, QWidget* previous = nullptr) {
    // Arm this before the action that opens the window: a modal window blocks its opener, so code
    // after that action couldn't run the script in time. The timer belongs to qApp, outlives this
    // call and fires inside the modal window's own loop.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // The count sits behind a shared pointer because the lambda isn't mutable and so can't change
    // a captured int. At one tick every 10 ms, 500 tries come to about 5 seconds.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, script, previous, tries] {
        QWidget* modal = QApplication::activeModalWidget();
        // A nested dialog is told from the one already open by previous: while the outer frame is
        // still the active modal widget, a script meant for the dialog above it has to go on
        // waiting.
        const bool found = modal && modal != previous;
        // Misses 1 to 499 return and wait for the next tick. The 500th falls through, stops the
        // timer and skips the script, which leaves the failure to the test's own expectations.
        if (!found && ++*tries < 500) return;
        // Stopping comes before the script, whose nested event loops would otherwise let the timer
        // fire again and run the script twice. Deletion is deferred because the timer is still
        // emitting its signal here.
        timer->stop();
        timer->deleteLater();
        if (found) {
            const auto run = script;  // the script runs nested loops; keep it apart from the timer
            run(modal);
        }
    });
    timer->start();
}

template <class T>
T* Find(QWidget* root, const char* id) {
    // ASSERT_NE needs a function returning void, so an unknown id is recorded as a failed
    // expectation and null goes back to the caller.
    T* control = root->findChild<T*>(QString::fromLatin1(id));
    EXPECT_NE(control, nullptr) << id;
    return control;
}
void Press(QWidget* root, const char* id) {
    // QAbstractButton covers push buttons and check boxes alike; Space clicks the one and toggles
    // the other.
    QTest::keyClick(Find<QAbstractButton>(root, id), Qt::Key_Space);
}
void TypeIn(QWidget* root, const char* id, const QString& text) {
    QLineEdit* field = Find<QLineEdit>(root, id);
    // Selecting everything and deleting it makes the typed text replace the old value instead of
    // joining it. Keys are sent one at a time, so the field handles each character as it would a
    // user's.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}
void Choose(QWidget* root, const char* id, int index) {
    // The index is a position in the list, not the value shown: for c1017, index 2 is the entry
    // "3".
    Find<QComboBox>(root, id)->setCurrentIndex(index);
}
// The cast is unchecked, so frame has to be a SettingsFrame; a script working on a mask or item
// dialog must not pass its own window here.
void Tab(QWidget* frame, int index) { static_cast<SettingsFrame*>(frame)->SelectPage(index); }

using ProjectSettingsWalkTest = test::WindowTest;

// The window's title follows the project through the front end's coalesced refresh.
bool TitleBecomes(QWidget& window, const QString& title) {
    // Events are processed while waiting, which lets the delayed refresh run. The wait ends as
    // soon as the titles match and gives false after 5 seconds.
    return QTest::qWaitFor([&] { return window.windowTitle() == title; }, 5000);
}

TEST_F(ProjectSettingsWalkTest, OnlyAnEditMarksTheWindowTitle) {
    Open();
    WhenModalOpens([](QWidget* frame) {
        // Changing pages can write controls back to the project, so walking through pages 0 to 5
        // checks that untouched values don't count as an edit.
        for (int tab = 0; tab < 6; ++tab) Tab(frame, tab);
        Press(frame, "c1");
    });
    // The script has closed the frame by the time this returns, so the expectations below see the
    // project as the dialog left it.
    Click(1031);
    EXPECT_FALSE(CurrentProject.Modified);
    EXPECT_EQ(Title(), "[New project] - Korvexambler 1.9.2");

    WhenModalOpens([](QWidget* frame) {
        Tab(frame, 1);
        Choose(frame, "c1028", 0);
        QTest::keyClick(frame, Qt::Key_Escape);  // Esc closes and keeps the change
    });
    Click(1031);
    EXPECT_EQ(CurrentProject.HttpVersion, 0);
    EXPECT_TRUE(TitleBecomes(*window, QStringLiteral("[New project *] - Korvexambler 1.9.2")))
        << Title();
}

TEST_F(ProjectSettingsWalkTest, LookingAtTheQueueReleasesTheWindowsHold) {
    Open();
    QTest::keyClick(Control<QCheckBox>(1079), Qt::Key_Space);
    // Without a hold in place first, the final expectations would pass even if the queue page did
    // nothing.
    ASSERT_TRUE(QueueOnHold());
    WhenModalOpens([](QWidget* frame) {
        Tab(frame, 5);
        Press(frame, "c1");
    });
    Click(1031);
    EXPECT_FALSE(QueueOnHold());
    EXPECT_FALSE(Control<QCheckBox>(1079)->isChecked());
}

TEST_F(ProjectSettingsWalkTest, ClearingStatisticsEmptiesThePageAndTheWindowLine) {
    // Nonzero counters go in before the window opens; otherwise the zero line could appear without
    // the button having cleared anything.
    CurrentProject.SessionPages = 3;
    CurrentProject.SessionBytes = 900;
    CurrentProject.TotalPages = 7;
    Open();
    const QString zero = QStringLiteral("Pgs:0 Pix:0 Errs:0 Bytes:0 Time:0.00:00:00 Speed:0 bps");
    QString totals;
    WhenModalOpens([&totals](QWidget* frame) {
        Press(frame, "c1070");
        // The page's line is copied out inside the script, while the frame that holds its widget
        // is still open.
        totals = Find<QLineEdit>(frame, "c1163")->text();
        Press(frame, "c1");
    });
    Click(1031);
    EXPECT_EQ(totals, zero);
    auto* line = Control<QLabel>(1067);
    EXPECT_TRUE(QTest::qWaitFor([&] { return line->text() == zero; }, 5000))
        << line->text().toStdString();
}

TEST_F(ProjectSettingsWalkTest, EveryValueSurvivesSaveAndLoadFromTheMainWindow) {
    kvx::test::TempDir dir;
    Open();
    Type(1000, QStringLiteral("http://www.example.com/pic@@.jpg"));

    WhenModalOpens([](QWidget* frame) {
        Choose(frame, "c1017", 2);  // 3 threads
        Choose(frame, "c1026", 9);  // 10 minutes
        Choose(frame, "c1029", 5);  // 10 retries
        Choose(frame, "c1030", 7);  // every 7 minutes
        // A press flips whatever state the box has, so the values expected after loading rest on a
        // new project's defaults: c1113 starts checked and ends clear, while c1049 starts clear
        // and ends checked. A changed default would turn the matching expectation around.
        Press(frame, "c1113");
        Tab(frame, 1);
        Choose(frame, "c1028", 0);
        TypeIn(frame, "c1034", QStringLiteral("http://ref.example/"));
        Press(frame, "c1040");
        Press(frame, "c1049");
        TypeIn(frame, "c1050", QStringLiteral("a=b"));
        Tab(frame, 2);
        Press(frame, "c1085");
        Press(frame, "c1086");
        TypeIn(frame, "c1119", QStringLiteral("2048"));
        Choose(frame, "c1111", 1);
        Press(frame, "c1115");
        Press(frame, "c1122");
        Tab(frame, 3);
        Press(frame, "c1135");
        TypeIn(frame, "c1138", QStringLiteral("user"));
        TypeIn(frame, "c1139", QStringLiteral("secret"));
        Press(frame, "c1141");
        Tab(frame, 4);
        // Pressing masksAdd blocks in the mask dialog, so the inner script is armed first. Passing
        // frame as previous keeps it from running on the settings frame, which is the active modal
        // widget until the mask dialog opens.
        WhenModalOpens(
            [](QWidget* mask) {
                TypeIn(mask, "maskText", QStringLiteral("*.gif"));
                Press(mask, "maskStore");
            },
            frame);
        Press(frame, "masksAdd");
        Press(frame, "masksOnlyMatching");
        Tab(frame, 5);
        WhenModalOpens(
            [](QWidget* item) {
                TypeIn(item, "itemUrl", QStringLiteral("http://h/p1.html"));
                TypeIn(item, "itemRetryCount", QStringLiteral("1"));
                Press(item, "itemStore");
            },
            frame);
        Press(frame, "queueAdd");
        Press(frame, "c1");
    });
    Click(1031);
    // A dialog still open here would mean that a script never reached its closing button.
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(CurrentProject.Modified);
    EXPECT_TRUE(TitleBecomes(*window, QStringLiteral("[New project *] - Korvexambler 1.9.2")))
        << Title();
    // The lists are checked in memory before saving, so a mismatch found after loading points to
    // the file or to the pages that show it, not to these edits.
    ASSERT_EQ(MasksTexts(), std::vector<std::string>{"*.gif"});
    ASSERT_EQ(QueueUrls(), std::vector<std::string>{"http://h/p1.html"});

    const std::string path = dir.File("site.kvx");
    dialogs.fileAnswers = {path};
    Click(1058);  // Save as
    ASSERT_EQ(CurrentProject.FileName, path);
    EXPECT_FALSE(CurrentProject.Modified);
    EXPECT_TRUE(TitleBecomes(*window, QStringLiteral("[site.kvx] - Korvexambler 1.9.2")))
        << Title();
    Click(1051);  // New project: nothing to save, so no question
    // The model has to be empty before Open: values found afterwards must then come from the file
    // and not from what the first dialog left behind.
    ASSERT_EQ(CurrentProject.FileName, "");
    ASSERT_EQ(QueueCount(), 0);
    dialogs.fileAnswers = {path};
    Click(1052);  // Open
    ASSERT_EQ(CurrentProject.FileName, path);

    struct Seen {
        QString threads, timeout, retries, autosave, version, referer, cookie, minBytes, login,
            password, title;
        // Each default differs from the value expected below, so a field the script never fills
        // fails its check: siteKind starts at -1 and must become 1, noDuplicates starts true and
        // must become false.
        int siteKind = -1;
        bool noDuplicates = true, acceptLanguage = true, cookieOn = false, lastModified = true,
             excludeShort = false, noRetry403 = true, redirect302 = true, auth = false,
             cancelOnFailure = true, onlyMatching = false;
        QStringList masks, queue;
    } seen;
    WhenModalOpens([&seen](QWidget* frame) {
        // The title is read before another tab is selected because it ends with the name of the
        // page shown, here General.
        seen.title = frame->windowTitle();
        seen.threads = Find<QComboBox>(frame, "c1017")->currentText();
        seen.timeout = Find<QComboBox>(frame, "c1026")->currentText();
        seen.retries = Find<QComboBox>(frame, "c1029")->currentText();
        seen.autosave = Find<QComboBox>(frame, "c1030")->currentText();
        seen.noDuplicates = Find<QCheckBox>(frame, "c1113")->isChecked();
        Tab(frame, 1);
        seen.version = Find<QComboBox>(frame, "c1028")->currentText();
        seen.referer = Find<QLineEdit>(frame, "c1034")->text();
        seen.acceptLanguage = Find<QCheckBox>(frame, "c1040")->isChecked();
        seen.cookieOn = Find<QCheckBox>(frame, "c1049")->isChecked();
        seen.cookie = Find<QLineEdit>(frame, "c1050")->text();
        Tab(frame, 2);
        seen.lastModified = Find<QCheckBox>(frame, "c1085")->isChecked();
        seen.excludeShort = Find<QCheckBox>(frame, "c1086")->isChecked();
        seen.minBytes = Find<QLineEdit>(frame, "c1119")->text();
        seen.siteKind = Find<QComboBox>(frame, "c1111")->currentIndex();
        seen.noRetry403 = Find<QCheckBox>(frame, "c1115")->isChecked();
        seen.redirect302 = Find<QCheckBox>(frame, "c1122")->isChecked();
        Tab(frame, 3);
        seen.auth = Find<QCheckBox>(frame, "c1135")->isChecked();
        seen.login = Find<QLineEdit>(frame, "c1138")->text();
        seen.password = Find<QLineEdit>(frame, "c1139")->text();
        seen.cancelOnFailure = Find<QCheckBox>(frame, "c1141")->isChecked();
        Tab(frame, 4);
        auto* masks = Find<QListWidget>(frame, "masksList");
        for (int i = 0; i < masks->count(); ++i) seen.masks << masks->item(i)->text();
        seen.onlyMatching = Find<QCheckBox>(frame, "masksOnlyMatching")->isChecked();
        Tab(frame, 5);
        // The queue page is a view on a model, so its rows are read through the model; column 0
        // gives the text the user sees.
        auto* queue = Find<QListView>(frame, "queueList")->model();
        for (int i = 0; i < queue->rowCount(); ++i)
            seen.queue << queue->index(i, 0).data().toString();
        Press(frame, "c1");
    });
    Click(1031);

    EXPECT_EQ(seen.title,
              QStringLiteral("Project Settings [%1] - General").arg(QString::fromStdString(path)));
    EXPECT_EQ(seen.threads, QStringLiteral("3"));
    EXPECT_EQ(seen.timeout, QStringLiteral("10"));
    EXPECT_EQ(seen.retries, QStringLiteral("10"));
    EXPECT_EQ(seen.autosave, QStringLiteral("every 7 minute(s)"));
    EXPECT_FALSE(seen.noDuplicates);
    EXPECT_EQ(seen.version, QStringLiteral("HTTP/1.0"));
    EXPECT_EQ(seen.referer, QStringLiteral("http://ref.example/"));
    EXPECT_FALSE(seen.acceptLanguage);
    EXPECT_TRUE(seen.cookieOn);
    EXPECT_EQ(seen.cookie, QStringLiteral("a=b"));
    EXPECT_FALSE(seen.lastModified);
    EXPECT_TRUE(seen.excludeShort);
    EXPECT_EQ(seen.minBytes, QStringLiteral("2048"));
    EXPECT_EQ(seen.siteKind, 1);
    EXPECT_FALSE(seen.noRetry403);
    EXPECT_FALSE(seen.redirect302);
    EXPECT_TRUE(seen.auth);
    EXPECT_EQ(seen.login, QStringLiteral("user"));
    EXPECT_EQ(seen.password, QStringLiteral("secret"));
    EXPECT_FALSE(seen.cancelOnFailure);
    EXPECT_EQ(seen.masks, QStringList{QStringLiteral("*.gif")});
    EXPECT_TRUE(seen.onlyMatching);
    EXPECT_EQ(seen.queue, QStringList{QStringLiteral("http://h/p1.html")});
    // Looking through the pages and closing the frame must leave a freshly loaded project
    // unmodified.
    EXPECT_FALSE(CurrentProject.Modified);
    EXPECT_EQ(FieldText(1000), QStringLiteral("http://www.example.com/pic@@.jpg"));
}

}  // namespace
}  // namespace kvx::ui

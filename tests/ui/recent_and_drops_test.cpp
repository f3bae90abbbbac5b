// The Open button's menu of recent projects, and what a drop on the window does.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include "model/queue.h"
#include "platform/sync.h"
#include "model/project_file.h"
#include "support/temp_dir.h"
#include "ui/drop_target.h"
#include "ui/recent_projects.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

using kvx::test::TempDir;

using Names = std::vector<std::string>;

// Drives the main window by its accessible menu and by synthetic drag events, then checks titles,
// fields, boxes and the queue. RecentProjectsTest fills the menu by saving projects, reads it with
// EntryNames and presses an entry with ChooseRecent. DropTest sends the window an enter event and,
// if that is accepted, a drop. Two plain tests call the list and address functions directly, with
// no window. The fixtures share the global project and queue, so their writes to CurrentProject
// and their calls of QueueCount are made under GlobalLock.
Names EntryNames(QMenu* menu) {
    Names names;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; i < a->childCount(); ++i) names.push_back(a->child(i)->text(QAccessible::Name).toStdString());
    return names;
}

// Opens the Open button's menu as a screen reader does (its "show menu" action, which runs the
// menu until an entry is chosen) and presses the entry named name.
void ChooseRecent(QToolButton* open, const QString& name) {
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(open);
    ASSERT_TRUE(button->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::showMenuAction()));
    bool pressed = false;
    // Queued before the menu is shown, because the show action does not return while the menu is
    // open: the timer fires inside the menu's own event loop. The captured locals outlive it for
    // the same reason.
    QTimer::singleShot(0, [&] {
        QMenu* menu = open->menu();
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(menu);
        for (int i = 0; i < a->childCount(); ++i) {
            // The whole name is compared, number included, so "4 p7.kvx" checks the place in the
            // list as well as the file.
            if (a->child(i)->text(QAccessible::Name) != name) continue;
            a->child(i)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            pressed = true;
        }
        // Ends the menu's loop even when no entry matched. Without it a wrong name would hang the
        // test instead of failing on pressed below.
        menu->close();
    });
    button->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(pressed) << name.toStdString();
}

class RecentProjectsTest : public WindowTest {
protected:
    // Saves the current project under name in the temporary directory. The fields are set under
    // the lock, which is released at the inner brace, before SaveProject runs. A failed ASSERT
    // leaves this helper only, and the test goes on.
    void SaveAs(const std::string& name) {
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.SiteUrl = "http://127.0.0.1:9/" + name + "@.jpg";
            CurrentProject.FileName = dir.File(name);
            CurrentProject.Modified = true;
        }
        ASSERT_TRUE(SaveProject(false));
    }
    TempDir dir;
};

TEST_F(RecentProjectsTest, TheOpenMenuListsTheLastEightProjectsAndOpensThem) {
    Open();
    auto* open = Control<QToolButton>(1052);
    // Ten saves for eight places: p1 and p2, the oldest, fall off the end.
    for (int i = 1; i <= 10; ++i) SaveAs("p" + std::to_string(i) + ".kvx");
    EXPECT_EQ(EntryNames(open->menu()),
              (Names{"1 p10.kvx", "2 p9.kvx", "3 p8.kvx", "4 p7.kvx", "5 p6.kvx",
                           "6 p5.kvx", "7 p4.kvx", "8 p3.kvx"}));
    // Kept in the preferences: they come back in the next run.
    ASSERT_TRUE(SettingsStore::SaveUserPreferences(CurrentPreferences));
    // Loaded into a fresh object, so the names compared below come from the store and not from
    // CurrentPreferences.
    UserPreferences read;
    SettingsStore::LoadUserPreferences(read);
    ASSERT_EQ(read.RecentProjects.size(), 8u);
    EXPECT_EQ(read.RecentProjects[0], dir.File("p10.kvx"));

    // After p10, p9 and p8, p7 stands fourth. Opening it moves it to the front, so the last check
    // finds it as number 1.
    ChooseRecent(open, QStringLiteral("4 p7.kvx"));
    EXPECT_EQ(Title(), "[p7.kvx] - Korvexambler 1.9.2");
    EXPECT_EQ(FieldText(1000).toStdString(), "http://127.0.0.1:9/p7.kvx@.jpg");
    EXPECT_EQ(EntryNames(open->menu()).front(), "1 p7.kvx");
}

TEST_F(RecentProjectsTest, AProjectThatIsGoneIsDroppedWithAWord) {
    Open();
    SaveAs("kept.kvx");
    SaveAs("gone.kvx");
    SaveAs("current.kvx");
    // Deleted behind the program's back, after the saves: the list is still current, gone, kept,
    // which makes the missing file entry 2.
    std::filesystem::remove(dir.File("gone.kvx"));
    auto* open = Control<QToolButton>(1052);

    ChooseRecent(open, QStringLiteral("2 gone.kvx"));
    const std::vector<kvx::test::ShownBox> boxes = dialogs.Boxes();
    // Must stop the test on failure, since boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(dir.File("gone.kvx")), std::string::npos) << boxes[0].text;
    EXPECT_EQ(Title(), "[current.kvx] - Korvexambler 1.9.2") << "nothing else opened";
    // The places close up: kept.kvx was number 3 and is now number 2.
    EXPECT_EQ(EntryNames(open->menu()), (Names{"1 current.kvx", "2 kept.kvx"}));
}

TEST(RecentProjectList, NewestFirstOnceAndAtMostEight) {
    std::vector<std::string> list;
    // The second "a" moves to the front instead of being listed twice, and the empty path is
    // ignored. After "h" the list is h g f e d c a b, which is full, so "i" pushes out "b".
    for (const char* p : {"a", "b", "a", "c", "", "d", "e", "f", "g", "h", "i"}) NoteRecentProject(list, p);
    EXPECT_EQ(list, (std::vector<std::string>{"i", "h", "g", "f", "e", "d", "c", "a"}));
}

// The last run of digits in the file name is replaced whole, so img_12_007 keeps its 12. Digits in
// the port, the directories or the query do not count, and an address without a number in its file
// name comes back unchanged.
TEST(DroppedSiteUrl, TheSubstituteTakesTheLastNumberOfTheFileName) {
    const struct {
        const char* dropped;
        const char* site;
    } cases[] = {
        {"http://host/pics/photo0123.jpg", "http://host/pics/photo@.jpg"},
        {"http://host/2024/05/img_12_007.png?size=800#top", "http://host/2024/05/img_12_@.png?size=800#top"},
        {"https://host:8080/album7/cover.jpg", "https://host:8080/album7/cover.jpg"},
        {"http://host/a/9", "http://host/a/@"},
        {"http://host:8080", "http://host:8080"},
        {"http://host/page.html?id=5", "http://host/page.html?id=5"},
        {"http://host/x/\xd9\xa3.jpg", "http://host/x/\xd9\xa3.jpg"},  // an Arabic-Indic digit is no number here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SiteUrlWithSubstitute(QString::fromUtf8(c.dropped), QLatin1Char('@')).toStdString(),
                  c.site)
            << c.dropped;
    }
}

class DropTest : public WindowTest {
protected:
    // Returns whether the window took the data. A refused enter event ends the attempt, as no drop
    // follows one in a real drag. The events only point to data, which stays the caller's and must
    // outlive the call.
    bool Drop(QMimeData* data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        return drop.isAccepted();
    }
    TempDir dir;
};

TEST_F(DropTest, ADroppedAddressBecomesTheSiteUrl) {
    Open();
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("http://127.0.0.1:9/gallery/photo0042.jpg"))});
    ASSERT_TRUE(Drop(&data));
    EXPECT_EQ(FieldText(1000).toStdString(), "http://127.0.0.1:9/gallery/photo@.jpg");
    EXPECT_EQ(CurrentProject.SiteUrl, "http://127.0.0.1:9/gallery/photo@.jpg");
    EXPECT_EQ(Title(), "[New project *] - Korvexambler 1.9.2");

    // Text from an address bar, with the project's own substitute character.
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.SubstituteChar = '#';
    }
    // The character was set directly in the project, so the window is refreshed before the next
    // drop. The lock is released first.
    window->Refresh(true);
    QMimeData text;
    text.setText(QStringLiteral("https://127.0.0.1:9/p/shot7.png"));
    ASSERT_TRUE(Drop(&text));
    EXPECT_EQ(FieldText(1000).toStdString(), "https://127.0.0.1:9/p/shot#.png");

    QMimeData other;
    other.setText(QStringLiteral("just some words"));
    // Plain words are refused, and the field keeps the address from the drop before.
    EXPECT_FALSE(Drop(&other));
    EXPECT_EQ(FieldText(1000).toStdString(), "https://127.0.0.1:9/p/shot#.png");
}

TEST_F(DropTest, ADroppedTextFileOfUrlsIsLoadedAsLoadUrlsDoes) {
    Open();
    kvx::test::WriteFileBytes(dir.File("urls.txt"),
                              "http://127.0.0.1:9/a.jpg\r\nhttp://127.0.0.1:9/b.jpg\r\n"
                              "http://127.0.0.1:9/c.html\r\n");
    kvx::test::WriteFileBytes(dir.File("more.txt"), "http://127.0.0.1:9/d.jpg\n");
    QMimeData data;
    // The third file was not written. Three lines from the first file, with CRLF ends, and one
    // from the second, with a bare LF, make the four entries expected; the missing file does not
    // spoil the drop.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir.File("urls.txt"))),
                  QUrl::fromLocalFile(QString::fromStdString(dir.File("more.txt"))),
                  QUrl::fromLocalFile(QString::fromStdString(dir.File("missing.txt")))});
    ASSERT_TRUE(Drop(&data));
    {
        GlobalLockGuard lock(GlobalLock());
        EXPECT_EQ(QueueCount(), 4);
    }
    EXPECT_EQ(Control<QLabel>(1089)->text().toStdString(), "Queue size: 4");
}

// An address longer than the queue holds, or a file that cannot be read, is named in one box
// with its line, and everything else of the files is queued.
TEST_F(DropTest, LoadUrlsNamesWhatItCouldNotQueue) {
    Open();
    // The text around the x's adds 23 bytes to kMaxQueueUrlBytes, so the address is over the limit
    // whatever the constant is.
    const std::string tooLong = "http://127.0.0.1:9/" + std::string(kMaxQueueUrlBytes, 'x') + ".jpg";
    kvx::test::WriteFileBytes(dir.File("urls.txt"),
                              "http://127.0.0.1:9/a.jpg\n" + tooLong + "\nhttp://127.0.0.1:9/b.jpg\n");
    // Stands in for the file dialog, so the click below gets its paths without a user.
    window->SetUrlFileChooser([&] {
        return QStringList{QString::fromStdString(dir.File("urls.txt")),
                           QString::fromStdString(dir.File("missing.txt"))};
    });
    Control<QPushButton>(1063)->click();
    {
        GlobalLockGuard lock(GlobalLock());
        // a.jpg and b.jpg: the line after the overlong one is still read.
        EXPECT_EQ(QueueCount(), 2);
    }
    const std::vector<kvx::test::ShownBox> boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // Both problems share one box, in the order met. Lines count from 1, and files are named
    // without their directory.
    EXPECT_EQ(boxes[0].text,
              "Some addresses were not loaded into the retrieval queue:\r\n"
              "urls.txt, line 2: the address is longer than 1023 bytes\r\n"
              "missing.txt: the file cannot be read");
    EXPECT_EQ(boxes[0].icon, BoxIcon::Warning);
}

}  // namespace
}  // namespace kvx::ui::test

// The strip of the last pictures stored, as assistive tools find it: its name, one thumbnail
// per picture named by its file, newest first, that opens the picture, and a menu that opens
// its folder. Thumbnails are decoded from the stored files at a bounded size.
#include <sys/stat.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QToolButton>
#include <thread>

#include "engine/dispatcher.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "ui/last_pictures_strip.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

using kvx::test::HttpTestServer;
using kvx::test::ScriptedReply;
using kvx::test::TempDir;

// Checks the strip of thumbnails as the accessibility tree presents it, and the decoded images
// through the widget itself. The fixture writes pictures into a temporary folder and reports them
// from a second thread through the front end. Reports and decoding reach the window later, so the
// tests poll before they compare. One test feeds reports directly, one toggles the preference, one
// runs a retrieval against a local server. The search here is depth first, passes over invisible
// children with all below them, and returns null when nothing matches.
QAccessibleInterface* FindNamed(QAccessibleInterface* root, const QString& name) {
    if (!root) return nullptr;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (!child || child->state().invisible) continue;
        if (child->text(QAccessible::Name) == name) return child;
        if (QAccessibleInterface* found = FindNamed(child, name)) return found;
    }
    return nullptr;
}

using Names = std::vector<std::string>;

// Keeps the order of the children, which the tests read as newest first. A null strip gives an
// empty list, so this can be polled while the strip is not there yet.
Names ChildNames(QAccessibleInterface* strip) {
    Names names;
    if (!strip) return names;
    for (int i = 0; i < strip->childCount(); ++i) {
        QAccessibleInterface* child = strip->child(i);
        if (child && !child->state().invisible) names.push_back(child->text(QAccessible::Name).toStdString());
    }
    return names;
}

// A failed ASSERT leaves this function only, not the test that called it. The check of
// opened.size() after each call is what stops the test.
void Press(QAccessibleInterface* a) {
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

class LastPicturesTest : public WindowTest {
protected:
    // Searches anew on each call. Since the search passes over invisible children, a hidden strip
    // also gives null, which the preference test relies on.
    QAccessibleInterface* Strip() {
        return FindNamed(QAccessible::queryAccessibleInterface(window.get()),
                         QStringLiteral("Last pictures stored"));
    }
    // The file format follows from the suffix of name. EXPECT is used because ASSERT cannot stand
    // in a function that returns a value.
    std::string Picture(const std::string& name, QSize size, Qt::GlobalColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const std::string path = dir.File(name);
        EXPECT_TRUE(image.save(QString::fromStdString(path)));
        return path;
    }
    // Returns once the reports are made, not once the strip shows them, so callers have to wait
    // for the result.
    void Stored(const std::vector<std::string>& paths) {
        // From a job's thread, as the engine reports them.
        std::thread engine([&] {
            for (const std::string& p : paths) CurrentFrontEnd().PictureStored(p);
        });
        engine.join();
    }
    TempDir dir;
    std::vector<QUrl> opened;
};

TEST_F(LastPicturesTest, TheNewestEightAreNamedByTheirFilesAndOpenThemselvesAndTheirFolder) {
    Open();
    window->SetDesktopOpener([this](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    std::vector<std::string> paths;
    // Nine pictures, one more than the strip holds, so that the oldest has to give way.
    for (int i = 1; i <= 9; ++i) {
        paths.push_back(Picture("photo" + std::to_string(i) + ".png", QSize(64, 40), Qt::red));
    }
    const std::string large = Picture("large.png", QSize(3000, 1000), Qt::blue);
    const std::string broken = dir.File("broken.jpg");
    kvx::test::WriteFileBytes(broken, "not a picture at all");
    // Opening a FIFO for reading normally blocks until a writer comes, and none comes here: a
    // decoder that opened it would hang.
    const std::string fifo = dir.File("fifo.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Stored(paths);
    QAccessibleInterface* strip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        strip = Strip();
        return strip && strip->childCount() == LastPicturesStrip::kCount;
    })) << "the strip with eight thumbnails";
    const Names first = ChildNames(strip);
    ASSERT_EQ(first.size(), 8u);
    // Of photo1 to photo9 the last one reported leads; photo1 has dropped out, so photo2 is at the
    // end.
    EXPECT_EQ(first.front(), "photo9.png");
    EXPECT_EQ(first.back(), "photo2.png");

    // The three new files push out photo2, photo3 and photo4. photo9 is already in the strip and
    // moves from fourth place to the front without a second entry, so eight names remain.
    Stored({large, broken, fifo, paths[8]});  // photo9 stored again comes to the front
    const Names expected{"photo9.png", "fifo.jpg",   "broken.jpg", "large.png",
                               "photo8.png", "photo7.png", "photo6.png", "photo5.png"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return ChildNames(Strip()) == expected; }))
        << ChildNames(Strip()).size() << " thumbnails";
    strip = Strip();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(ChildNames(strip), expected);

    auto* widget = window->findChild<LastPicturesStrip*>();
    ASSERT_NE(widget, nullptr);
    // kSide is in logical pixels and the thumbnail in device pixels: at a ratio of 2 the expected
    // side is twice kSide.
    const int side = qRound(LastPicturesStrip::kSide * widget->devicePixelRatioF());
    // A thumbnail is null until it is decoded, so the sizes and colours below can be read only
    // after this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !widget->Thumbnail(QString::fromStdString(large)).isNull() &&
               !widget->Thumbnail(QString::fromStdString(paths[4])).isNull();
    })) << "decoded off the GUI thread";
    const QImage thumbnail = widget->Thumbnail(QString::fromStdString(large));
    EXPECT_EQ(thumbnail.width(), side) << "bounded, in proportion";
    // The source is 3000 by 1000, so a width of side leaves a third of it for the height. The
    // pixel at side / 2, side / 6 is then the middle of the thumbnail.
    EXPECT_EQ(thumbnail.height(), side / 3);
    EXPECT_EQ(thumbnail.pixelColor(side / 2, side / 6), QColor(Qt::blue));
    EXPECT_TRUE(widget->Thumbnail(QString::fromStdString(broken)).isNull());
    EXPECT_TRUE(widget->Thumbnail(QString::fromStdString(fifo)).isNull()) << "never read";

    // Child 4 is photo8.png in the expected order, which is paths[7] because paths counts from
    // zero.
    Press(strip->child(4));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(paths[7])));

    // The context menu, as the menu key brings it up, and its one entry.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(4, 4), QPoint(4, 4));
    // sendEvent returns after the event is handled, so the menu must exist by the next line
    // without blocking in it.
    QApplication::sendEvent(strip->child(0)->object(), &menuKey);
    QMenu* menu = widget->findChild<QMenu*>(QStringLiteral("lastPictureMenu"));
    ASSERT_NE(menu, nullptr);
    QAccessibleInterface* entries = QAccessible::queryAccessibleInterface(menu);
    ASSERT_EQ(entries->childCount(), 1);
    EXPECT_EQ(entries->child(0)->text(QAccessible::Name), QStringLiteral("Open folder"));
    Press(entries->child(0));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(QString::fromStdString(dir.path())));
}

TEST_F(LastPicturesTest, ThePreferenceSwitchesTheStripOff) {
    Open();
    Stored({Picture("one.png", QSize(10, 10), Qt::green)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ChildNames(Strip()).size() == 1; }));
    // Taken while the strip is showing, as the measure for the shrinking below.
    const int height = window->height();

    CurrentPreferences.ShowLastPictures = false;
    window->Refresh(true);  // as after the preferences dialog
    EXPECT_EQ(Strip(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() < height; })) << "the window shrinks";
    Stored({Picture("two.png", QSize(10, 10), Qt::green)});
    // Gives the report of two.png time to be delivered while the preference is still off. Switched
    // on too early, the strip could still take it.
    QTest::qWait(2 * QtFrontEnd::kDrainDelayMs);

    CurrentPreferences.ShowLastPictures = true;
    window->Refresh(true);
    ASSERT_NE(Strip(), nullptr);
    EXPECT_EQ(ChildNames(Strip()), Names{"one.png"}) << "nothing taken while switched off";
}

TEST_F(LastPicturesTest, ARetrievalPutsWhatItStoredIntoTheStrip) {
    HttpTestServer server;
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::yellow);
    // Saved straight to disk and not reported, so source.png itself does not count among the
    // strip's pictures.
    image.save(QString::fromStdString(dir.File("source.png")));
    const std::string png = kvx::test::ReadFileBytes(dir.File("source.png"));
    server.Script("/shot1.png", {ScriptedReply::Ok(png, "image/png")});
    server.Script("/shot2.png", {ScriptedReply::Ok(png, "image/png")});
    Open();
    Type(1000, QString::fromStdString(server.Url("/shot@.png")));
    Type(1002, QStringLiteral("1"));
    Type(1013, QStringLiteral("3"));
    Type(1003, QString::fromStdString(dir.File("pictures")));
    Click(1164);
    {
        // The engine's threads share CurrentProject, so it is changed under the global lock.
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.NumThreads = 1;  // one after the other, so the newest is known
    }
    // Queued before the click, because Start asks for a file name to save the project under.
    dialogs.fileAnswers.push_back(dir.File("shots.kvx"));
    Click(1009);
    ASSERT_TRUE(QTest::qWaitFor([] { return !RetrievalManagerActive(); }, 20000));
    // The strip may follow the end of the retrieval with a delay, hence a second wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Strip() && Strip()->childCount() == 2; }));
    EXPECT_EQ(ChildNames(Strip()), (Names{"shot2.png", "shot1.png"}));
    auto* widget = window->findChild<LastPicturesStrip*>();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !widget->Thumbnail(QString::fromStdString(dir.File("pictures/shot1.png"))).isNull();
    }));
}

}  // namespace
}  // namespace kvx::ui::test

// The Retrieval Queue and Exclusions pages and their item and mask dialogs, driven through
// their real widgets; boxes are answered by the scripted dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include "qtest_checks.h"

#include "model/masks.h"
#include "model/queue.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "ui/item_dialog.h"
#include "ui/mask_dialog.h"
#include "ui/project_settings_dialog.h"

namespace kvx::ui {
namespace {

// Tab numbers are positions in the page list that ProjectSettingsPages gives to the frame.
constexpr int kExclusionsTab = 4;
constexpr int kQueueTab = 5;

// Drives the pages and dialogs without a main window. The project, queue, masks and preferences
// are global, so each test starts from a reset state and leaves a new project behind. The frame is
// shown, not executed, which means that a press returns straight to the test and its effects can
// be checked on the next line.
class QueueAndMasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        NewProject();
        CurrentPreferences = UserPreferences{};
    }
    void TearDown() override {
        // The frame goes first, so that no page is still showing the queue or the masks when
        // NewProject resets them.
        frame_.reset();
        NewProject();
    }

    void Open(int tab) {
        frame_ =
            std::make_unique<SettingsFrame>(220, FrameTitle::WithProject, ProjectSettingsPages());
        // The page is selected before the frame is shown, so what selecting it does, such as
        // releasing the queue's hold, has happened when Open returns.
        frame_->SelectPage(tab);
        frame_->show();
    }
    template <class T>
    static T* Find(QWidget* root, const char* id) {
        T* control = root->findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    template <class T>
    T* Control(const char* id) {
        // Open has to come first, as frame_ is null until then. Tests that work on an ItemDialog
        // or MaskDialog directly pass that dialog to the static helpers instead.
        return Find<T>(frame_.get(), id);
    }
    static void Press(QWidget* root, const char* id) {
        QTest::keyClick(Find<QAbstractButton>(root, id), Qt::Key_Space);
    }
    void Press(const char* id) { Press(frame_.get(), id); }
    static void Type(QWidget* root, const char* id, const QString& text) {
        QLineEdit* field = Find<QLineEdit>(root, id);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    void SelectQueueRow(int row) {
        auto* list = Control<QListView>("queueList");
        // Going through the model's index selects a row without needing it to be laid out or
        // visible.
        list->setCurrentIndex(list->model()->index(row, 0));
    }
    void SelectMaskRow(int row) { Control<QListWidget>("masksList")->setCurrentRow(row); }
    // Gives the box shown last. If there was none, the failure is recorded and an empty static box
    // is returned, so callers can go on comparing its fields without reading from an empty list.
    const test::ShownBox& LastBox() {
        EXPECT_FALSE(dialogs_.boxes.empty());
        static const test::ShownBox none{};
        return dialogs_.boxes.empty() ? none : dialogs_.boxes.back();
    }

    test::ScriptedDialogs dialogs_;
    test::RecordingFrontEnd frontEnd_;
    // Declared last and so destroyed first: the scripted dialogs and the front end outlive the
    // frame that may still use them.
    std::unique_ptr<SettingsFrame> frame_;
};

TEST_F(QueueAndMasksTest, ItemDialogRefusalsKeepItOpenWithTheirReason) {
    // The maximum, the queued picture and the mask are the state that the duplicate, exclusion and
    // retry cases below run into.
    CurrentProject.MaxRetries = 3;
    ASSERT_TRUE(QueueAdd("http://h/a.jpg", "", ItemKind::Picture, 0));
    MasksAdd("*.gif");
    const std::string head = "Item has not been added to the retrieval queue.\r\n\r\nReason:\r\n";
    struct Case {
        const char *url, *base, *retry;
        int type;
        std::string text, caption;
    } cases[] = {
        {"", "", "0", 0, "Please fill in the URL.", "Can't add empty item"},
        {"http://h/a.jpg", "", "0", 1,
         head + "There already is an item with exactly the same URL and BaseURL in the "
                "queue.\r\nTo allow identic items to be placed into queue, clear the "
                "corresponding flag in Project Configuartion->General.",
         "Item not added."},
        {"http://h/b.gif", "", "0", 1,
         head + "The URL matched one of the exclusion masks (see Exclusions list).",
         "Item not added."},
        {"http://h/c.jpg", "", "3", 1,
         head + "Specified retry count exceeds the maximum number of retries for this project "
                "(3).",
         "Item not added."},
        {"pic.jpg", "h/dir/", "0", 1,
         head + "Bad URL specified. Either use a fully-qualified URL or specify Base URL.",
         "Item not added."},
    };
    for (const Case& c : cases) {
        // No index means a new item. A fresh dialog for each row keeps one row's text and state
        // out of the next.
        ItemDialog dialog(std::nullopt);
        dialog.show();
        Type(&dialog, "itemUrl", QString::fromLatin1(c.url));
        Type(&dialog, "itemBaseUrl", QString::fromLatin1(c.base));
        Type(&dialog, "itemRetryCount", QString::fromLatin1(c.retry));
        Find<QComboBox>(&dialog, "itemType")->setCurrentIndex(c.type);
        Press(&dialog, "itemStore");
        EXPECT_TRUE(dialog.isVisible()) << c.url;
        EXPECT_EQ(LastBox().text, c.text) << c.url;
        EXPECT_EQ(LastBox().caption, c.caption) << c.url;
        EXPECT_EQ(LastBox().icon, BoxIcon::Warning) << c.url;
    }
    // Five refusals leave just the item queued at the start.
    EXPECT_EQ(QueueCount(), 1);

    // Without a base URL the same name is taken as a host and added.
    ItemDialog dialog(std::nullopt);
    dialog.show();
    Type(&dialog, "itemUrl", QStringLiteral("pic.jpg"));
    Type(&dialog, "itemRetryCount", QStringLiteral("2x"));                 // not a number: 0
    QTest::keyClick(Find<QLineEdit>(&dialog, "itemUrl"), Qt::Key_Return);  // Enter stores
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Index 0 is the picture queued at the start, so the new item is at 1.
    auto added = QueueItemAt(1);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->url, "pic.jpg");
    EXPECT_EQ(added->kind, ItemKind::HtmlPage);  // a new item starts as an HTML page
    EXPECT_EQ(added->retryCount, 0);
}

// The queue holds what a project file can: the dialog takes no longer URL.
TEST_F(QueueAndMasksTest, ItemDialogTakesUrlsUpToTheQueuesLimit) {
    ItemDialog dialog(std::nullopt);
    dialog.show();
    QLineEdit* url = Find<QLineEdit>(&dialog, "itemUrl");
    // The prefix has 9 characters, so this is 9 + 1119 = 1128. Inserted in one go, as a paste
    // would be, it is refused whole and not cut to fit, which is why the field stays empty.
    url->insert(QStringLiteral("http://h/") + QString(1119, QLatin1Char('l')));
    EXPECT_TRUE(url->text().isEmpty());
    // 9 + 1014 = 1023 characters, which the field takes and the queue stores unchanged.
    const QString atLimit = QStringLiteral("http://h/") + QString(1014, QLatin1Char('l'));
    url->insert(atLimit);
    EXPECT_EQ(url->text(), atLimit);
    Press(&dialog, "itemStore");
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(QueueCount(), 1);
    EXPECT_EQ(QueueItemAt(0)->url, atLimit.toStdString());
}

TEST_F(QueueAndMasksTest, EditingAnItemStoresItAsTypedInPlace) {
    CurrentProject.MaxRetries = 3;
    ASSERT_TRUE(QueueAdd("http://h/1.jpg", "", ItemKind::Picture, 1));
    ASSERT_TRUE(QueueAdd("http://h/2.jpg", "http://h/", ItemKind::Picture, 2));
    // Cleared after the setup, so that a true value at the end can be credited to the edit.
    CurrentProject.Modified = false;
    // Passing an index opens the dialog on an existing item, here the second one.
    ItemDialog dialog(size_t{1});
    dialog.show();
    EXPECT_EQ(Find<QLineEdit>(&dialog, "itemBaseUrl")->text(), QStringLiteral("http://h/"));
    EXPECT_EQ(Find<QComboBox>(&dialog, "itemType")->currentText(), QStringLiteral("Picture"));
    EXPECT_EQ(Find<QLineEdit>(&dialog, "itemRetryCount")->text(), QStringLiteral("2"));
    // 70000 is far above the project's maximum of 3, yet an edit is stored without that refusal.
    // It ends as 65535, the top of a 16-bit field, where a plain wrap would have given 70000 -
    // 65536 = 4464.
    Type(&dialog, "itemRetryCount", QStringLiteral("70000"));
    Find<QComboBox>(&dialog, "itemType")->setCurrentIndex(0);
    Press(&dialog, "itemStore");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    auto edited = QueueItemAt(1);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->retryCount, 65535);  // above the limit, and held to the field's range
    EXPECT_EQ(edited->kind, ItemKind::HtmlPage);
    // Both items keep their places, which shows that the edit replaced the second one and didn't
    // append a copy.
    EXPECT_EQ(QueueUrls(), (std::vector<std::string>{"http://h/1.jpg", "http://h/2.jpg"}));
    EXPECT_TRUE(CurrentProject.Modified);
}

TEST_F(QueueAndMasksTest, MaskDialogRunsTheChecksInOrder) {
    const char* const kBlocks = "This mask will block any URL from being queued for retrieval.";
    const char* const kPrefix =
        "Masks are applied to fully-qualified URLs that always start with \"http://\".\r\nThe "
        "mask you entered starts differently and thus will not exclude any URLs.";
    const struct {
        const char* mask;
        const char* text;  // nullptr: stored
        const char* caption;
    } cases[] = {
        {"", "Please enter the mask.", "Can't add empty mask"},
        {"http://*", kBlocks, "Can't add this mask"},
        {"*", kBlocks, "Can't add this mask"},
        {"img/*", kPrefix, "Can't add this mask"},
        {"*.jpg", nullptr, nullptr},
        {"HTTP://h/*.gif", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // The count is taken anew for each row, since accepted masks stay in the list for the rows
        // after them.
        const size_t before = MasksCount();
        MaskDialog dialog(std::nullopt);
        dialog.show();
        Type(&dialog, "maskText", QString::fromLatin1(c.mask));
        Press(&dialog, "maskStore");
        if (c.text) {
            EXPECT_TRUE(dialog.isVisible()) << c.mask;
            EXPECT_EQ(LastBox().text, c.text) << c.mask;
            EXPECT_EQ(LastBox().caption, c.caption) << c.mask;
            EXPECT_EQ(MasksCount(), before) << c.mask;
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.mask;
            EXPECT_EQ(MasksCount(), before + 1) << c.mask;
        }
    }
    // Masks keep the order in which they were added and the case in which they were typed.
    EXPECT_EQ(MasksTexts(), (std::vector<std::string>{"*.jpg", "HTTP://h/*.gif"}));

    MaskDialog edit(size_t{0});
    edit.show();
    EXPECT_EQ(Find<QLineEdit>(&edit, "maskText")->text(), QStringLiteral("*.jpg"));
    QApplication::clipboard()->setText(QStringLiteral("*.png"));
    // Pasting replaces the field's content: the result is "*.png", not "*.jpg" with the new text
    // joined on. Storing then puts it in the first mask's place.
    Press(&edit, "maskPaste");
    Press(&edit, "maskStore");
    EXPECT_EQ(MasksTexts(), (std::vector<std::string>{"*.png", "HTTP://h/*.gif"}));

    // With nothing on the clipboard, pasting shows an error box.
    QApplication::clipboard()->clear();
    MaskDialog paste(std::nullopt);
    paste.show();
    Press(&paste, "maskPaste");
    EXPECT_EQ(LastBox().text, "Clipboard is empty!");
    EXPECT_EQ(LastBox().icon, BoxIcon::Error);
}

TEST_F(QueueAndMasksTest, QueueRemoveAndClearAskFirst) {
    for (const char* url : {"http://h/1.jpg", "http://h/2.jpg", "http://h/3.jpg"}) {
        ASSERT_TRUE(QueueAdd(url, "", ItemKind::Picture, 0));
    }
    SetQueueOnHold(true);
    Open(kQueueTab);
    EXPECT_FALSE(QueueOnHold());  // looking at the queue releases the hold
    EXPECT_EQ(Control<QListView>("queueList")->model()->rowCount(), 3);

    // Opening the page selects no row, so with items in the queue the command explains what is
    // missing instead of asking for confirmation.
    Press("queueRemove");
    EXPECT_EQ(LastBox().text, "Select an item to delete from queue.");
    EXPECT_EQ(LastBox().caption, "No item selected.");

    SelectQueueRow(1);
    // Answers are lined up before the press, because the command asks and acts within that one
    // call.
    dialogs_.answers = {BoxAnswer::No};
    Press("queueRemove");
    EXPECT_EQ(LastBox().text,
              "Are you sure you want to delete the selected item from the retrieval queue?");
    EXPECT_EQ(LastBox().buttons, BoxButtons::YesNo);
    EXPECT_EQ(QueueCount(), 3);
    dialogs_.answers = {BoxAnswer::Yes};
    // The Delete key in the list takes the same route as the button, question included. Row 1 is
    // still selected after the refusal, so the second URL goes.
    QTest::keyClick(Control<QListView>("queueList"), Qt::Key_Delete);
    EXPECT_EQ(QueueUrls(), (std::vector<std::string>{"http://h/1.jpg", "http://h/3.jpg"}));
    EXPECT_EQ(Control<QListView>("queueList")->model()->rowCount(), 2);

    CurrentProject.Modified = false;
    dialogs_.answers.clear();  // nobody answers: the default, No
    Press("queueClear");
    EXPECT_EQ(LastBox().text, "Are you sure you want to clear the retrieval queue?");
    EXPECT_EQ(LastBox().buttons, BoxButtons::YesNoDefaultNo);
    EXPECT_EQ(QueueCount(), 2);
    EXPECT_FALSE(CurrentProject.Modified);
    dialogs_.answers = {BoxAnswer::Yes};
    Press("queueClear");
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_TRUE(CurrentProject.Modified);

    // With the queue empty the commands that need it do nothing.
    const size_t shown = dialogs_.boxes.size();
    for (const char* id :
         {"queueRemove", "queueCopy", "queueEdit", "queueClear", "queueApplyExclusions"}) {
        // No box may appear for any of these, not even the request to select an item that
        // queueRemove gave earlier while the queue had items.
        Press(id);
    }
    EXPECT_EQ(dialogs_.boxes.size(), shown);
}

TEST_F(QueueAndMasksTest, QueueCopyInformationAndExclusions) {
    ASSERT_TRUE(QueueAdd("b.gif", "http://h/dir/", ItemKind::Picture, 2));
    ASSERT_TRUE(QueueAdd("http://h/page.html", "", ItemKind::HtmlPage, 0));
    ASSERT_TRUE(QueueAdd("http://h/c.gif", "", ItemKind::Picture, 0));
    Open(kQueueTab);
    Press("queueCopy");
    EXPECT_EQ(LastBox().text, "Select an item to copy to clipboard.");

    SelectQueueRow(0);
    Press("queueCopy");
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("http://h/dir/b.gif"));

    auto* list = Control<QListView>("queueList");
    // The mouse events below need real coordinates. The window has to be exposed and the rows laid
    // out before visualRect gives a usable rectangle; an empty one would send the clicks to the
    // wrong place.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    list->doItemsLayout();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    ASSERT_FALSE(row.isEmpty());
    // The view takes the press of a double click for its item only after a first click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(LastBox().caption, "Item information.");
    EXPECT_EQ(LastBox().text,
              "URL: b.gif\r\nBase URL: http://h/dir/\r\nType: Picture\r\nRetry count: 2\r\n"
              "Fully-qualified URL: http://h/dir/b.gif");

    // The mask is added after the items were queued, so they are still there for the command to
    // remove. b.gif and c.gif match, which makes 2, and page.html is left.
    MasksAdd("*.gif");
    Press("queueApplyExclusions");
    EXPECT_EQ(LastBox().text, "Items excluded: 2");
    EXPECT_EQ(LastBox().caption, "Exclusions have been applied to retrieval queue");
    // The view's model has to follow the removal without the page being opened again.
    EXPECT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("http://h/page.html"));
}

TEST_F(QueueAndMasksTest, QueuedUrlsShowEscapedWithoutTheirPassword) {
    // The hex escape ends at the bracket, which is no hex digit, so the URL holds one escape
    // character followed by "[2Jb.jpg". The list must show neither that character nor the
    // password.
    ASSERT_TRUE(QueueAdd("http://user:secret@h/a\x1b[2Jb.jpg", "", ItemKind::Picture, 0));
    Open(kQueueTab);
    auto* list = Control<QListView>("queueList");
    const QString shown = list->model()->index(0, 0).data().toString();
    EXPECT_FALSE(shown.contains(QStringLiteral("secret"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QChar(0x1b))) << shown.toStdString();
    SelectQueueRow(0);
    Press("queueCopy");  // the user asked for the address itself
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("secret")));
}

TEST_F(QueueAndMasksTest, ExclusionsPageRemovesClearsAndSwitchesInclusion) {
    MasksAdd("*.gif");
    MasksAdd("*.png");
    Open(kExclusionsTab);
    auto* list = Control<QListWidget>("masksList");
    EXPECT_EQ(list->count(), 2);

    // Without a selected row, editing and removing each answer with a box and leave the masks
    // alone.
    Press("masksEdit");
    EXPECT_EQ(LastBox().text, "No item selected.");
    EXPECT_EQ(LastBox().caption, "No item selected.");
    Press("masksRemove");
    EXPECT_EQ(LastBox().text, "Select a mask to delete from the list.");

    SelectMaskRow(0);
    dialogs_.answers = {BoxAnswer::No};
    Press("masksRemove");
    EXPECT_EQ(MasksCount(), 2u);
    dialogs_.answers = {BoxAnswer::Yes};
    // The row selected before the refusal is still current, so the key removes "*.gif" after the
    // Yes.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(MasksTexts(), (std::vector<std::string>{"*.png"}));
    EXPECT_EQ(list->count(), 1);

    // With no answer lined up the scripted box falls back to its default, which is No for this
    // question, and the mask stays.
    dialogs_.answers.clear();
    Press("masksClear");
    EXPECT_EQ(LastBox().text, "Are you sure you want to clear the exclusions list?");
    EXPECT_EQ(LastBox().buttons, BoxButtons::YesNoDefaultNo);
    EXPECT_EQ(MasksCount(), 1u);
    dialogs_.answers = {BoxAnswer::Yes};
    Press("masksClear");
    EXPECT_EQ(MasksCount(), 0u);

    CurrentProject.Modified = false;
    // The press changes just the check box. The project gets the value when SelectPage leaves the
    // page, and that step also sets Modified, so a test reading the flag earlier would find the
    // old value.
    Press("masksOnlyMatching");
    EXPECT_FALSE(CurrentProject.OnlyMatchingMasks);  // read back when the page closes
    frame_->SelectPage(0);
    EXPECT_TRUE(CurrentProject.OnlyMatchingMasks);
    EXPECT_TRUE(CurrentProject.Modified);
}

TEST_F(QueueAndMasksTest, LargeQueueOpensAsOneModel) {
    // The generated URLs are all different, so the duplicate check would have nothing to refuse
    // while the queue is filled.
    CurrentProject.NoDuplicateUrls = false;
    constexpr int kItems = 100000;
    for (int i = 0; i < kItems; ++i) {
        ASSERT_TRUE(QueueAdd("http://h/" + std::to_string(i) + ".jpg", "", ItemKind::Picture, 0));
    }
    Open(kQueueTab);
    auto* list = Control<QListView>("queueList");
    ASSERT_EQ(list->model()->rowCount(), kItems);
    // With uniform sizes the view can measure one row and reuse the result, where it would
    // otherwise have to measure each of the 100000.
    EXPECT_TRUE(list->uniformItemSizes());
    list->scrollToBottom();
    SelectQueueRow(kItems - 1);
    dialogs_.answers = {BoxAnswer::Yes};
    Press("queueRemove");
    EXPECT_EQ(QueueCount(), kItems - 1);
    // Rows count from 0, so the row removed was 99999 with 99999.jpg. The last one left is row
    // 100000 - 2 = 99998, which holds 99998.jpg.
    EXPECT_EQ(QueueItemAt(kItems - 2)->url, "http://h/99998.jpg");
}

}  // namespace
}  // namespace kvx::ui

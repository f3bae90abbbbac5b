// The Project Settings dialog driven through its real widgets, found by their control IDs.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include "qtest_checks.h"

#include "engine/status.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "ui/project_settings_dialog.h"

namespace kvx::ui {
namespace {

// Positions of the first pages in the frame, for SelectPage; they must follow the order in
// ProjectSettingsPages.
enum Tab { kGeneral = 0, kRequest = 1, kReply = 2, kAccess = 3 };

// Drives one SettingsFrame at a time against the global CurrentProject, which is renewed before
// and after each test. frame_ is declared last, so it is destroyed first, while the scripted
// dialogs and the recording front end still exist.
class ProjectSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        NewProject();
        CurrentPreferences = UserPreferences{};
    }
    void TearDown() override { NewProject(); }

    // A fresh frame on the given tab; tests look controls up by ID.
    SettingsFrame& Open(int tab = kGeneral) {
        // The new frame is built before the assignment destroys the earlier one, so a test that
        // opens again calls Close first to have its values written back.
        frame_ =
            std::make_unique<SettingsFrame>(220, FrameTitle::WithProject, ProjectSettingsPages());
        frame_->SelectPage(tab);
        frame_->show();  // clicks land only on laid-out, visible buttons
        return *frame_;
    }
    // Ending the frame writes the page still shown back to CurrentProject; pages left earlier have
    // done so already.
    void Close() { frame_->done(QDialog::Accepted); }

    template <class T>
    T* Control(const char* id) {
        // Finds widgets of the page now shown. Leaving a page removes its widgets, so look a
        // control up again after SelectPage rather than keep the pointer.
        T* control = frame_->findChild<T*>(QString::fromLatin1(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    // The space bar presses a button or toggles a box the way a click does, wherever its text
    // ends in the layout.
    void Click(const char* id) { QTest::keyClick(Control<QAbstractButton>(id), Qt::Key_Space); }
    void Type(const char* id, const QString& text) {
        QLineEdit* field = Control<QLineEdit>(id);
        // Real key events make the field's length limit and edit signals work as for a user. The
        // old text is deleted first, so typing an empty string leaves an empty field.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    test::ScriptedDialogs dialogs_;
    test::RecordingFrontEnd frontEnd_;
    std::unique_ptr<SettingsFrame> frame_;
};

TEST_F(ProjectSettingsTest, LookingAtEveryPageKeepsModifiedAndEveryValue) {
    // Run with both values, since looking at the pages must neither set the flag nor clear it.
    for (bool modified : {false, true}) {
        NewProject();
        CurrentProject.Modified = modified;
        // A blind write-back from the field would cut this to 99 characters, so the comparison
        // shows that an untouched field leaves the project alone.
        CurrentProject.UserAgent = std::string(300, 'u');  // longer than the field's limit
        CurrentProject.AuthLogin = std::string(150, 'l');
        Project before = CurrentProject;
        Open();
        // Moving through the tabs builds each page and writes it back when it is left; Close does
        // the same for the last one.
        for (int tab = 0; tab < frame_->findChild<QTabBar*>(QStringLiteral("c1200"))->count();
             ++tab) {
            frame_->SelectPage(tab);
            EXPECT_EQ(frame_->CurrentIndex(), tab);
        }
        Close();
        EXPECT_EQ(CurrentProject.Modified, modified);
        const Project& after = CurrentProject;
        EXPECT_EQ(after.UserAgent, before.UserAgent);
        EXPECT_EQ(after.AuthLogin, before.AuthLogin);
        EXPECT_EQ(after.NumThreads, before.NumThreads);
        EXPECT_EQ(after.MaxRetries, before.MaxRetries);
        EXPECT_EQ(after.AutosaveMinutes, before.AutosaveMinutes);
        EXPECT_EQ(after.HttpVersion, before.HttpVersion);
        EXPECT_EQ(after.SendReferer, before.SendReferer);
        EXPECT_EQ(after.SiteUrlIsPicture, before.SiteUrlIsPicture);
        EXPECT_EQ(after.MinPictureBytes, before.MinPictureBytes);
        EXPECT_EQ(after.ParseContentType, before.ParseContentType);
        EXPECT_EQ(after.UseServerAuth, before.UseServerAuth);
    }
}

TEST_F(ProjectSettingsTest, OnePageLivesAtATimeAndWritesBackWhenLeft) {
    Open(kGeneral);
    // The list starts at 1, so index 1 means 2 threads.
    Control<QComboBox>("c1017")->setCurrentIndex(1);  // 2 threads
    EXPECT_TRUE(CurrentProject.Modified);
    EXPECT_EQ(CurrentProject.NumThreads, 5);  // not yet: the page still lives
    frame_->SelectPage(kRequest);
    // Looked up straight after SelectPage, without running the event loop, so the old page must be
    // gone at once and not at some later turn.
    EXPECT_EQ(frame_->findChild<QWidget*>(QStringLiteral("generalPage")), nullptr);
    EXPECT_NE(frame_->findChild<QWidget*>(QStringLiteral("requestPage")), nullptr);
    EXPECT_EQ(CurrentProject.NumThreads, 2);
}

TEST_F(ProjectSettingsTest, ProtocolVersionMarksModifiedAndRefreshesTheTitle) {
    Open(kRequest);
    // Index and stored value agree here: the first entry stores 0.
    Control<QComboBox>("c1028")->setCurrentIndex(0);
    Close();
    EXPECT_TRUE(CurrentProject.Modified);
    EXPECT_EQ(CurrentProject.HttpVersion, 0);
    // Asks for at least one title update, not an exact number, so extra refreshes are allowed.
    EXPECT_GT(frontEnd_.Get().titleUpdates, 0);
}

TEST_F(ProjectSettingsTest, NumbersOutsideTheListsFallBack) {
    struct Case {
        int32_t threads;
        uint16_t retries;
        int32_t autosave;
        QString threadsShown, retriesShown;
        int32_t threadsAfter;
        uint16_t retriesAfter;
        int32_t autosaveAfter;
    };
    // A thread count outside the list shows nothing and is stored as 5. A retry count outside it,
    // such as 7, shows and stores 1, while 45 and 100 are entries and stay. For autosave 0 and 30
    // are kept, but 31 becomes 10.
    const Case cases[] = {
        {9, 7, 31, QString(), QStringLiteral("1"), 5, 1, 10},
        {3, 45, 0, QStringLiteral("3"), QStringLiteral("45"), 3, 45, 0},
        {0, 100, 30, QString(), QStringLiteral("100"), 5, 100, 30},
    };
    for (const Case& c : cases) {
        CurrentProject.NumThreads = c.threads;
        CurrentProject.MaxRetries = c.retries;
        CurrentProject.AutosaveMinutes = c.autosave;
        // Opened after the values are set, because the page is filled from the project when it is
        // built.
        Open(kGeneral);
        EXPECT_EQ(Control<QComboBox>("c1017")->currentText(), c.threadsShown) << c.threads;
        EXPECT_EQ(Control<QComboBox>("c1029")->currentText(), c.retriesShown) << c.retries;
        Close();
        EXPECT_EQ(CurrentProject.NumThreads, c.threadsAfter) << c.threads;
        EXPECT_EQ(CurrentProject.MaxRetries, c.retriesAfter) << c.retries;
        EXPECT_EQ(CurrentProject.AutosaveMinutes, c.autosaveAfter) << c.autosave;
    }
    // Holds even for the rows whose numbers were replaced on Close.
    EXPECT_FALSE(CurrentProject.Modified);  // filling never counts as an edit
}

TEST_F(ProjectSettingsTest, DefaultsButtonsGoThroughTheStoreWithoutMarkingModified) {
    Open(kGeneral);
    Control<QComboBox>("c1026")->setCurrentIndex(11);  // 12 minutes
    // Choosing the timeout has marked the project; cleared so that the check below concerns the
    // button alone.
    CurrentProject.Modified = false;
    Click("c1071");  // Save defaults: the page's values first
    // The 0 is what a missing entry would give, so 12 shows that the button took the value from
    // the page and wrote it.
    EXPECT_EQ(SettingsStore::ReadNumber("cfg_Timeout", 0), 12);
    EXPECT_FALSE(CurrentProject.Modified);

    // Project and store are now changed behind the open page. Apply must bring the stored 12 over
    // this 3, take the 20 retries and refill the lists.
    CurrentProject.TimeoutMinutes = 3;
    SettingsStore::WriteNumber("cfg_NumRetries", 20);
    Click("c1072");  // Apply defaults
    EXPECT_EQ(CurrentProject.TimeoutMinutes, 12);
    EXPECT_EQ(Control<QComboBox>("c1026")->currentText(), QStringLiteral("12"));
    EXPECT_EQ(Control<QComboBox>("c1029")->currentText(), QStringLiteral("20"));
    // Applying defaults changes project values, yet does not count as an edit.
    EXPECT_FALSE(CurrentProject.Modified);
}

TEST_F(ProjectSettingsTest, ClearingStatisticsEmptiesBothLines) {
    CurrentProject.TotalPages = 4;
    CurrentProject.TotalBytes = 7200;
    // The sum is 655205 seconds. The first figure of the time counts units of 216000 seconds, not
    // days: three units leave 7205 seconds, shown as 02:00:05. 7200 bytes over that time are less
    // than one bit per second, so the speed shows 0.
    CurrentProject.TotalSeconds = 3 * 216000 + 2 * 3600 + 5;  // 3 units of 60 hours
    CurrentProject.SessionPages = 2;
    Open(kGeneral);
    EXPECT_EQ(Control<QLineEdit>("c1163")->text(),
              QStringLiteral("Pgs:4 Pix:0 Errs:0 Bytes:7200 Time:3.02:00:05 Speed:0 bps"));
    Click("c1070");
    const QString zero = QStringLiteral("Pgs:0 Pix:0 Errs:0 Bytes:0 Time:0.00:00:00 Speed:0 bps");
    EXPECT_EQ(Control<QLineEdit>("c1163")->text(), zero);
    // The front end must receive the same line as the dialog shows, so both places read zero after
    // the click.
    EXPECT_EQ(QString::fromStdString(frontEnd_.Get().statistics), zero);
    EXPECT_EQ(CurrentProject.SessionPages, 0u);
    EXPECT_TRUE(CurrentProject.Modified);
}

TEST_F(ProjectSettingsTest, PresetKeepsTheRefererText) {
    Open(kRequest);
    Type("c1034", QStringLiteral("http://ref.example/"));
    // Two presets in a row: the referer must survive the one that clears the fields and the one
    // that fills them, while the User-Agent is replaced and its field is enabled again.
    Click("c1044");  // No fields
    Click("c1046");  // MSIE 6.0
    EXPECT_EQ(Control<QLineEdit>("c1034")->text(), QStringLiteral("http://ref.example/"));
    EXPECT_EQ(CurrentProject.Referer, "http://ref.example/");
    EXPECT_EQ(CurrentProject.UserAgent, "Mozilla/4.0 (compatible; MSIE 6.0;Windows NT 5.1)");
    EXPECT_TRUE(Control<QLineEdit>("c1037")->isEnabled());
    Close();
    EXPECT_TRUE(CurrentProject.SendReferer);
    EXPECT_TRUE(CurrentProject.Modified);
}

TEST_F(ProjectSettingsTest, RequestBoxesStoreAtOnceAndSwitchTheirFields) {
    Open(kRequest);
    // Typed before the box is switched off, because a disabled field takes no keys. The click
    // stores the text as well as the switch.
    Type("c1037", QStringLiteral("Agent/1"));
    Click("c1036");  // User-Agent off: the typed text is kept, the field disabled
    EXPECT_FALSE(CurrentProject.SendUserAgent);
    EXPECT_EQ(CurrentProject.UserAgent, "Agent/1");
    EXPECT_FALSE(Control<QLineEdit>("c1037")->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>("c1050")->isEnabled());
    Click("c1049");  // Cookie on
    EXPECT_TRUE(Control<QLineEdit>("c1050")->isEnabled());

    // Both are switched off to give the check something to report; the Host warning comes first.
    Click("c1029");  // Host off
    Click("c1031");  // Connection off
    // The clicks above have marked the project; cleared to show that running the check is no edit.
    CurrentProject.Modified = false;
    Click("c1048");  // Check!
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].caption, "Check Results");
    EXPECT_EQ(dialogs_.boxes[0].icon, BoxIcon::Warning);
    // rfind from position 0 tests for a prefix, so the rest of the report is left open.
    EXPECT_EQ(dialogs_.boxes[0].text.rfind("Check results for entered HTTP configuration:\r\n\r\n"
                                           "WARNING: \"Host:\" field",
                                           0),
              0u);
    EXPECT_FALSE(CurrentProject.Modified);
}

// A header field takes no more bytes than a project file keeps there, typed or pasted.
TEST_F(ProjectSettingsTest, HeaderFieldsTakeWhatAProjectFileHolds) {
    Open(kRequest);
    // Typing stops at the limit: the first 99 of the 128 characters stay and the rest are refused
    // one by one.
    Type("c1037", QString(128, QLatin1Char('u')));  // today's browser User-Agent is that long
    EXPECT_EQ(Control<QLineEdit>("c1037")->text(), QString(99, QLatin1Char('u')));
    // The cookie field is disabled until its box is on, and would ignore the keys.
    Click("c1049");  // Cookie on
    Type("c1050", QString(256, QLatin1Char('c')));
    EXPECT_EQ(Control<QLineEdit>("c1050")->text().size(), 255);
    // Pasting: a text of two-byte characters beyond the limit is refused whole.
    QLineEdit* accept = Control<QLineEdit>("c1039");
    accept->selectAll();
    // The character takes two bytes in UTF-8, so 50 of them need 100 bytes and miss the limit of
    // 99 by one. The text is refused whole and the default stays, although it was selected for
    // replacing; 49 of them need 98 bytes and fit.
    accept->insert(QString(50, QChar(0xE9)));
    EXPECT_EQ(accept->text().toStdString(), Project{}.Accept);
    accept->selectAll();
    accept->insert(QString(49, QChar(0xE9)));
    EXPECT_EQ(accept->text(), QString(49, QChar(0xE9)));
    Close();
    EXPECT_EQ(CurrentProject.UserAgent, std::string(99, 'u'));
    EXPECT_EQ(CurrentProject.Cookie, std::string(255, 'c'));
    EXPECT_EQ(CurrentProject.Accept.size(), 98u);
}

TEST_F(ProjectSettingsTest, ParseBoxesSwitchTheirDependentsAtOnce) {
    Open(kReply);
    // ASSERT, since a disabled field would take none of the typing that follows.
    ASSERT_TRUE(Control<QLineEdit>("c1119")->isEnabled());
    Type("c1119", QStringLiteral("-12abc"));
    Click("c1084");
    EXPECT_FALSE(CurrentProject.ParseContentLength);  // stored before the page closes
    EXPECT_TRUE(CurrentProject.Modified);
    // These controls depend on the box just switched off and must follow it while the page is
    // open.
    for (const char* id : {"c1119", "c1086", "c1120"}) {
        EXPECT_FALSE(Control<QWidget>(id)->isEnabled()) << id;
    }
    Click("c1124");
    EXPECT_FALSE(CurrentProject.ParseContentType);
    for (const char* id : {"c1125", "c1128", "c1129", "c1130"}) {
        EXPECT_FALSE(Control<QWidget>(id)->isEnabled()) << id;
    }
    Control<QComboBox>("c1111")->setCurrentIndex(1);
    Close();
    // Reading stops at the first character that is no digit, so "-12abc" gives -12. The number is
    // written back even though its field is disabled by then.
    EXPECT_EQ(CurrentProject.MinPictureBytes, -12);
    EXPECT_TRUE(CurrentProject.SiteUrlIsPicture);
}

TEST_F(ProjectSettingsTest, MinimumSizeReadsLikeADecimalNumber) {
    // The text is read up to where the number ends: a sign is accepted, trailing words are
    // ignored, and no digits at all give 0. Numbers beyond 32 bits stop at the nearest limit
    // instead of wrapping.
    const std::pair<QString, int32_t> cases[] = {
        {QStringLiteral("4096"), 4096},
        {QStringLiteral("abc"), 0},
        {QStringLiteral("+7 bytes"), 7},
        {QStringLiteral(""), 0},
        {QStringLiteral("99999999999"), INT32_MAX},
        {QStringLiteral("-99999999999"), INT32_MIN},
    };
    for (const auto& [typed, expected] : cases) {
        Open(kReply);
        // Also types the empty string, which works because Type deletes the old text first.
        Type("c1119", typed);
        Close();
        EXPECT_EQ(CurrentProject.MinPictureBytes, expected) << typed.toStdString();
    }
}

TEST_F(ProjectSettingsTest, AccessCredentialsFollowTheirBox) {
    Open(kAccess);
    EXPECT_FALSE(Control<QLineEdit>("c1138")->isEnabled());
    // Must come before the typing below, as the login field takes no keys until this box is on.
    Click("c1135");
    EXPECT_TRUE(CurrentProject.UseServerAuth);
    EXPECT_TRUE(Control<QLineEdit>("c1138")->isEnabled());
    EXPECT_EQ(Control<QLineEdit>("c1139")->echoMode(), QLineEdit::Password);
    Type("c1138", QStringLiteral("user"));
    Type("c1139", QStringLiteral("secret"));
    Click("c1141");
    // The box stores at the click, while login and password are compared after Close.
    EXPECT_FALSE(CurrentProject.CancelOnAuthFailure);
    Close();
    EXPECT_EQ(CurrentProject.AuthLogin, "user");
    EXPECT_EQ(CurrentProject.AuthPassword, "secret");
}

TEST_F(ProjectSettingsTest, TitleNamesTheProjectFileAndThePage) {
    Open(kGeneral);
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Project Settings [New project] - General"));
    // The file name is changed between two frames, so the second title is built with it. This
    // title shows the whole path, unlike the main window's, which shows the bare name.
    Close();
    CurrentProject.FileName = "/p/site.kvx";
    Open(kReply);
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Project Settings [/p/site.kvx] - Reply"));
    EXPECT_EQ(Control<QPushButton>("c1")->text(), QStringLiteral("Close"));
}

TEST_F(ProjectSettingsTest, TooltipsOnlyWhenWanted) {
    for (bool wanted : {true, false}) {
        // Set before Open, so the frame is built under the wanted setting.
        CurrentPreferences.UseTooltips = wanted;
        Open(kAccess);
        EXPECT_EQ(Control<QWidget>("c1135")->toolTip().isEmpty(), !wanted);
        // Checks the frame's own button as well as a control on the page, since both have to
        // follow the preference.
        EXPECT_EQ(Control<QWidget>("c1")->toolTip().isEmpty(), !wanted);
        if (wanted) {
            EXPECT_EQ(Control<QWidget>("c1")->toolTip(), QStringLiteral("Close and apply changes"));
        }
        Close();
    }
}

TEST_F(ProjectSettingsTest, EveryControlHasAnAccessibleName) {
    Open();
    // Goes over six tabs, more than the Tab enum names, so pages without a test of their own are
    // covered too.
    for (int tab = 0; tab < 6; ++tab) {
        frame_->SelectPage(tab);
        int controls = 0;
        for (QWidget* w : frame_->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                 qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w);
            // The tests know controls by object name, so a widget without one is not counted.
            if (!control || w->objectName().isEmpty()) continue;
            ++controls;
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
        // Guards against a page without controls, which would otherwise pass with nothing checked.
        EXPECT_GT(controls, 1) << tab;
    }
}

TEST_F(ProjectSettingsTest, PlainTitleForTheOtherDialog) {
    // One page is enough here: string 221 gives the dialog's name and 217 the page's. The page is
    // created with the given parent, which by Qt's rules then owns and deletes it.
    SettingsFrame frame(221, FrameTitle::Plain,
                        {{217, [](QWidget* parent) { return new SettingsPage(parent); }, {}}});
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("User Preferences - Common"));
}

}  // namespace
}  // namespace kvx::ui

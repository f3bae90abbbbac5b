// The window and the settings dialogs as a user of assistive tools meets them: names,
// descriptions and states read through Qt's accessibility interface, check boxes toggled and
// fields filled through it.
#include <QLabel>
#include <QLineEdit>

#include "model/queue.h"
#include "engine/status.h"
#include "platform/settings_store.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"
#include "ui/preferences_dialog.h"
#include "ui/project_settings_dialog.h"
#include "accessible.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

using AccessibleWindowTest = WindowTest;

// Covers what a screen reader announces: first that no listed control is nameless, then exact
// names and descriptions for an input field, a check box and the labels that show changing values.
TEST_F(AccessibleWindowTest, EveryControlHasANameAndValueLabelsAreNamedByWhatTheyShow) {
    Open();
    const int ids[] = {1085, 1000, 1092, 1001, 1164, 1088, 1003, 1055, 1089, 1079, 1063, 1086,
                       1002, 1087, 1007, 1008, 1091, 1013, 1090, 1012, 1099, 1110, 1018, 1200,
                       1019, 1004, 1005, 1006, 1010, 1011, 1080, 1081, 1082, 1083, 1084, 1056,
                       1057, 1060, 1061, 1062, 1067, 1009, 1,    1051, 1052, 1053, 1058, 1059,
                       1025, 1031, 1032, 1107, 1108, 1109};
    for (int id : ids) EXPECT_FALSE(AccessibleName(Control(id)).isEmpty()) << "control " << id;
    // The field has no caption of its own; its name is the text of the label beside it.
    EXPECT_EQ(AccessibleName(Control(1002)).toStdString(), "Counter:");
    EXPECT_EQ(AccessibleName(Control(1008)).toStdString(), "Hex counter");
    EXPECT_EQ(AccessibleDescription(Control(1008)).toStdString(), UiText(12));

    // A screen reader hears the state and the figures, and the tip as their description.
    QueueAdd("http://127.0.0.1:9/a.jpg", "", ItemKind::Picture, 0);
    // The item was added behind the window's back, so the statistics are brought up to date before
    // anything is read.
    UpdateStatistics();
    // What the front end passes on reaches the window after a delay; two delays leave time for it
    // before the labels are read.
    QTest::qWait(2 * QtFrontEnd::kDrainDelayMs);
    // Each row gives a control, the name it must have and the number of the UI text that describes
    // it. The last name is taken from the label itself, so the row holds for whatever figures are
    // shown.
    const struct {
        int id;
        std::string name;
        int tip;
    } values[] = {
        {1019, "Idle", 16},
        {1089, "Queue size: 1", 309},
        {1067, Control<QLabel>(1067)->text().toStdString(), 24},
    };
    for (const auto& v : values) {
        EXPECT_EQ(AccessibleName(Control(v.id)).toStdString(), v.name) << "control " << v.id;
        EXPECT_EQ(AccessibleDescription(Control(v.id)).toStdString(), UiText(v.tip))
            << "control " << v.id;
    }
    // Pins down part of the real text, since the table compares this label only with itself.
    EXPECT_NE(Control<QLabel>(1067)->text().toStdString().find("Pgs:0"), std::string::npos);
}

// Runs the toggle action and looks for the effects a click has: the counter's notation, the
// title's mark of a changed project, and the hold flags of the queue and the slots.
TEST_F(AccessibleWindowTest, ToggleOfEveryCheckBoxActsAsAClickDoes) {
    Open();
    Type(1002, QStringLiteral("255"));
    // Typing the counter may itself mark the project as changed. With the flag cleared and the
    // title redrawn, the " *]" seen below can come only from the toggle.
    CurrentProject.Modified = false;
    window->UpdateTitle();

    // Switching to hexadecimal rewrites the field from 255 to ff, and switching back restores 255,
    // so the value survives both ways.
    AccessiblyToggle(Control(1008));
    EXPECT_TRUE(AccessiblyChecked(Control(1008)));
    EXPECT_EQ(AccessibleValue(Control(1002)).toStdString(), "ff");
    EXPECT_NE(Title().find(" *]"), std::string::npos);
    AccessiblyToggle(Control(1008));
    EXPECT_EQ(AccessibleValue(Control(1002)).toStdString(), "255");

    // The two toggles above marked the project again, so the flag is cleared once more before the
    // next box is tried.
    CurrentProject.Modified = false;
    window->UpdateTitle();
    AccessiblyToggle(Control(1164));
    EXPECT_NE(Title().find(" *]"), std::string::npos) << "Restore server's directory structure";

    AccessiblyToggle(Control(1079));
    EXPECT_TRUE(QueueOnHold());
    AccessiblyToggle(Control(1079));
    EXPECT_FALSE(QueueOnHold());

    // Box 1080 + i belongs to Slots[i], so the control numbers have to stay consecutive.
    for (int i = 0; i < kSlotCount; ++i) {
        AccessiblyToggle(Control(1080 + i));
        EXPECT_TRUE(Slots[static_cast<size_t>(i)].hold) << "hold box of thread " << i + 1;
    }
    // 1082 - 1080 = 2, so slot 2 is released; slot 3, still on hold, shows that its neighbour is
    // left alone.
    AccessiblyToggle(Control(1082));
    EXPECT_FALSE(Slots[2].hold);
    EXPECT_TRUE(Slots[3].hold);
}

TEST_F(AccessibleWindowTest, LoadUrlsIsNamedInTheCurrentLanguage) {
    Open();
    // Read before the language changes, to show that the name really is replaced.
    const QString english = AccessibleName(Control(1063));
    EXPECT_EQ(english.toStdString(), "Load URLs from text files into the retrieval queue");

    Languages() = ScanLanguages(KVX_BUILD_LOCALE_DIR "/");
    // Points into the list just scanned, so Languages() must not be filled again while it is in
    // use.
    const LanguageEntry* german = nullptr;
    for (const LanguageEntry& e : Languages()) {
        if (e.languageName == "Deutsch") german = &e;
    }
    ASSERT_NE(german, nullptr);
    SetCurrentLanguage(*german);
    ASSERT_TRUE(ApplyLanguage(*german));
    // Applying a language changes the texts; the window that is already open takes them up with
    // this refresh.
    window->Refresh(true);
    EXPECT_EQ(AccessibleName(Control(1063)).toStdString(),
              "URLs aus Textdateien in die Warteschlange laden");
    // The first entry brings the English texts back, which other tests compare with.
    ApplyLanguage(Languages().front());
    ResetLanguageState();
}

// The settings dialogs, driven the same way.
class AccessibleSettingsTest : public ::testing::Test {
protected:
    // The dialogs read and write the global project and preferences, so both start from their
    // defaults.
    void SetUp() override {
        NewProject();
        CurrentPreferences = UserPreferences{};
    }
    // The frame goes first, so that nothing it still does while closing can reach the fresh
    // project and preferences.
    void TearDown() override {
        frame_.reset();
        NewProject();
        CurrentPreferences = UserPreferences{};
    }
    // The assignment destroys the frame opened before, so a widget pointer taken from that one
    // must not be used afterwards.
    SettingsFrame& OpenProjectSettings(int tab) {
        frame_ = std::make_unique<SettingsFrame>(220, FrameTitle::WithProject,
                                                 ProjectSettingsPages());
        frame_->SelectPage(tab);
        frame_->show();
        return *frame_;
    }
    SettingsFrame& OpenPreferences(int tab) {
        frame_ = std::make_unique<SettingsFrame>(221, FrameTitle::Plain, UserPreferencesPages());
        frame_->SelectPage(tab);
        frame_->show();
        return *frame_;
    }
    // A missing widget is reported here, yet null is still returned; the helpers in accessible.h
    // check for it.
    QWidget* Control(const char* id) {
        QWidget* w = frame_->findChild<QWidget*>(QString::fromLatin1(id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }

    // Declared ahead of frame_ and so destroyed after it: both are there for as long as a settings
    // dialog exists.
    kvx::test::ScriptedDialogs dialogs_;
    kvx::test::RecordingFrontEnd frontEnd_;
    std::unique_ptr<SettingsFrame> frame_;
};

// The first three count the pages of the project settings, the last those of the preferences,
// which is why 2 appears twice.
constexpr int kRequestTab = 1, kReplyTab = 2, kAccessTab = 3, kProxyTab = 2;

// For each box, the fields that depend on it must change between disabled and enabled at once on a
// toggle, and the new setting must last after the dialog is accepted.
TEST_F(AccessibleSettingsTest, ToggleEnablesTheFieldsThatFollowABox) {
    struct Case {
        const char* name;
        bool preferences;
        int tab;
        const char* box;
        std::vector<const char*> followers;
        bool enabledAfter;  // the followers' state once the box is toggled
    };
    // The starting values are the reverse of enabledAfter. Content-Length alone starts switched
    // on, so its toggle disables the fields instead of enabling them.
    CurrentProject.SendAcceptLanguage = false;
    CurrentProject.SendCookie = false;
    CurrentProject.ParseContentLength = true;
    CurrentProject.UseServerAuth = false;
    CurrentPreferences.ProxyUrl = "127.0.0.1";
    CurrentPreferences.ProxyPort = 3128;
    const Case cases[] = {
        {"Accept-Language", false, kRequestTab, "c1040", {"c1041"}, true},
        {"Cookie", false, kRequestTab, "c1049", {"c1050"}, true},
        {"Content-Length", false, kReplyTab, "c1084", {"c1086", "c1119"}, false},
        {"server authentication", false, kAccessTab, "c1135", {"c1138", "c1139"}, true},
        {"Use proxy server", true, kProxyTab, "c1081", {"c1082", "c1083", "c1131"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.preferences) {
            OpenPreferences(c.tab);
        } else {
            OpenProjectSettings(c.tab);
        }
        // The opposite state is required first; without this a field that never changes could pass
        // the check after the toggle.
        for (const char* f : c.followers) EXPECT_NE(AccessiblyEnabled(Control(f)), c.enabledAfter) << f;
        AccessiblyToggle(Control(c.box));
        for (const char* f : c.followers) EXPECT_EQ(AccessiblyEnabled(Control(f)), c.enabledAfter) << f;
        frame_->done(QDialog::Accepted);
    }
    // By now each box has been toggled once in its own dialog, so each setting is the reverse of
    // its start.
    EXPECT_TRUE(CurrentProject.SendAcceptLanguage);
    EXPECT_TRUE(CurrentProject.SendCookie);
    EXPECT_FALSE(CurrentProject.ParseContentLength);
    EXPECT_TRUE(CurrentProject.UseServerAuth);
    EXPECT_TRUE(CurrentProject.Modified);
    EXPECT_TRUE(CurrentPreferences.UseProxy);
}

// Text set this way leaves the field's modified flag clear, so a page that wrote back only
// modified fields would lose it. Three moments are tried: a box toggle, a change of tab and
// accepting the dialog.
TEST_F(AccessibleSettingsTest, TextSetAccessiblySurvivesABoxToggleAndATabChange) {
    // The cookie field is enabled only while its box is on.
    CurrentProject.SendCookie = true;
    OpenProjectSettings(kRequestTab);
    AccessiblySetText(Control("c1050"), QStringLiteral("session=42"));
    AccessiblySetText(Control("c1037"), QStringLiteral("Reader/1.0"));
    // A box toggle writes the page back and fills it again.
    AccessiblyToggle(Control("c1040"));
    EXPECT_EQ(CurrentProject.Cookie, "session=42");
    EXPECT_EQ(AccessibleValue(Control("c1050")).toStdString(), "session=42");
    // Set after the toggle, so only the change of tab can have stored it.
    AccessiblySetText(Control("c1043"), QStringLiteral("identity"));
    frame_->SelectPage(kAccessTab);
    EXPECT_EQ(CurrentProject.UserAgent, "Reader/1.0");
    EXPECT_EQ(CurrentProject.AcceptEncoding, "identity");
    // Entered on the page that is open at the end, so accepting the dialog has to store it.
    AccessiblySetText(Control("c1138"), QStringLiteral("reader"));
    frame_->done(QDialog::Accepted);
    EXPECT_EQ(CurrentProject.AuthLogin, "reader");

    OpenPreferences(1);
    AccessiblySetText(Control("c1317"), QStringLiteral("/tmp/cookies.txt"));
    // The preferences are checked while their dialog is still open: changing the tab is enough to
    // store the path.
    frame_->SelectPage(0);
    EXPECT_EQ(CurrentPreferences.CookieJarFile, "/tmp/cookies.txt");
}

}  // namespace
}  // namespace kvx::ui::test

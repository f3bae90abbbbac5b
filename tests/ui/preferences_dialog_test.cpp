/*
 * Builds the User Preferences frame, acts on widgets found by object name and compares
 * CurrentPreferences, the UiTextsChanged flag and the scripted message boxes. Data flows both
 * ways: a page is filled from the preferences, several check boxes store at the click, and text
 * fields are read after done(0) has ended the frame. A test that needs certain starting values
 * must therefore set them before it builds the frame. Preferences and language are global, so the
 * fixture resets both around each test.
 */
#include "ui/preferences_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

#include "platform/registry.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"
#include "ui/mnemonics.h"

namespace kvx::ui {
namespace {

// Positions of the pages, used by SelectPage and by the tab bar; they must follow the order in
// UserPreferencesPages.
constexpr int kCommon = 0, kConnection = 1, kProxy = 2, kIntegration = 3;

template <typename T>
T* Control(SettingsFrame& frame, const char* id) {
    T* control = frame.findChild<T*>(QString::fromLatin1(id));
    // EXPECT, because ASSERT returns without a value and would not compile in a function that
    // returns a pointer. The pointer is also null when the name exists on a widget of another
    // type.
    EXPECT_NE(control, nullptr) << id;
    return control;
}

void Type(QLineEdit* field, const char* text) {
    field->setText(QString::fromUtf8(text));
    // setText clears the modified flag, so it is set again to leave the field as typing would.
    field->setModified(true);
}

class PreferencesDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentPreferences = UserPreferences{};
        ResetLanguageState();
        Languages() = ScanLanguages(KVX_BUILD_LOCALE_DIR);
        SetCurrentLanguage(Languages().front());
        ApplyLanguage(Languages().front());
        // Cleared last, so a test starts from false whatever the language calls above did to the
        // flag.
        UiTextsChanged.store(false);
    }
    void TearDown() override {
        // Puts the texts back to the first language before the state is reset, so a test that
        // switched to German does not affect the next one.
        ApplyLanguage(Languages().front());
        ResetLanguageState();
        CurrentPreferences = UserPreferences{};
    }
    test::ScopedConfigHome config_;
    test::ScriptedDialogs dialogs_;
};

TEST_F(PreferencesDialogTest, ProxyPageWarnsOnceAndKeepsTheHostOnly) {
    struct Case {
        const char* port;
        const char* host;
        std::vector<int> warnings;  // string slots of the boxes shown
        bool useProxy;
        uint16_t storedPort;
        const char* storedHost;
    };
    // In the third row the host loses its scheme, login, port and path, and the 8080 inside it
    // does not replace the typed 3128. In the last row 70000 is above 65535: its low 16 bits would
    // be 4464, but 0 is stored and the proxy goes off while the host is kept.
    const Case cases[] = {
        // both fields bad: the port's warning alone
        {"", "", {229}, false, 0, ""},
        {"8080", "", {231}, false, 8080, ""},
        {"3128", "http://user:pw@proxy.example.org:8080/some/path", {}, true, 3128,
         "proxy.example.org"},
        {"3128", "proxy.example.org", {}, true, 3128, "proxy.example.org"},
        // beyond 16 bits is no port, not its low 16 bits
        {"70000", "proxy.example.org", {229}, false, 0, "proxy.example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " / " + c.host);
        // Set again for each row, since a row with a bad field switches it off, and set before the
        // frame is built, which reads it.
        CurrentPreferences.UseProxy = true;
        dialogs_.boxes.clear();
        SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
        frame.SelectPage(kProxy);
        EXPECT_TRUE(Control<QLineEdit>(frame, "c1082")->isEnabled());
        Type(Control<QLineEdit>(frame, "c1083"), c.port);
        Type(Control<QLineEdit>(frame, "c1082"), c.host);
        // Ending the frame checks the fields, shows the warning and writes the values back, so the
        // comparisons come after it.
        frame.done(0);

        std::vector<int> shown;
        for (const auto& box : dialogs_.boxes) {
            EXPECT_EQ(box.caption, UiText(230));
            // A box with any other text becomes -1, so an unexpected message fails the comparison
            // as much as a missing one.
            shown.push_back(box.text == UiText(229) ? 229 : box.text == UiText(231) ? 231 : -1);
        }
        EXPECT_EQ(shown, c.warnings);
        EXPECT_EQ(CurrentPreferences.UseProxy, c.useProxy);
        EXPECT_EQ(CurrentPreferences.ProxyPort, c.storedPort);
        EXPECT_EQ(CurrentPreferences.ProxyUrl, c.storedHost);
    }
    // Without the proxy switched on nothing is worth a warning.
    CurrentPreferences.UseProxy = false;
    dialogs_.boxes.clear();
    SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
    frame.SelectPage(kProxy);
    EXPECT_FALSE(Control<QLineEdit>(frame, "c1082")->isEnabled());
    Type(Control<QLineEdit>(frame, "c1083"), "");
    frame.done(0);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// The switches form a chain: the proxy box enables the authentication box, and that one enables
// the login. Turning the proxy off at the end is enough to disable the login again.
TEST_F(PreferencesDialogTest, ProxySwitchesEnableTheirFieldsAtOnce) {
    SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
    frame.SelectPage(kProxy);
    auto* useProxy = Control<QCheckBox>(frame, "c1081");
    auto* useAuth = Control<QCheckBox>(frame, "c1131");
    auto* login = Control<QLineEdit>(frame, "c1132");
    EXPECT_FALSE(useAuth->isEnabled());
    useProxy->click();
    EXPECT_TRUE(CurrentPreferences.UseProxy);
    EXPECT_TRUE(useAuth->isEnabled());
    EXPECT_FALSE(login->isEnabled());
    useAuth->click();
    EXPECT_TRUE(CurrentPreferences.UseProxyAuth);
    EXPECT_TRUE(login->isEnabled());
    EXPECT_EQ(Control<QLineEdit>(frame, "c1133")->echoMode(), QLineEdit::Password);
    useProxy->click();
    EXPECT_FALSE(login->isEnabled());
}

TEST_F(PreferencesDialogTest, LanguageChosenOnCommonReachesTheNextTabAndTheTitle) {
    SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
    auto* language = Control<QComboBox>(frame, "c1077");
    ASSERT_GE(language->count(), 2);
    EXPECT_EQ(language->itemText(0), QStringLiteral("English (default)"));
    EXPECT_EQ(language->currentIndex(), 0);
    const int german = language->findText(QStringLiteral("Deutsch"));
    // findText gives -1 for a missing entry and 0 is English, so the check rules out both.
    ASSERT_GT(german, 0);
    language->setCurrentIndex(german);
    EXPECT_EQ(CurrentPreferences.LanguageName, "Deutsch");
    EXPECT_TRUE(UiTextsChanged.load());

    frame.SelectPage(kConnection);
    // On the Common page the same name belonged to the language list; the type passed to Control
    // must match the page now shown.
    EXPECT_EQ(WithoutMnemonic(Control<QCheckBox>(frame, "c1077")->text()).toStdString(),
              UiText(300));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Benutzereinstellungen - Verbindung"));
    // The tab labels keep theirs until the dialog opens again.
    auto* tabs = frame.findChild<QTabBar*>(QStringLiteral("c1200"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(WithoutMnemonic(tabs->tabText(kConnection)), QStringLiteral("Connection"));
    frame.done(0);

    SettingsFrame again(221, FrameTitle::Plain, UserPreferencesPages());
    // The new frame takes its selection from the preferences, so the choice has outlived the first
    // dialog.
    EXPECT_EQ(Control<QComboBox>(again, "c1077")->currentIndex(), german);
    Control<QComboBox>(again, "c1077")->setCurrentIndex(0);
    EXPECT_EQ(UiText(300), BuiltinUiText(300));
    EXPECT_EQ(CurrentPreferences.LanguageName, "");
    // English picked by the user is a choice, not "none chosen yet": the next start keeps it.
    EXPECT_TRUE(CurrentPreferences.LanguageChosen);
    // Compares addresses: the function must return the entry in the list itself, not an equal one
    // elsewhere.
    EXPECT_EQ(&ChooseStartLanguage(Languages()), &Languages().front());
}

TEST_F(PreferencesDialogTest, CommonPageWritesBackAndFlagsABackgroundChange) {
    struct Case {
        const char* typed;
        int32_t stored;
    };
    // An empty field counts as 0, and a number beyond 32 bits stops at the largest int32_t instead
    // of wrapping.
    for (const Case c : {Case{"", 0}, Case{"2500", 2500}, Case{"99999999999", 2147483647}}) {
        SCOPED_TRACE(c.typed);
        // Cleared for each value, so a raised flag could come only from this frame.
        UiTextsChanged.store(false);
        SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
        Type(Control<QLineEdit>(frame, "c1161"), c.typed);
        frame.done(0);
        EXPECT_EQ(CurrentPreferences.SpeedLimit, c.stored);
        EXPECT_FALSE(UiTextsChanged.load());  // nothing the window shows has changed
    }
    SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
    Control<QCheckBox>(frame, "c1079")->click();
    Control<QCheckBox>(frame, "c1063")->click();
    EXPECT_FALSE(CurrentPreferences.UseTooltips);  // at once
    Control<QCheckBox>(frame, "c1320")->click();
    EXPECT_TRUE(CurrentPreferences.ContinueEarlierFiles);  // at once
    frame.done(0);
    EXPECT_TRUE(CurrentPreferences.NoFancyBackground);
    // The flag covers more than texts: a changed background raises it as well, although no
    // language was touched.
    EXPECT_TRUE(UiTextsChanged.load());  // the window repaints without its picture
}

TEST_F(PreferencesDialogTest, SwitchesForTodaysSitesAndTlsStoreAtOnceAndWriteBack) {
    SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
    frame.SelectPage(kConnection);
    auto* redirects = Control<QCheckBox>(frame, "c1301");
    auto* seen = Control<QCheckBox>(frame, "c1307");
    EXPECT_TRUE(redirects->isChecked());
    EXPECT_FALSE(redirects->toolTip().isEmpty());
    redirects->click();
    EXPECT_FALSE(CurrentPreferences.FollowModernRedirects);  // the next job sees it
    // setChecked sends no clicked signal, so this box covers a change made without a click; it is
    // compared after done(0).
    seen->setChecked(false);
    Control<QCheckBox>(frame, "c1311")->click();
    EXPECT_TRUE(CurrentPreferences.AcceptUnverifiedCertificates);
    // Queued before the click, which asks for the file at once.
    dialogs_.fileAnswers.push_back("/etc/ssl/own-ca.pem");
    Control<QPushButton>(frame, "c1314")->click();
    Control<QCheckBox>(frame, "c1308")->click();
    EXPECT_TRUE(CurrentPreferences.KeepCookies);
    Type(Control<QLineEdit>(frame, "c1317"), "/home/user/cookies.txt");
    frame.done(0);
    EXPECT_FALSE(CurrentPreferences.RememberSeenUrls);
    // Not touched by the test: the write-back must leave such settings at their defaults, here
    // true and, for the redirect below, false.
    EXPECT_TRUE(CurrentPreferences.HonourRetryAfter);
    EXPECT_EQ(CurrentPreferences.CaFile, "/etc/ssl/own-ca.pem");
    EXPECT_EQ(CurrentPreferences.CookieJarFile, "/home/user/cookies.txt");
    EXPECT_FALSE(CurrentPreferences.AllowHttpsToHttpRedirect);
}

TEST_F(PreferencesDialogTest, ClosingTheDialogSavesWhatTheVisiblePageHolds) {
    // ShowUserPreferencesDialog returns after the dialog has ended, so the work is queued first
    // and runs inside the dialog's own event loop. done(0) is what lets the call return.
    QTimer::singleShot(0, [] {
        auto* frame = qobject_cast<SettingsFrame*>(QApplication::activeModalWidget());
        ASSERT_NE(frame, nullptr);
        frame->SelectPage(kConnection);
        frame->findChild<QCheckBox*>(QStringLiteral("c1077"))->click();  // do not test
        frame->done(0);
    });
    ShowUserPreferencesDialog(nullptr);
    // Loads into a fresh object, so the value must have reached the settings store and not just
    // CurrentPreferences.
    UserPreferences stored;
    SettingsStore::LoadUserPreferences(stored);
    EXPECT_TRUE(stored.DoNotTestConnection);
}

TEST_F(PreferencesDialogTest, IntegrationStatusFollowsTheClassesStore) {
    test::TempDir data;
    // Sends the user data directory to a temporary folder before the first frame reads the status,
    // so integrating does not touch the user's own files. The variable outlives the test, hence
    // the unsetenv at the end.
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    {
        SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
        frame.SelectPage(kIntegration);
        auto* status = Control<QTextEdit>(frame, "c1071");
        EXPECT_EQ(status->toPlainText(), QStringLiteral("Current status:\nNOT INTEGRATED."));
        Control<QPushButton>(frame, "c1068")->click();
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0].text, UiText(226));
        EXPECT_EQ(dialogs_.boxes[0].caption, UiText(227));
        // The open page updates its status right after the click, without a new frame.
        EXPECT_EQ(status->toPlainText(), QStringLiteral("Current status:\nIntegrated."));
        frame.done(0);
    }
    // Another program takes .kvx over.
    registry::Value other;
    other.text = "OtherApp.Document";
    // The empty name is the key's default value, which names the class for the extension; with a
    // foreign class there the status must be the third text, neither integrated nor not
    // integrated.
    ASSERT_TRUE(registry::SetValue(registry::Hive::ClassesRoot, ".kvx", "", other));
    SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
    frame.SelectPage(kIntegration);
    EXPECT_EQ(Control<QTextEdit>(frame, "c1071")->toPlainText().toStdString(),
              "Current status:\nProject files are associated with some other application or "
              "file association is corrupt.");
    frame.done(0);
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace kvx::ui

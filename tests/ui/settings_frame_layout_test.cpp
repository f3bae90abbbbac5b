// Both settings dialogs as the keyboard and the eye meet them: Tab reads every page in its
// layout's order, every control has its own access key, no text is cut, and the frame keeps
// one size from the moment it opens.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QScreen>
#include <QSet>
#include <QTabBar>
#include "qtest_checks.h"

#include "model/queue.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "texts/language_files.h"
#include "ui/about_box.h"
#include "ui/item_dialog.h"
#include "ui/mask_dialog.h"
#include "ui/mnemonics.h"
#include "ui/preferences_dialog.h"
#include "ui/project_settings_dialog.h"
#include "look.h"
#include "reading_order.h"

namespace kvx::ui::test {
namespace {

// Runs the same checks over both settings dialogs, which the table of Dialog rows describes, and
// over the three small dialogs. The fixture loads the languages, applies English or German by the
// test parameter and fills the queue; TearDown puts the global state back. A page is selected in a
// shown frame, then its tab order, access keys and room for text are checked, the tab order by the
// helpers of reading_order.h. The size test compares the frame with its first size on each page.
// The last test stands apart and adds an overlong language name to the list itself.
struct Dialog {
    const char* name;
    int nameSlot;
    FrameTitle title;
    std::vector<SettingsPageRow> (*pages)();
};
const Dialog kDialogs[] = {
    {"Project Settings", 220, FrameTitle::WithProject, &ProjectSettingsPages},
    {"User Preferences", 221, FrameTitle::Plain, &UserPreferencesPages},
};

// The access keys of the texts under root; a key used twice is reported.
void ExpectOwnAccessKeys(QWidget* root, const std::string& where) {
    QStringList texts;
    for (QTabBar* tabs : root->findChildren<QTabBar*>())
        for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    // A label's key works through its buddy, the control it moves the focus to, so a label without
    // one is left out.
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->buddy()) texts << l->text();
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (!qobject_cast<QToolButton*>(b) && !b->text().isEmpty()) texts << b->text();
    QSet<QChar> keys;
    for (const QString& t : texts) {
        // Finds the first & that is not followed by another &, since a doubled one shows as a
        // plain character. Keys are compared in lower case: "&Open" and "cl&ose" both give o and
        // clash.
        const qsizetype at = t.indexOf(QRegularExpression(QStringLiteral("&[^&]")));
        if (at < 0) continue;
        const QChar key = t[at + 1].toLower();
        EXPECT_FALSE(keys.contains(key)) << where << ": \"" << t.toStdString() << "\" repeats a key";
        keys.insert(key);
    }
    // The division rounds down, so seven texts need three different keys. This keeps the test from
    // passing on texts that have no keys.
    EXPECT_GE(keys.size(), texts.size() / 2) << where << ": most texts have a key";
}

class SettingsFrameLayoutTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        NewProject();
        CurrentPreferences = UserPreferences{};
        ResetLanguageState();
        Languages() = ScanLanguages(KVX_BUILD_LOCALE_DIR "/");
        // Points into Languages(), so the list must not change until the chosen entry has been
        // applied. The English run keeps the first entry.
        const LanguageEntry* chosen = &Languages().front();
        for (const LanguageEntry& e : Languages())
            if (German() && e.languageName == "Deutsch") chosen = &e;
        SetCurrentLanguage(*chosen);
        ApplyLanguage(*chosen);
        for (int i = 1; i <= 30; ++i)
            QueueAdd("http://127.0.0.1:9/p" + std::to_string(i) + ".jpg", "", ItemKind::Picture, 0);
    }
    void TearDown() override {
        // Done before the reset, while the list still holds the entries scanned in SetUp.
        ApplyLanguage(Languages().front());
        ResetLanguageState();
        NewProject();
        CurrentPreferences = UserPreferences{};
    }
    static bool German() { return GetParam(); }
    std::string Where(const Dialog& d, int tab) const {
        return std::string(d.name) + " tab " + std::to_string(tab) + (German() ? " (Deutsch)" : "");
    }

    kvx::test::ScriptedDialogs dialogs_;
    kvx::test::RecordingFrontEnd frontEnd_;
};

TEST_P(SettingsFrameLayoutTest, EveryPageIsReadInTabOrderWithItsOwnKeysAndRoomForItsTexts) {
    for (const Dialog& d : kDialogs) {
        SettingsFrame frame(d.nameSlot, d.title, d.pages());
        // Shown before the pages are walked, because TabChain waits for the window to become
        // active and presses Tab on the widget with focus.
        frame.show();
        // Counted from the tab bar, so a page added later is checked too.
        const int tabs = frame.findChild<QTabBar*>(QStringLiteral("c1200"))->count();
        for (int tab = 0; tab < tabs; ++tab) {
            // The helpers report failures at their own lines; the trace adds the dialog, tab and
            // language.
            SCOPED_TRACE(Where(d, tab));
            frame.SelectPage(tab);
            ExpectTabFollowsTheLayout(&frame);
            ExpectOwnAccessKeys(&frame, Where(d, tab));
            ExpectRoomForEveryText(&frame);
        }
        frame.done(QDialog::Accepted);
    }
}

TEST_P(SettingsFrameLayoutTest, TheFrameHasOneSizeFromTheStart) {
    for (const Dialog& d : kDialogs) {
        SettingsFrame frame(d.nameSlot, d.title, d.pages());
        frame.show();
        // Lets pending layout and resize events run, so the size taken next is the settled one.
        QTest::qWait(0);
        const QSize first = frame.size();
        const int tabs = frame.findChild<QTabBar*>(QStringLiteral("c1200"))->count();
        // Goes from the last tab to the first, so the first page is measured again after the
        // others have been shown.
        for (int tab = tabs - 1; tab >= 0; --tab) {
            frame.SelectPage(tab);
            QTest::qWait(0);
            EXPECT_EQ(frame.size(), first) << Where(d, tab);
        }
        frame.done(QDialog::Accepted);
    }
    // The queue list shows as many rows on first sight as after a look at a taller page.
    SettingsFrame frame(220, FrameTitle::WithProject, ProjectSettingsPages());
    // Selected before show(), so the queue list is laid out as on first sight. Its height then has
    // to be the same after a visit to page 2.
    frame.SelectPage(5);
    frame.show();
    QTest::qWait(0);
    const int rows = frame.findChild<QListView*>(QStringLiteral("queueList"))->height();
    frame.SelectPage(2);
    frame.SelectPage(5);
    QTest::qWait(0);
    EXPECT_EQ(frame.findChild<QListView*>(QStringLiteral("queueList"))->height(), rows);
    frame.done(QDialog::Accepted);
}

TEST_P(SettingsFrameLayoutTest, TheSmallDialogsHaveKeysAndRoomForTheirTexts) {
    QueueAdd("http://127.0.0.1:9/edit.jpg", "", ItemKind::Picture, 0);
    ItemDialog item(std::nullopt);
    MaskDialog mask(std::nullopt);
    AboutBox about(nullptr, {QStringLiteral("a@example.org"), QStringLiteral("b@example.org"),
                             QStringLiteral("http://korvexambler.example.org/"),
                             QStringLiteral("http://mirror.example.org/"), QStringLiteral("K"), {}});
    // The type is spelled out because the three pointers have different types, from which a braced
    // list could not be deduced.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&item, &mask, &about}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        dialog->show();
        QTest::qWait(0);
        ExpectTabFollowsTheLayout(dialog);
        ExpectOwnAccessKeys(dialog, dialog->objectName().toStdString());
        ExpectRoomForEveryText(dialog);
        // Hidden before the next one is shown, so that one dialog at a time competes for the focus
        // that TabChain follows.
        dialog->hide();
    }
}

// The parameter is the German switch, and the lambda turns it into a readable test name.
INSTANTIATE_TEST_SUITE_P(Languages, SettingsFrameLayoutTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Deutsch" : "English"; });

TEST(LanguageListTest, ALongLanguageNameIsCutShortAndKeptWholeAsItsTip) {
    kvx::test::ScriptedDialogs dialogs;
    ResetLanguageState();
    CurrentPreferences = UserPreferences{};
    Languages() = ScanLanguages(KVX_BUILD_LOCALE_DIR "/");
    // A copy of a real entry, so that nothing but the name differs from a language that loads.
    LanguageEntry wordy = Languages().back();
    std::string name;
    while (name.size() < 259) name += "Sprache ";
    // The loop adds eight characters at a time and stops at 264, so the name is cut back to
    // exactly 259.
    name.resize(259);
    wordy.languageName = name;
    Languages().push_back(wordy);
    {
        // Built after the long name is added, and destroyed at the end of the block, before the
        // language state is reset.
        SettingsFrame frame(221, FrameTitle::Plain, UserPreferencesPages());
        frame.show();
        QTest::qWait(0);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(frame.width(), screen.width());
        auto* list = frame.findChild<QComboBox*>(QStringLiteral("c1077"));
        ASSERT_NE(list, nullptr);
        // The long name was pushed last, so it is looked for in the last row; this relies on the
        // box keeping the order of Languages().
        const int last = list->count() - 1;
        // The name is plain ASCII, so its byte count and the count of QString characters can be
        // compared.
        EXPECT_LT(list->itemText(last).size(), static_cast<qsizetype>(name.size()));
        EXPECT_EQ(list->itemData(last, Qt::ToolTipRole).toString().toStdString(), name);
        EXPECT_EQ(list->itemText(0).toStdString(), "English (default)") << "short names stay";
        frame.done(QDialog::Accepted);
    }
    ResetLanguageState();
}

}  // namespace
}  // namespace kvx::ui::test

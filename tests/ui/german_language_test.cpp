// The shipped German file, read the way the program reads it at a user's start.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "platform/settings_store.h"
#include "texts/charset.h"
#include "texts/ini_reader.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"
#include "ui/preference_texts.h"

namespace kvx {
namespace {

// The conversions of a text: printf ones in order (the code passes values in that order), the
// numbered ones sorted (a translation may move them).
struct Placeholders {
    std::vector<std::string> printf;
    std::vector<std::string> numbered;
    // Compares both lists with order and count, so a conversion that is missing, doubled or of
    // another kind makes two texts differ.
    bool operator==(const Placeholders&) const = default;
};

// "%{2} of %{1}: %d%%" gives the numbered list "%{1}", "%{2}" and the printf list "%d", "%%". The
// numbers are sorted as strings, so "%{10}" comes before "%{2}", which does no harm as both sides
// are sorted alike.
Placeholders PlaceholdersOf(std::string text) {
    Placeholders p;
    static const std::regex numbered(R"(%\{[0-9]+\})");
    for (std::sregex_iterator it(text.begin(), text.end(), numbered), end; it != end; ++it)
        p.numbered.push_back(it->str());
    std::sort(p.numbered.begin(), p.numbered.end());
    // The iterators of the first loop point into text, so it may be changed only once that loop is
    // done.
    text = std::regex_replace(text, numbered, "");
    // "%%" has to match as a whole. Without the % in the last set, "%% done" would yield "% d", a
    // conversion with a blank as its flag.
    static const std::regex conversion(R"(%[-+ #0]*[0-9]*(\.[0-9]+)?(hh|h|ll|l|L|z)?[diouxXcsfeEgGp%])");
    for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it)
        p.printf.push_back(it->str());
    return p;
}

// Sets or removes one environment variable for the length of a scope, so that a test of the start
// language doesn't depend on the machine it runs on.
class ScopedEnv {
public:
    // The old value is copied before the change, because setenv may make the pointer from getenv
    // invalid. A null value removes the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    // A variable that was not set is removed again rather than left empty, as the two can mean
    // different things.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to outlive this object; a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

class GermanLanguageTest : public ::testing::Test {
protected:
    // The language list, the current language and the preferences are global, so each test starts
    // from a reset state and a fresh scan.
    void SetUp() override {
        ResetLanguageState();
        CurrentPreferences = UserPreferences{};
        Languages() = ScanLanguages(KVX_BUILD_LOCALE_DIR);
    }
    // The first entry brings back the English texts; this needs the list to be still filled.
    void TearDown() override {
        ApplyLanguage(Languages().front());
        ResetLanguageState();
        CurrentPreferences = UserPreferences{};
    }
};

TEST_F(GermanLanguageTest, AGermanUsersFirstStartChoosesIt) {
    // By the POSIX rules LC_ALL comes before LC_MESSAGES and that before LANG, so the first two
    // have to be gone for LANG to decide.
    ScopedEnv lcAll("LC_ALL", nullptr);
    ScopedEnv lcMessages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    // Refers to an entry of Languages(), so the list must stay as it is for the rest of the test.
    const LanguageEntry& chosen = ChooseStartLanguage(Languages());
    ASSERT_TRUE(chosen.languageName);
    EXPECT_EQ(*chosen.languageName, "Deutsch");
    EXPECT_EQ(chosen.langId, 0x0407);
    EXPECT_EQ(chosen.charsetCode, 0);  // Western European, CP1252

    SetCurrentLanguage(chosen);
    ASSERT_TRUE(ApplyLanguage(chosen));
    EXPECT_EQ(CurrentPreferences.Language, 0x0407);
    EXPECT_EQ(CurrentPreferences.LanguageName, "Deutsch");
    // Both come through the code page: umlauts and the sharp s as UTF-8.
    EXPECT_EQ(UiText(26), "Korvexambler beenden");
    // The literals are split because a hex escape takes every hex digit after it: the "e" of "en"
    // and the "b" of "bernehmen" would become part of the number.
    EXPECT_EQ(UiText(28), "Schlie\xC3\x9F" "en und \xC3\x84nderungen \xC3\xBC" "bernehmen");
}

// Walks all the slots with an English text and compares the German text in what the code relies
// on: encoding, placeholders, line breaks and blanks at the ends.
TEST_F(GermanLanguageTest, EveryTextIsTranslatedWithTheSamePlaceholders) {
    auto german = std::find_if(Languages().begin(), Languages().end(), [](const LanguageEntry& e) {
        return e.languageName == std::optional<std::string>("Deutsch");
    });
    ASSERT_NE(german, Languages().end());
    // The file is also read directly, so that a missing entry is noticed whatever UiText returns
    // for it.
    IniFile file;
    ASSERT_TRUE(LoadIniFile(*german->filePath, file));
    ASSERT_TRUE(ApplyLanguage(*german));

    int changed = 0;
    for (int i = 0; i < kUiStringCount; ++i) {
        const std::string& english = BuiltinUiText(i);
        if (english.empty()) continue;  // the unused slots
        SCOPED_TRACE("slot " + std::to_string(i));
        EXPECT_FALSE(file.Get(kLanguageSection, std::to_string(i)).empty());
        const std::string& text = UiText(i);
        EXPECT_EQ(ValidUtf8(text), text);
        EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);  // nothing failed to convert
        EXPECT_EQ(PlaceholdersOf(text), PlaceholdersOf(english));
        // Pieces that are glued to others keep their line breaks and framing blanks.
        EXPECT_EQ(text.ends_with("\r\n"), english.ends_with("\r\n"));
        EXPECT_EQ(text.ends_with(' '), english.ends_with(' '));
        EXPECT_EQ(text.starts_with("\r\n"), english.starts_with("\r\n"));
        // A text equal to the English one is no failure by itself, so the differing ones are
        // counted and the total is judged after the loop.
        if (text != english) ++changed;
    }
    // Header field names, "open", "%{1}" and a few product names stay as they are.
    EXPECT_GT(changed, 360);
    // The file dialogs' filter keeps its NUL-separated form.
    EXPECT_EQ(std::count(UiText(162).begin(), UiText(162).end(), '\0'),
              std::count(BuiltinUiText(162).begin(), BuiltinUiText(162).end(), '\0'));
    EXPECT_EQ(UiText(92), "open");  // a shell verb, not a word
}

// These texts are looked up by a key instead of a slot number and follow SetCurrentLanguage alone;
// ApplyLanguage is not called here.
TEST_F(GermanLanguageTest, NewerPreferencesHaveTheirGermanTextsToo) {
    const LanguageEntry& german = ChooseLanguage(Languages(), 0, "Deutsch");
    ASSERT_EQ(german.languageName, std::optional<std::string>("Deutsch"));
    SetCurrentLanguage(german);
    for (const ui::PreferenceText& text : ui::PreferenceTexts()) {
        SCOPED_TRACE(text.key);
        const std::string translated = ui::PreferenceTextOf(text).toStdString();
        EXPECT_NE(translated, text.english);
        EXPECT_EQ(ValidUtf8(translated), translated);
        EXPECT_EQ(translated.find("\xEF\xBF\xBD"), std::string::npos);
    }
    EXPECT_EQ(ui::PreferenceTextOf("Pref.ModernSites").toStdString(), "Websites von heute");
    SetCurrentLanguage(Languages().front());
    EXPECT_EQ(ui::PreferenceTextOf("Pref.ModernSites").toStdString(), "Today's sites");
}

// Each of the four pictures must be a file that Qt can load and measure 120 by 18 pixels.
TEST_F(GermanLanguageTest, ButtonPicturesAreFilesOfTheButtonsSize) {
    const LanguageEntry& german = ChooseLanguage(Languages(), 0, "Deutsch");
    ASSERT_EQ(german.languageName, std::optional<std::string>("Deutsch"));
    for (const LanguagePicture* picture :
         {&german.startPicture, &german.stopPicture, &german.abortPicture, &german.closePicture}) {
        ASSERT_TRUE(picture->IsFile());
        SCOPED_TRACE(picture->filePath);
        const QImage image(QString::fromStdString(picture->filePath));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(120, 18));
    }
}

// Checks the helper the translation test depends on: numbered placeholders may move, while printf
// ones may not, since "%s %d" and "%d %s" would read the same arguments as different types. "%ld"
// and "%d" differ for the same reason.
TEST(PlaceholderCheckTest, TellsKindsAndCountsApart) {
    EXPECT_EQ(PlaceholdersOf("%{2} und %{1}"), PlaceholdersOf("%{1} and %{2}"));
    EXPECT_EQ(PlaceholdersOf("(%d von %d: %0.2lf%%)"), PlaceholdersOf("(%d of %d: %0.2lf%%)"));
    EXPECT_FALSE(PlaceholdersOf("%s %d") == PlaceholdersOf("%d %s"));
    EXPECT_FALSE(PlaceholdersOf("%ld") == PlaceholdersOf("%d"));
    EXPECT_FALSE(PlaceholdersOf("%{1}") == PlaceholdersOf("%{1} %{1}"));
    EXPECT_FALSE(PlaceholdersOf("%u") == PlaceholdersOf("no value"));
}

}  // namespace
}  // namespace kvx

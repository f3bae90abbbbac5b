/*
 * Follows a language file from its bytes to the texts on screen: first the escapes, the ini
 * reader, the charset conversion and the locale table on their own, then whole files. The fixture
 * writes .lng files into a temporary Locale folder, scans it and applies or chooses an entry of
 * the resulting list. Applying changes state shared by the whole process (the text table,
 * CurrentPreferences, UiTextsChanged), so the fixture resets it around each test. Locale tests
 * replace environment variables for a scope, as the language of a first start depends on them.
 */
#include "texts/language_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/settings_store.h"
#include "support/temp_dir.h"
#include "texts/charset.h"
#include "texts/escapes.h"
#include "texts/ini_reader.h"
#include "texts/locale_language.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

using namespace std::string_literals;

// Replaces an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied before the change, because the pointer from getenv may not survive
    // setenv. A null value removes the variable, which is not the same as setting it to an empty
    // string.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left empty. Nested objects for
    // one name restore correctly because they are destroyed in reverse order.
    ~ScopedEnv() {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Not copied: the name must outlive the object, as a string literal does.
    const char* name_;
    // Empty if the variable did not exist.
    std::optional<std::string> previous_;
};

// Puts the section line that the language lookups need in front of extra. The caller ends the
// lines in extra itself, so tests can use \n as well as \r\n.
std::string Header(const std::string& extra = "") {
    return "[Korvexambler Language File]\r\n" + extra;
}

TEST(LanguageEscapes, Unescape) {
    struct Case {
        std::string written, text;
    };
    // The s suffix matters where the text contains a NUL: without it the string would end at the
    // first one. A backslash before an unknown character stays and the character is dropped, which
    // is also what \q amounts to. The final NUL is added just to texts that contain a \0; "plain"
    // gets none.
    const Case cases[] = {
        {R"(say \"hi\"\r\nnext)", "say \"hi\"\r\nnext"},
        {R"(a\tb)", "a\tb"},
        {R"(back\qslash)", "back\\slash"},
        {R"(two\\one)", "two\\one"},
        {R"(end\)", "end\\"},
        {R"(a\000b)", "a\0b\0"s},            // a NUL list gets its final NUL from the end
        {R"(a\0xyb)", "a\0b\0"s},            // the two characters after \0 are skipped, whatever
        {R"(a\0x)", "a\0\0"s},               // \0 with one character after it
        {R"(a\0)", "a\0\0"s},                // ... and with none
        {"x\\\xC3\xA4y", "x\\y"},            // the dropped character is the whole UTF-8 sequence
        {"\\0\xC3\xA4\xC3\xB6z", "\0z\0"s},  // \0 skips two characters, not two bytes
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnescapeLanguageText(c.written), c.text) << "written: " << c.written;
    // The file filter is a list whose parts each end in a NUL, with one more NUL after the last
    // part. The written form spells the NULs of the parts, and unescaping adds the closing one.
    EXPECT_EQ(UnescapeLanguageText(
                  R"(Korvexambler Projects (*.kvx)\000*.kvx\000All files (*.*)\000*.*\000)"),
              BuiltinUiText(162));
}

// Escaping must protect a text from the ini reader as well as from the unescaper. The samples are
// what the reader would change: outer blanks are trimmed, a pair of quotes is removed and a line
// break ends the value. The single quote characters are the edge case where the first and the last
// character are the same one.
TEST(LanguageEscapes, WrittenTextsSurviveTheIniRules) {
    const std::string texts[] = {
        "  leading and trailing  ",
        "'single quoted'",
        "\"double quoted\"",
        "tab\tand\\",
        "\r\nCounter: ",
        "a\0b\0\0"s,
        "ends in backslash\\",
        "'",
        "\"",
    };
    for (const std::string& t : texts) {
        const std::string written = EscapeLanguageText(t);
        // The written form goes through a real parse, so quotes that the escaping adds have to be
        // taken off again by the reader.
        const IniFile ini = ParseIni(Header("1=" + written + "\r\n"));
        EXPECT_EQ(UnescapeLanguageText(ini.Get(kLanguageSection, "1")), t)
            << "written: " << written;
    }
}

TEST(IniReader, ProfileRules) {
    // One character more than a value may keep: key 6 is expected to come back with 4095.
    const std::string value4096(4096, 'v');
    // The input opens with a UTF-8 byte order mark directly before the comment line, so a mark
    // that is not skipped would turn the comment into a key. The section name has inner blanks and
    // other capitals and still has to match.
    const IniFile ini = ParseIni(
        "\xEF\xBB\xBF; a comment=no\n"
        "key=outside any section\n"
        "  [  Korvexambler LANGUAGE file ]  \n"
        "LanguageName =   Deutsch   \r\n"
        "1=\"  kept blanks  \"\n"
        "2='single'\n"
        "3=\"mismatched'\n"
        "4=\"\"inner\"\"\n"
        "5=\n"
        "6=" +
        value4096 +
        "\n"
        "7=first\n"
        "7=second\n"
        "8=a=b\n"
        "[Other]\n"
        "9=elsewhere\n"
        "[korvexambler language file]\n"
        "10=merged\n");
    struct Case {
        const char* key;
        std::string value;
    };
    // One pair of matching quotes is removed, so key 4 keeps its inner pair and key 3, with
    // unequal quotes, keeps both. Key 8 is split at its first equals sign. Of the two values for
    // key 7 the first counts, and a later section of the same name adds its keys to the earlier
    // one. An absent key gives an empty string, just like the empty key 5.
    const Case cases[] = {
        {"languagename", "Deutsch"},
        {"1", "  kept blanks  "},
        {"2", "single"},
        {"3", "\"mismatched'"},
        {"4", "\"inner\""},
        {"5", ""},
        {"6", value4096.substr(0, 4095)},
        {"7", "first"},
        {"8", "a=b"},
        {"9", ""},
        {"10", "merged"},
        {"key", ""},
        {"; a comment", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.Get("KORVEXAMBLER Language File", c.key), c.value) << "key " << c.key;
    // Shows that key 9 was read, but into its own section, so the empty result above is not a lost
    // line.
    EXPECT_EQ(ini.Get("other", "9"), "elsewhere");
}

TEST(IniReader, Numbers) {
    struct Case {
        const char* value;
        int32_t number;
    };
    // The default 7 is for an empty value; a text without leading digits gives 0 instead. Digits
    // count up to the first other character, so 12abc is 12. 4294967297 is 2^32 + 1, which leaves
    // 1 in 32 bits.
    const Case cases[] = {
        {"1049", 1049}, {" 0x0419 ", 0x419}, {"-1", -1}, {"12abc", 12}, {"abc", 0},
        {"", 7},        {"4294967297", 1},  // wraps at 32 bits
        {"+5", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseProfileNumber(c.value, 7), c.number) << "value '" << c.value << "'";
}

TEST(Charset, ConvertsToValidUtf8) {
    struct Case {
        int32_t charset;
        std::string bytes, utf8;
    };
    // Each expected \xEF\xBF\xBD is one U+FFFD, the replacement character. In "bad \xC3 \xFF end"
    // the first byte opens a two-byte sequence but a blank follows: the byte is replaced and the
    // blank kept. Some plain letters are written as hex because a C++ hex escape takes in all hex
    // digits after it, so \xC8 followed by a literal e would be read as one number. The trail byte
    // 0x5C is also the code of a backslash, so it must be read with its lead byte.
    const Case cases[] = {
        {204, "\xD0\xF3\xF1\xF1\xEA\xE8\xE9", "Русский"},
        {238, "\xC8\x65\x9A\x74\x69\x6E\x61 \xEC\xE8\xF8\x9E", "Čeština ěčřž"},
        {0, "Caf\xE9", "Café"},
        {1, "ok \xC3\xA4", "ok ä"},
        {1, "bad \xC3 \xFF end", "bad \xEF\xBF\xBD \xEF\xBF\xBD end"},
        {1, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not text
        {9999, "unknown \xE9", "unknown \xEF\xBF\xBD"},               // read as UTF-8
        {204, "\x98", "\xEF\xBF\xBD"},                                // unassigned in CP1251
        {128, "\x95\x5C", "表"},                                      // trail byte 0x5C
        {128, "cut \x95", "cut \xEF\xBF\xBD"},                        // incomplete at the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUtf8FromCharset(c.bytes, c.charset), c.utf8) << "charset " << c.charset;
}

TEST(LocaleLanguage, Table) {
    struct Case {
        const char* locale;
        uint16_t id;
    };
    // An identifier holds the primary language in its low ten bits and the territory variant above
    // them: 0x0C07 is language 7, German, with variant 3. The encoding after the dot has no
    // influence, but the modifier @latin does. An unknown territory falls back to the language's
    // main entry, as de_XX does to 0x0407, and an unknown language to 0x0409.
    const Case cases[] = {
        {"en_US.UTF-8", 0x0409},
        {"de_DE.UTF-8", 0x0407},
        {"de_AT", 0x0C07},
        {"ru_RU.UTF-8", 0x0419},
        {"cs_CZ.UTF-8", 0x0405},
        {"pl_PL", 0x0415},
        {"fr_FR.UTF-8", 0x040C},
        {"fr_CA", 0x0C0C},
        {"pt_BR.UTF-8", 0x0416},
        {"pt_PT", 0x0816},
        {"zh_TW.UTF-8", 0x0404},
        {"en_GB.UTF-8", 0x0809},
        {"sr_RS@latin", 0x241A},
        {"sr_RS", 0x281A},
        {"it", 0x0410},
        {"de_XX", 0x0407},
        {"C", 0x0409},
        {"POSIX", 0x0409},
        {"", 0x0409},
        {"xx_YY", 0x0409},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageIdOfLocale(c.locale), c.id) << "locale '" << c.locale << "'";
}

TEST(LocaleLanguage, EnvironmentOrder) {
    // Set but empty counts as not set: LC_MESSAGES decides although LC_ALL exists.
    ScopedEnv all("LC_ALL", "");
    ScopedEnv messages("LC_MESSAGES", "cs_CZ.UTF-8");
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(UserDefaultLanguageId(), 0x0405);
    {
        // LC_ALL wins over both others while this scope lasts. At its end the empty value returns,
        // which the last check needs.
        ScopedEnv overrideAll("LC_ALL", "pl_PL.UTF-8");
        EXPECT_EQ(UserDefaultLanguageId(), 0x0415);
    }
    // With LC_MESSAGES removed, LANG is the last one left to ask.
    ScopedEnv noMessages("LC_MESSAGES", nullptr);
    EXPECT_EQ(UserDefaultLanguageId(), 0x0407);
}

class LanguageFiles : public ::testing::Test {
protected:
    // The flag is lowered so that a test can see ApplyLanguage raise it. The folder must exist
    // before a test writes its first file there.
    void SetUp() override {
        saved_ = CurrentPreferences;
        UiTextsChanged = false;
        std::filesystem::create_directories(Folder());
    }
    // Texts and preferences belong to the process, not to the fixture, so a language applied in
    // one test would otherwise still be in force in the next.
    void TearDown() override {
        ReleaseUiStringsAtExit();
        ResetLanguageState();
        CurrentPreferences = saved_;
    }
    // The Locale folder, with the manuals beside it as installed.
    void Write(const std::string& name, const std::string& bytes) {
        test::WriteFileBytes(Folder() + name, bytes);
    }
    // Ends with a slash because callers append file names directly.
    std::string Folder() const { return dir_.path() + "/Locale/"; }
    std::string HelpDir() const { return dir_.path() + "/help/"; }
    // Returns a reference into list, which must therefore outlive it. The built-in entry has no
    // name, so the optional is tested before it is read. If no entry matches, the failure is
    // recorded and the first entry returned so that the test can go on; list must not be empty.
    const LanguageEntry& Entry(const LanguageList& list, const std::string& name) {
        for (const LanguageEntry& e : list)
            if (e.languageName && *e.languageName == name) return e;
        ADD_FAILURE() << "no entry " << name;
        return list.front();
    }

    test::TempDir dir_;
    UserPreferences saved_;
};

TEST_F(LanguageFiles, ScanReadsHeaderFields) {
    // Written with backslashes, as in HelpFile=de\index.html; the scan has to turn them into
    // slashes. Two of the pictures point outside the Locale folder, one by ../ and one by an
    // absolute path.
    Write("b.lng",
          Header("LanguageName=Deutsch\r\nLangID=1031\r\nCharsetCode=0\r\n"
                 "HelpFile=de\\index.html\r\nStartBmp=start_de.bmp\r\nCloseBmp=pics\\close.bmp\r\n"
                 "StartBmpStop=../../outside.bmp\r\nStartBmpAbort=/etc/abort.bmp\r\n"));
    // Has neither section nor keys, but its extension, here in capitals, is enough to get it an
    // entry with default values. notes.txt has a good header and the wrong extension, and must not
    // appear.
    Write("a.LNG", "no section at all\n");
    Write("notes.txt", Header("LanguageName=Not a language\n"));
    Write("c.lng", Header("LanguageName=\xD0\xF3\xF1\xF1\xEA\xE8\xE9\nCharsetCode=204\n"
                          "HelpFile=../escape.chm\nLangID=0x10419\n"));

    // The manual must exist before the scan, which accepts a HelpFile only if it finds the file.
    std::filesystem::create_directories(HelpDir() + "de");
    test::WriteFileBytes(HelpDir() + "de/index.html", "<html></html>");
    const LanguageList list = ScanLanguages(Folder());
    // The built-in entry and three files. This has to be an ASSERT, since the iterator below steps
    // through four entries unchecked.
    ASSERT_EQ(list.size(), 4u);
    auto it = list.begin();
    const LanguageEntry& builtin = *it++;
    EXPECT_FALSE(builtin.filePath);
    EXPECT_FALSE(builtin.languageName);
    EXPECT_EQ(builtin.langId, 0);
    EXPECT_EQ(builtin.charsetCode, 0);
    // No such file is created here: the built-in manual's path is given without a look at the
    // disk.
    EXPECT_EQ(builtin.helpFile, HelpDir() + "en/index.html");
    EXPECT_EQ(builtin.startPicture, LanguagePicture::Resource(147));
    EXPECT_EQ(builtin.stopPicture, LanguagePicture::Resource(149));
    EXPECT_EQ(builtin.abortPicture, LanguagePicture::Resource(148));
    EXPECT_EQ(builtin.closePicture, LanguagePicture::Resource(177));

    const LanguageEntry& keyless = *it++;  // in name order: a.LNG, b.lng, c.lng
    EXPECT_EQ(keyless.filePath, Folder() + "a.LNG");
    EXPECT_EQ(keyless.languageName, "unknown");
    EXPECT_EQ(keyless.charsetCode, 1);
    EXPECT_EQ(keyless.langId, 0);
    EXPECT_EQ(keyless.helpFile, HelpDir() + "en/index.html");

    const LanguageEntry& de = *it++;
    EXPECT_EQ(de.languageName, "Deutsch");
    EXPECT_EQ(de.langId, 1031);
    EXPECT_EQ(de.charsetCode, 0);
    EXPECT_EQ(de.helpFile, HelpDir() + "de/index.html");
    // Neither bitmap exists in this test, so the path is judged by where it leads and not by
    // whether the file is there.
    EXPECT_EQ(de.startPicture, LanguagePicture::File(Folder() + "start_de.bmp"));
    EXPECT_EQ(de.closePicture, LanguagePicture::File(Folder() + "pics/close.bmp"));
    // Files outside the Locale folder are not taken.
    EXPECT_EQ(de.stopPicture, LanguagePicture::Resource(149));
    EXPECT_EQ(de.abortPicture, LanguagePicture::Resource(148));

    const LanguageEntry& ru = *it++;
    EXPECT_EQ(ru.languageName, "Русский");
    // The file says 0x10419, which does not fit in 16 bits; the low 16 remain.
    EXPECT_EQ(ru.langId, 0x0419);
    EXPECT_EQ(ru.helpFile, HelpDir() + "en/index.html") << "outside both folders: not taken";
}

// An older file's help file in the Locale folder is still found; one that exists nowhere gives
// the built-in manual, so the Help button always opens one.
TEST_F(LanguageFiles, HelpFileFromTheHelpOrTheLocaleFolder) {
    // Lies in the Locale folder alone, so the lookup in the help folder has to fail first.
    // kvxhelpx.chm is in neither.
    test::WriteFileBytes(Folder() + "kvxhelpd.chm", "chm");
    Write("a.lng", Header("LanguageName=A\nHelpFile=kvxhelpd.chm\n"));
    Write("b.lng", Header("LanguageName=B\nHelpFile=kvxhelpx.chm\n"));
    const LanguageList list = ScanLanguages(Folder());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(Entry(list, "A").helpFile, Folder() + "kvxhelpd.chm");
    EXPECT_EQ(Entry(list, "B").helpFile, HelpDir() + "en/index.html");
    EXPECT_EQ(HelpFolderFor(Folder()), HelpDir());
    // Without a Locale folder there is nothing to derive a path from, so the result is empty and
    // not a relative path.
    EXPECT_EQ(HelpFolderFor(""), "");
}

TEST_F(LanguageFiles, MissingFolderGivesBuiltinOnly) {
    const LanguageList list = ScanLanguages(dir_.File("absent"));
    // Even without a folder the list has its built-in entry, so list.front() can be used after a
    // scan.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list.front().filePath);
}

TEST_F(LanguageFiles, OneSlotFileChangesOneText) {
    Write("de.lng", Header("LanguageName=Deutsch\r\n26=Korvexambler beenden\r\n"));
    const LanguageList list = ScanLanguages(Folder());
    ASSERT_TRUE(ApplyLanguage(Entry(list, "Deutsch")));
    // Checks the slots the file does not name as well: they must keep their built-in texts and not
    // turn empty.
    for (int i = 0; i < kUiStringCount; ++i) {
        if (i == 26)
            EXPECT_EQ(UiText(i), "Korvexambler beenden");
        else
            EXPECT_EQ(UiText(i), BuiltinUiText(i)) << "slot " << i;
    }
    // The file has no LangID, so 0 is stored. The name alone identifies the choice.
    EXPECT_EQ(CurrentPreferences.Language, 0);
    EXPECT_EQ(CurrentPreferences.LanguageName, "Deutsch");
    EXPECT_TRUE(UiTextsChanged.load());
}

TEST_F(LanguageFiles, ApplyConvertsEscapesAndCodePage) {
    // Slot 0 passes through all three steps: the reader removes the outer quotes, charset 238
    // turns \xEC into ě, and the escapes become quotes, a line break and a backslash.
    Write("cs.lng", Header("LanguageName=\xC8\x65\x9A\x74\x69\x6E\x61\r\nCharsetCode=238\r\n"
                           "LangID=1029\r\n"
                           "0=\"Stiskn\xECte \\\"Start\\\"\\r\\nnebo \\q\"\r\n"
                           "162=Projekty (*.kvx)\\000*.kvx\\000\r\n"
                           "1=Zastavit\\000 a zbytek\r\n"
                           "400=  \r\n"));
    const LanguageList list = ScanLanguages(Folder());
    ASSERT_TRUE(ApplyLanguage(Entry(list, "Čeština")));
    EXPECT_EQ(UiText(0), "Stiskněte \"Start\"\r\nnebo \\");
    // The last \000 ends the second part and the added NUL closes the list, hence two at the end.
    EXPECT_EQ(UiText(162), "Projekty (*.kvx)\0*.kvx\0\0"s);
    // The key is there with nothing but blanks, which gives an empty text. Slot 2 is not in the
    // file at all and keeps its built-in text.
    EXPECT_EQ(UiText(400), "");
    EXPECT_EQ(UiText(1), "Zastavit") << "a text other than the file filter ends at its NUL";
    EXPECT_EQ(UiText(2), BuiltinUiText(2));
    EXPECT_EQ(CurrentPreferences.Language, 1029);
    EXPECT_EQ(CurrentPreferences.LanguageName, "Čeština");
}

TEST_F(LanguageFiles, SwitchingBackRestoresEveryBuiltinText) {
    std::string all = Header("LanguageName=Every\n");
    for (int i = 0; i < kUiStringCount; ++i)
        all += std::to_string(i) + "=x" + std::to_string(i) + "\n";
    Write("every.lng", all);
    const LanguageList list = ScanLanguages(Folder());
    ApplyLanguage(Entry(list, "Every"));
    // Makes sure that the file took effect; otherwise the comparison after switching back would
    // prove nothing.
    EXPECT_EQ(UiText(412), "x412");
    // The first entry of a scan is the built-in one, so this is how a user returns to English.
    ApplyLanguage(list.front());
    for (int i = 0; i < kUiStringCount; ++i) EXPECT_EQ(UiText(i), BuiltinUiText(i)) << i;
    EXPECT_EQ(CurrentPreferences.Language, 0);
    EXPECT_EQ(CurrentPreferences.LanguageName, "");
}

TEST_F(LanguageFiles, FileGoneBeforeApplyKeepsBuiltinTexts) {
    Write("gone.lng", Header("LanguageName=Gone\n26=x\n"));
    const LanguageList list = ScanLanguages(Folder());
    // Removed between scan and apply. The list still has the entry, but the texts are read from
    // the file when it is applied.
    std::remove((Folder() + "gone.lng").c_str());
    EXPECT_FALSE(ApplyLanguage(Entry(list, "Gone")));
    EXPECT_EQ(UiText(26), BuiltinUiText(26));
    // The choice is recorded although applying failed, so the preferences name the language while
    // the texts are the built-in ones.
    EXPECT_EQ(CurrentPreferences.LanguageName, "Gone");
}

TEST_F(LanguageFiles, Choose) {
    Write("de1.lng", Header("LanguageName=Deutsch\nLangID=1031\n"));
    Write("de2.lng", Header("LanguageName=Deutsch (neu)\nLangID=1031\n"));
    Write("ru.lng", Header("LanguageName=Russian\nLangID=1049\n"));
    const LanguageList list = ScanLanguages(Folder());
    struct Case {
        uint16_t langId;
        std::string name;
        std::optional<std::string> chosen;  // none: the built-in entry
    };
    // A name, if given, decides alone: for "Klingon" the identifier 1049 would match the Russian
    // file, yet the built-in entry is expected. The identifier is used when the name is empty.
    const Case cases[] = {
        {1049, "", "Russian"},
        {1031, "", "Deutsch (neu)"},  // the same LangID twice: the later file wins
        {1031, "Deutsch", "Deutsch"},
        {1049, "Klingon", std::nullopt},  // a remembered name that is gone: English
        {1036, "", std::nullopt},
        {0, "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseLanguage(list, c.langId, c.name).languageName, c.chosen)
            << "langId " << c.langId << " name '" << c.name << "'";
}

TEST_F(LanguageFiles, FirstStartUsesTheLocaleLanguage) {
    Write("de.lng", Header("LanguageName=Deutsch\nLangID=1031\n"));
    Write("ru.lng", Header("LanguageName=Russian\nLangID=0x419\n"));
    const LanguageList list = ScanLanguages(Folder());
    // Both variables rank above LANG and may be set where the tests run, so they are removed to
    // let LANG decide.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    // No identifier and no name: nothing is remembered yet, so the locale is asked.
    CurrentPreferences.Language = 0;
    CurrentPreferences.LanguageName.clear();
    {
        ScopedEnv lang("LANG", "ru_RU.UTF-8");
        EXPECT_EQ(ChooseStartLanguage(list).languageName, "Russian");
    }
    {
        ScopedEnv lang("LANG", "fr_FR.UTF-8");
        EXPECT_FALSE(ChooseStartLanguage(list).languageName);
    }
    CurrentPreferences.Language = 1031;  // remembered wins over the locale
    ScopedEnv lang("LANG", "ru_RU.UTF-8");
    EXPECT_EQ(ChooseStartLanguage(list).languageName, "Deutsch");
}

// Which entry a start takes: a choice once made sticks, "English (default)" included, and a
// first start under a territory no file names takes the file of the same primary language.
TEST_F(LanguageFiles, StartChoiceKeepsTheUsersChoiceAndMatchesThePrimaryLanguage) {
    // The identifiers in hex show the relations: 1031 is 0x0407 and 2055 is 0x0807, both language
    // 7; 1040 is 0x0410 and 2064 is 0x0810, both language 0x10.
    Write("de.lng", Header("LanguageName=Deutsch\nLangID=1031\n"));
    Write("de_ch.lng", Header("LanguageName=Deutsch (Schweiz)\nLangID=2055\n"));
    // Its 0 equals the value that stands for nothing remembered, so the cases that expect the
    // built-in entry also show that this file is not taken by mistake.
    Write("x.lng", Header("LanguageName=Without identifier\n"));  // LangID 0
    Write("it.lng", Header("LanguageName=Italiano\nLangID=1040\n"));
    Write("it_ch.lng", Header("LanguageName=Italiano (Svizzera)\nLangID=2064\n"));
    Write("pt.lng", Header("LanguageName=Português\nLangID=2070\n"));  // pt_PT, 0x0816
    const LanguageList list = ScanLanguages(Folder());
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    // lang is the environment of the start; language, name and chosen are what the preferences
    // hold from before.
    struct Case {
        const char* lang;
        int32_t language;
        std::string name;
        bool chosen;
        std::optional<std::string> expected;  // none: the built-in entry
    };
    // The first and the last row share a locale and differ in the remembered identifier. With 0
    // the locale gives 3079 (0x0C07), and the German file is found by its primary language. With
    // 3079 remembered an exact match is required, and no file has it. For de_LU both German files
    // share the primary language, and 1031 wins as the main territory.
    const Case cases[] = {
        {"de_AT.UTF-8", 0, "", false, "Deutsch"},  // 3079: German by its primary language
        {"de_CH.UTF-8", 0, "", false, "Deutsch (Schweiz)"},  // an exact match comes first
        {"de_LU.UTF-8", 0, "", false, "Deutsch"},  // the language's main territory first
        {"fr_CH.UTF-8", 0, "", false, std::nullopt},
        {"it_CH.UTF-8", 0, "", false, "Italiano (Svizzera)"},  // exact, though a main one exists
        {"it_IT.UTF-8", 0, "", false, "Italiano"},
        {"pt_BR.UTF-8", 0, "", false, "Português"},  // no main territory file: the one there is
        {"C", 0, "", false, std::nullopt},
        {"de_DE.UTF-8", 0, "", true, std::nullopt},  // English (default), chosen: it sticks
        {"de_AT.UTF-8", 1031, "Deutsch", true, "Deutsch"},
        {"de_AT.UTF-8", 3079, "", false, std::nullopt},  // remembered: no locale guess
    };
    for (const Case& c : cases) {
        ScopedEnv lang("LANG", c.lang);
        CurrentPreferences.Language = c.language;
        CurrentPreferences.LanguageName = c.name;
        CurrentPreferences.LanguageChosen = c.chosen;
        EXPECT_EQ(ChooseStartLanguage(list).languageName, c.expected)
            << c.lang << " Language " << c.language << " name '" << c.name << "' chosen "
            << c.chosen;
    }
}

// Through the settings store, as from one start to the next: the built-in English chosen by a
// German user is what the next start takes.
TEST_F(LanguageFiles, ChosenEnglishSurvivesTheSettingsStore) {
    Write("de.lng", Header("LanguageName=Deutsch\nLangID=1031\n"));
    const LanguageList list = ScanLanguages(Folder());
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    // Default preferences stand for a first start, where the locale leads to German.
    CurrentPreferences = UserPreferences{};
    ASSERT_EQ(ChooseStartLanguage(list).languageName, "Deutsch");
    // The built-in entry leaves Language 0 and an empty LanguageName, the same as before a first
    // choice. This flag alone tells the two apart, so it has to be saved with them.
    CurrentPreferences.LanguageChosen = true;
    ApplyLanguage(list.front());
    ASSERT_TRUE(SettingsStore::SaveUserPreferences(CurrentPreferences));
    // Back to the defaults, so that the flag checked below can only come from the store.
    CurrentPreferences = UserPreferences{};
    SettingsStore::LoadUserPreferences(CurrentPreferences);
    EXPECT_TRUE(CurrentPreferences.LanguageChosen);
    // LANG still asks for German; the stored choice has to win over it.
    EXPECT_FALSE(ChooseStartLanguage(list).languageName);
}

}  // namespace
}  // namespace kvx

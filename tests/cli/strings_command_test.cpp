/*
 * Checks that the output of the strings command works as a language file. The first test parses it
 * as INI and compares each slot with the built-in text; the second saves it, scans and applies it
 * like any other language, then releases the strings again.
 */
#include <gtest/gtest.h>

#include "cli/cli_test_util.h"
#include "support/temp_dir.h"
#include "texts/escapes.h"
#include "texts/ini_reader.h"
#include "texts/language_files.h"
#include "texts/ui_strings.h"

namespace kvx::test {
namespace {

TEST(StringsCommand, ReadsBackAsTheBuiltinTable) {
    const CliResult r = RunCliWith({"strings"});
    ASSERT_EQ(r.status, 0) << r.err;
    const IniFile ini = ParseIni(r.out);
    EXPECT_EQ(ini.Get(kLanguageSection, "LanguageName"), "English");
    for (int i = 0; i < kUiStringCount; ++i) {
        const std::string written = ini.Get(kLanguageSection, std::to_string(i));
        if (BuiltinUiText(i).empty())
            EXPECT_EQ(written, "") << "slot " << i;
        else
            EXPECT_EQ(UnescapeLanguageText(written), BuiltinUiText(i)) << "slot " << i;
    }
}

TEST(StringsCommand, OutputIsALanguageFile) {
    // The blanks around the name must survive both writing and scanning.
    const CliResult r = RunCliWith({"strings", "--language-name", "  Test  "});
    ASSERT_EQ(r.status, 0) << r.err;
    TempDir dir;
    WriteFileBytes(dir.File("test.lng"), r.out);
    const LanguageList list = ScanLanguages(dir.path());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.back().languageName, "  Test  ");
    EXPECT_EQ(list.back().charsetCode, 1);
    ApplyLanguage(list.back());
    int replaced = 0;
    for (int i = 0; i < kUiStringCount; ++i) {
        EXPECT_EQ(UiText(i), BuiltinUiText(i)) << "slot " << i;
        // The texts are equal either way, so only the address shows whether a slot now comes from
        // the file or still from the built-in table.
        if (&UiText(i) != &BuiltinUiText(i)) ++replaced;
    }
    EXPECT_EQ(replaced, 400) << "every non-empty slot came from the file";
    ReleaseUiStringsAtExit();
}

}  // namespace
}  // namespace kvx::test

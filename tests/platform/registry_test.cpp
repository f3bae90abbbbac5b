/*
 * Exercises a store of typed values under nested keys that is kept as one text file per hive, from
 * plain round trips to damaged files and several processes writing at once. Tests that touch files
 * first create a ScopedConfigHome, whose folder then holds the hives. Where a test supplies its
 * own file text, CreateKey runs first, so the hive is already in place when it is overwritten.
 * LastReadWarnings speaks of the latest read, so it is checked directly after the calls it
 * concerns.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace kvx::registry {
namespace {

using namespace std::string_literals;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Three levels deep, so creating it also brings its parent keys into being.
const std::string kKey = "Software\\Velmora\\Korvexambler";

// Puts type and data into one string, so a single comparison covers both and the same text as sz
// and expand-sz still differs. The brackets make trailing spaces visible in a failure message.
std::string Describe(const Value& v) {
    switch (v.type) {
        case ValueType::Dword:
            return "dword " + std::to_string(v.dword);
        case ValueType::Sz:
            return "sz [" + v.text + "]";
        case ValueType::ExpandSz:
            return "expand-sz [" + v.text + "]";
    }
    return "?";
}

// An absent value gets a word of its own, so it fails a comparison instead of being dereferenced.
std::string Describe(const std::optional<Value>& v) { return v ? Describe(*v) : "absent"; }

// The fields are type, number and text; the one that does not fit the type stays zero or empty.
Value Sz(const std::string& text) { return {ValueType::Sz, 0, text}; }
Value ExpandSz(const std::string& text) { return {ValueType::ExpandSz, 0, text}; }
Value Dword(uint32_t d) { return {ValueType::Dword, d, {}}; }

// The mask drops the file type and keeps the permission bits along with set-id and sticky, so the
// result compares directly with 0600. A failed stat gives 0, which matches no mode expected here.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(Registry, ValuesComeBackAsWritten) {
    test::ScopedConfigHome home;
    struct Case {
        // Also used as the value's name, so names with spaces are stored too.
        const char* label;
        Value value;
    } cases[] = {
        {"dword zero", Dword(0)},
        {"dword max", Dword(0xFFFFFFFFu)},
        {"empty text", Sz("")},
        {"quotes and backslashes", Sz("C:\\Pics\\\"best\" \\\\server\\")},
        {"trailing spaces", Sz("proxy.local   ")},
        {"CR and LF", Sz("line one\r\nline two\n")},
        {"non-ASCII UTF-8", Sz("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\xB7")},
        {"NUL inside", Sz(std::string("a\0b", 3))},
        {"not UTF-8", Sz("\xFF\xFE latin1 \xE9\xC3")},
        {"expand-sz", ExpandSz("%HOME%\\pics")},
        {"expand-sz with NUL at end", ExpandSz(std::string("x\0", 2))},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, c.label, c.value)) << c.label;
    }
    // Another write must keep every value, and the file must read back without a complaint.
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "other", Dword(7)));
    for (const Case& c : cases) {
        std::optional<Value> got = GetValue(Hive::CurrentUser, kKey, c.label);
        EXPECT_EQ(Describe(got), Describe(c.value)) << c.label;
        // A lost NUL is hard to see in printed text, so the sizes are compared as well: "a\0b"
        // must come back with 3 bytes.
        if (got && c.value.type != ValueType::Dword) {
            EXPECT_EQ(got->text.size(), c.value.text.size()) << c.label;
        }
    }
    EXPECT_TRUE(LastReadWarnings().empty());
}

// Text with a line break cannot stand between quotes on one line, so it is written as hex(1):
// UTF-16LE with a closing NUL, which turns "a\nb" into 61,00,0a,00,62,00,00,00. Expand-sz takes
// the same form as hex(2). Quotes and backslashes only need a backslash before them.
TEST(Registry, FileIsInTheEditorsFormatAndPrivate) {
    test::ScopedConfigHome home;
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "UseTooltips", Dword(1)));
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "ProxyUrl", Sz("a\"b\\c")));
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "Multi", Sz("a\nb")));
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "Path", ExpandSz("%A%")));
    // A key without values still gets its section line, and the second hive goes into a file of
    // its own.
    ASSERT_TRUE(CreateKey(Hive::ClassesRoot, ".kvx"));

    EXPECT_EQ(ReadFileBytes(HiveFilePath(Hive::CurrentUser)),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\Software\\Velmora\\Korvexambler]\n"
              "\"UseTooltips\"=dword:00000001\n"
              "\"ProxyUrl\"=\"a\\\"b\\\\c\"\n"
              "\"Multi\"=hex(1):61,00,0a,00,62,00,00,00\n"
              "\"Path\"=hex(2):25,00,41,00,25,00,00,00\n"
              "\n");
    EXPECT_EQ(ReadFileBytes(HiveFilePath(Hive::ClassesRoot)),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\.kvx]\n\n");
    EXPECT_EQ(HiveFilePath(Hive::CurrentUser), home.ProgramDir() + "/user.reg");
    // Only the owner may enter the folder or open the files, and the lock file beside the hive is
    // held to the same rule.
    EXPECT_EQ(ModeOf(home.ProgramDir()), 0700u);
    EXPECT_EQ(ModeOf(HiveFilePath(Hive::CurrentUser)), 0600u);
    EXPECT_EQ(ModeOf(HiveFilePath(Hive::CurrentUser) + ".lock"), 0600u);
}

// The newline at the end forces the hex form. 101 characters and the closing NUL make 204 bytes,
// far too many for one line.
TEST(Registry, LongHexIsContinuedAndReadBack) {
    test::ScopedConfigHome home;
    std::string text(100, 'x');
    text += "\n";
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "Long", Sz(text)));
    std::string file = ReadFileBytes(HiveFilePath(Hive::CurrentUser));
    size_t longest = 0;
    // Finds the longest line; end is the position of its newline. The walk relies on the file
    // ending in a newline.
    for (size_t start = 0, end; start < file.size(); start = end + 1) {
        end = file.find('\n', start);
        longest = std::max(longest, end - start);
    }
    EXPECT_LE(longest, 80u) << file;
    // A continued line ends in a comma and a backslash, and the next one starts with two spaces.
    EXPECT_NE(file.find(",\\\n  "), std::string::npos) << file;
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, "Long")), Describe(Sz(text)));
}

// The second write changes the number to 9, yet the list still shows the name from the first
// write. The lookup also ends its key in a backslash, which makes no difference.
TEST(Registry, NamesAndKeysMatchWithoutCaseAndKeepTheirFirstSpelling) {
    test::ScopedConfigHome home;
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "cfg_Autosave", Dword(5)));
    ASSERT_TRUE(SetValue(Hive::CurrentUser, "SOFTWARE\\velmora\\KORVEXAMBLER", "CFG_AUTOSAVE",
                         Dword(9)));
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, "software\\Velmora\\korvexambler\\",
                                "cfg_autosave")),
              "dword 9");
    std::vector<NamedValue> list = ListValues(Hive::CurrentUser, kKey);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "cfg_Autosave");

    // Replacing a value of another type keeps one value; deleting first renames it.
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "Cfg_AutoSave", Sz("text")));
    EXPECT_EQ(ListValues(Hive::CurrentUser, kKey).size(), 1u);
    ASSERT_TRUE(DeleteValue(Hive::CurrentUser, kKey, "CFG_autosave"));
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "cfg_AutoSave", Dword(1)));
    list = ListValues(Hive::CurrentUser, kKey);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "cfg_AutoSave");
}

// Deleting what is not there succeeds, and so does creating a key twice, so callers need not ask
// first.
TEST(Registry, KeysAreCreatedAndDeletedWithTheirSubKeys) {
    test::ScopedConfigHome home;
    EXPECT_FALSE(KeyExists(Hive::CurrentUser, kKey));
    EXPECT_TRUE(DeleteValue(Hive::CurrentUser, kKey, "nothing"));
    EXPECT_TRUE(DeleteKey(Hive::CurrentUser, kKey));
    ASSERT_TRUE(CreateKey(Hive::CurrentUser, kKey));
    ASSERT_TRUE(CreateKey(Hive::CurrentUser, kKey));
    EXPECT_TRUE(KeyExists(Hive::CurrentUser, kKey));
    EXPECT_TRUE(KeyExists(Hive::CurrentUser, "Software\\Velmora"));
    EXPECT_FALSE(KeyExists(Hive::ClassesRoot, kKey));

    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey + "\\Sub", "a", Dword(1)));
    // Deletion has to match whole path parts: a bare comparison of the first characters would take
    // this key along with kKey.
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey + "Other", "b", Dword(2)));
    ASSERT_TRUE(DeleteKey(Hive::CurrentUser, "software\\velmora\\korvexambler"));
    EXPECT_FALSE(KeyExists(Hive::CurrentUser, kKey));
    EXPECT_FALSE(KeyExists(Hive::CurrentUser, kKey + "\\Sub"));
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey + "Other", "b")), "dword 2")
        << "a key that only shares the name's start stays";
}

// Covers CRLF line ends, a comment, "@" for the value with the empty name, and hex data continued
// on a second line. hex(4) is a number with its lowest byte first, so 02,01,00,00 is 0x0102, or
// 258. A dword may have fewer than eight digits: 1f is 31.
TEST(Registry, ReadsTheEditorsOwnExport) {
    test::ScopedConfigHome home;
    ASSERT_TRUE(CreateKey(Hive::CurrentUser, kKey));
    WriteFileBytes(HiveFilePath(Hive::CurrentUser),
                   "Windows Registry Editor Version 5.00\r\n"
                   "\r\n"
                   "; exported by hand\r\n"
                   "[HKEY_CURRENT_USER\\Software\\Velmora\\Korvexambler]\r\n"
                   "@=\"default\"\r\n"
                   "\"Help\"=hex(2):25,00,41,00,\\\r\n"
                   "  25,00,00,00\r\n"
                   "\"Num\"=hex(4):02,01,00,00\r\n"
                   "\"Short\"=dword:1f\r\n");
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, "")), "sz [default]");
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, "help")), "expand-sz [%A%]");
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, "Num")), "dword 258");
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, "Short")), "dword 31");
    EXPECT_TRUE(LastReadWarnings().empty());

    // The editor's UTF-16LE file is read too.
    std::string wide = "\xFF\xFE";
    // The two bytes before this are the UTF-16LE byte order mark. The text is plain ASCII, so each
    // character becomes itself followed by a zero byte.
    for (char c : std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_CURRENT_USER\\Software\\Velmora\\Korvexambler]\r\n"
                              "\"Wide\"=\"yes\"\r\n")) {
        wide += c;
        wide += '\0';
    }
    WriteFileBytes(HiveFilePath(Hive::CurrentUser), wide);
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, "Wide")), "sz [yes]");
}

// Value has no type for plain binary or hex(7) data, and a single byte is only half a UTF-16 unit,
// so all three read as absent. Their lines must still pass through a write unchanged, or saving
// one setting would destroy data that the program does not understand.
TEST(Registry, ValuesOfOtherTypesReadAsAbsentAndSurviveWrites) {
    test::ScopedConfigHome home;
    ASSERT_TRUE(CreateKey(Hive::CurrentUser, kKey));
    WriteFileBytes(HiveFilePath(Hive::CurrentUser),
                   "Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_CURRENT_USER\\Software\\Velmora\\Korvexambler]\n"
                   "\"Bin\"=hex:01,02\n"
                   "\"Multi\"=hex(7):61,00,00,00,00,00\n"
                   "\"Odd\"=hex(1):61\n");
    for (const char* name : {"Bin", "Multi", "Odd"}) {
        EXPECT_FALSE(GetValue(Hive::CurrentUser, kKey, name)) << name;
    }
    // The list agrees with GetValue and leaves out what cannot be read.
    EXPECT_TRUE(ListValues(Hive::CurrentUser, kKey).empty());
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "New", Dword(3)));
    std::string file = ReadFileBytes(HiveFilePath(Hive::CurrentUser));
    EXPECT_NE(file.find("\"Bin\"=hex:01,02\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\"Multi\"=hex(7):61,00,00,00,00,00\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\"Odd\"=hex(1):61\n"), std::string::npos) << file;

    // A program value of that name replaces it.
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "bin", Sz("now text")));
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, "BIN")), "sz [now text]");
    // Only the binary value was written with "=hex:", so this shows that the old line is gone and
    // not merely followed by a new one.
    EXPECT_EQ(ReadFileBytes(HiveFilePath(Hive::CurrentUser)).find("=hex:"), std::string::npos);
}

// A damaged line costs only itself, and parsing goes on with the next. The section line without
// its bracket still opens the key, since Good1 and Good2 are found there. Of two values with the
// same name the later one counts.
TEST(Registry, CorruptFileKeepsEveryReadableValueAndReportsTheRest) {
    test::ScopedConfigHome home;
    ASSERT_TRUE(CreateKey(Hive::CurrentUser, kKey));
    const std::string path = HiveFilePath(Hive::CurrentUser);
    // The s suffix at the end keeps the whole text, since the garbage line contains a NUL where a
    // C string would stop.
    WriteFileBytes(path, "Windows Registry Editor Version 5.00\n"
                         "\"Orphan\"=dword:00000001\n"
                         "[HKEY_CURRENT_USER\\Software\\Velmora\\Korvexambler\n"
                         "\"Good1\"=dword:00000002\n"
                         "\"BadHex\"=hex(2):4x,00\n"
                         "\"NoQuote\"=\"abc\n"
                         "\"NoQuoteName=dword:00000001\n"
                         "\"BadDword\"=dword:123456789\n"
                         "\"Junk\"=\x01\x02\xFF\n"
                         "\xFF\xFE\x00\x80garbage\n"
                         "\"Good2\"=\"two\"\n"
                         "\"TrailingText\"=\"x\" y\n"
                         "\"Good1\"=dword:00000003\n"s);
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, "Good1")), "dword 3");
    EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, "Good2")), "sz [two]");
    std::vector<std::string> expected = {
        path + ":2: value outside a key",
        path + ":3: section line without ']'",
        path + ":5: bad hex data",
        path + ":6: missing closing quote",
        path + ":7: missing closing quote",
        path + ":8: bad dword data",
        path + ":9: unreadable value data",
        path + ":10: unreadable line",
        path + ":12: text after the closing quote",
        path + ":13: value \"Good1\" appears twice; the later one is used",
    };
    EXPECT_EQ(LastReadWarnings(), expected);

    // A write keeps every readable value and the file reads cleanly afterwards.
    ASSERT_TRUE(SetValue(Hive::CurrentUser, kKey, "Good3", Dword(4)));
    // These are Good1, Good2 and Good3. TrailingText was dropped as a whole, not kept up to its
    // closing quote.
    EXPECT_EQ(ListValues(Hive::CurrentUser, kKey).size(), 3u);
    EXPECT_TRUE(LastReadWarnings().empty());
}

// Parses text without a file; the last argument is just the name put before the line numbers. The
// first line gives two warnings, because it is not the header and is then still read as a section.
// As "[]" opens no key, the value below it has nowhere to go and is dropped.
TEST(Registry, MissingHeaderAndEmptySectionAreReported) {
    std::vector<std::string> warnings;
    HiveText hive = ParseHiveText("[]\n\"a\"=dword:1\n[K]\n\"b\"=dword:2\n", &warnings, "f");
    ASSERT_EQ(hive.keys.size(), 1u);
    EXPECT_EQ(hive.keys[0].path, "K");
    ASSERT_EQ(hive.keys[0].values.size(), 1u);
    EXPECT_EQ(warnings, (std::vector<std::string>{"f:1: missing header line",
                                                   "f:1: section without a key path",
                                                   "f:2: value outside a key"}));
}

TEST(Registry, WarningsStopAtAHundredAndCountTheRest) {
    std::string junk;
    for (int i = 0; i < 1000; ++i) junk += "x\n";
    std::vector<std::string> warnings;
    ParseHiveText(junk, &warnings, "f");
    ASSERT_EQ(warnings.size(), 101u);
    EXPECT_EQ(warnings[0], "f:1: missing header line");
    EXPECT_EQ(warnings[99], "f:99: unreadable line");
    EXPECT_EQ(warnings[100], "f:100: and 901 more lines not listed here");
}

TEST(Registry, UnusableConfigFolderGivesNothingAndRefusesWrites) {
    test::TempDir dir;
    test::WriteFileBytes(dir.File("file"), "not a folder");
    {
        test::ScopedConfigHome outer;
        // A regular file stands where the folder should be, so nothing can be created below it.
        // Writes must then report failure and reads must find nothing.
        setenv("XDG_CONFIG_HOME", dir.File("file").c_str(), 1);
        EXPECT_FALSE(SetValue(Hive::CurrentUser, kKey, "a", Dword(1)));
        EXPECT_FALSE(CreateKey(Hive::ClassesRoot, ".kvx"));
        EXPECT_FALSE(DeleteValue(Hive::CurrentUser, kKey, "a"));
        EXPECT_FALSE(GetValue(Hive::CurrentUser, kKey, "a"));
        EXPECT_FALSE(KeyExists(Hive::CurrentUser, kKey));
        EXPECT_TRUE(ListValues(Hive::CurrentUser, kKey).empty());
    }
    {
        // A hive that exists but cannot be read is not replaced by an empty one.
        test::ScopedConfigHome home;
        ASSERT_TRUE(CreateKey(Hive::CurrentUser, kKey));
        std::string hivePath = HiveFilePath(Hive::CurrentUser);
        ASSERT_EQ(::unlink(hivePath.c_str()), 0);
        // A folder at the hive's path exists but cannot be read as a file. Unlike a file without
        // read permission, it also stops root, so the test does not depend on who runs it.
        ASSERT_EQ(::mkdir(hivePath.c_str(), 0700), 0);
        EXPECT_FALSE(SetValue(Hive::CurrentUser, kKey, "a", Dword(1)));
        EXPECT_FALSE(GetValue(Hive::CurrentUser, kKey, "a"));
        // Nor is an endless one read without end.
        ASSERT_EQ(::rmdir(hivePath.c_str()), 0);
        // This device never reaches an end of file, so a reader that waits for one would hang. The
        // write fails too, since it must not replace contents it could not read.
        ASSERT_EQ(::symlink("/dev/zero", hivePath.c_str()), 0);
        EXPECT_FALSE(GetValue(Hive::CurrentUser, kKey, "a"));
        EXPECT_FALSE(SetValue(Hive::CurrentUser, kKey, "a", Dword(1)));
    }
    {
        // A key path or name that would break its line is refused.
        test::ScopedConfigHome home;
        // Written out as it is, this key would add a section line of its own, and the name below
        // would add a second value line. The last check shows that the refused calls created
        // nothing.
        EXPECT_FALSE(SetValue(Hive::CurrentUser, kKey + "\n[x]", "a", Dword(1)));
        EXPECT_FALSE(SetValue(Hive::CurrentUser, kKey, "a\r\n\"b\"=dword:1", Dword(1)));
        EXPECT_FALSE(CreateKey(Hive::CurrentUser, std::string("a\0b", 3)));
        EXPECT_FALSE(KeyExists(Hive::CurrentUser, kKey));
    }
}

// Saving one value rewrites a file that holds all of them. If two processes started from the same
// contents, the later one would wipe out the other's value, so reading and writing must happen
// under one lock. The folder is set up before the fork, which makes the children share one hive.
TEST(Registry, ConcurrentProcessesLoseNoValues) {
    test::ScopedConfigHome home;
    constexpr int kProcesses = 4;
    constexpr int kValuesEach = 30;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // A child leaves through _exit, which runs no destructors, so it neither ends the life of
        // the parent's home object nor goes on into the checks below.
        if (pid == 0) {
            bool ok = true;
            for (int k = 0; k < kValuesEach; ++k) {
                std::string name = "p" + std::to_string(p) + "_" + std::to_string(k);
                // The old result comes last because && stops at the first false: with ok in front,
                // one failure would skip the remaining writes.
                ok = SetValue(Hive::CurrentUser, kKey, name, Dword(static_cast<uint32_t>(k))) &&
                     SetValue(Hive::CurrentUser, kKey, "shared", Dword(static_cast<uint32_t>(p))) &&
                     ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // One deadline for all children together, so a deadlock on the lock file ends the test after
    // about two minutes instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (pid_t pid : children) {
        // If waitpid itself fails, this value stays and does not count as a normal exit.
        int status = -1;
        // With WNOHANG the call returns 0 while the child still runs. A child killed at the
        // deadline ends by a signal, so the exit check below fails for it.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
    }
    std::vector<NamedValue> values = ListValues(Hive::CurrentUser, kKey);
    // 4 processes with 30 names each, and one shared name, make 121. The number in the shared
    // value is not checked, as it depends on which child wrote last.
    EXPECT_EQ(values.size(), static_cast<size_t>(kProcesses * kValuesEach + 1));
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < kValuesEach; ++k) {
            std::string name = "p" + std::to_string(p) + "_" + std::to_string(k);
            EXPECT_EQ(Describe(GetValue(Hive::CurrentUser, kKey, name)), "dword " + std::to_string(k))
                << name;
        }
    }
    EXPECT_TRUE(LastReadWarnings().empty());
}

}  // namespace
}  // namespace kvx::registry

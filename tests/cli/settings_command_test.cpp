/*
 * Drives the settings command through RunCliWith and checks its exit status, stdout and stderr.
 * Results are compared with what SettingsStore reads directly, and some values are written through
 * SettingsStore first, to get past the checks the command makes. The command and the direct calls
 * work on the same store, so the order of writes within a test matters. Covered are set, get, list
 * and unset, the hiding of the proxy password, damaged stored lines and a configuration folder
 * that cannot be written.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli/cli_test_util.h"
#include "platform/registry.h"
#include "platform/secret.h"
#include "platform/settings_store.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

// True for exactly one line with its newline: "a\n" passes, while "a" and "a\nb\n" do not. The
// empty check is needed because size() - 1 would wrap to npos, the very value find returns when
// there is no newline.
bool OneLine(const std::string& text) {
    return !text.empty() && text.find('\n') == text.size() - 1;
}

// Each test gets a new home_, so it starts with nothing stored; the list test depends on that.
class SettingsCommandTest : public ::testing::Test {
protected:
    ScopedConfigHome home_;
};

TEST_F(SettingsCommandTest, SetThenGetPrintsTheValueAlone) {
    CliResult set = RunCliWith({"settings", "set", "SpeedLimit", "2000", "--type", "dword"});
    EXPECT_EQ(set.status, 0) << set.err;
    CliResult get = RunCliWith({"settings", "get", "SpeedLimit"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "2000\n");
    // The second argument is the fallback, so a value that was not stored would show up as 0.
    EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 0), 2000);

    // Known names take their own type and spelling; hex and negative numbers are accepted.
    struct Case {
        // set holds the arguments after "settings set"; get may spell the name differently, to
        // show that lookup ignores case.
        std::vector<std::string> set;
        const char* get;
        const char* printed;
    };
    // 0x1F90 is 4096 + 3840 + 144 = 8080. 0x80000000 fills the top bit of 32 and so reads back as
    // the lowest signed number. The trailing space of a text is kept, and $HOME is printed as
    // stored, not expanded.
    const Case cases[] = {
        {{"proxyport", "0x1F90"}, "ProxyPort", "8080\n"},
        {{"SpeedLimit", "-5"}, "speedlimit", "-5\n"},
        {{"SpeedLimit", "0x80000000"}, "SpeedLimit", "-2147483648\n"},
        {{"ProxyUrl", "proxy.local "}, "PROXYURL", "proxy.local \n"},
        {{"tracefile", "$HOME/t.txt", "--type", "expand-sz"}, "tracefile", "$HOME/t.txt\n"},
        {{"Custom", "x", "--type", "sz"}, "custom", "x\n"},
        {{"UseTooltips", "0"}, "UseTooltips", "0\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"settings", "set"};
        args.insert(args.end(), c.set.begin(), c.set.end());
        CliResult r = RunCliWith(args);
        EXPECT_EQ(r.status, 0) << c.set[0] << ": " << r.err;
        CliResult g = RunCliWith({"settings", "get", c.get});
        EXPECT_EQ(g.out, c.printed) << c.get;
    }
    // get finds a name in any case, so only the raw list of stored values can show which spelling
    // was written.
    bool spelledAsKnown = false;
    for (const auto& v : SettingsStore::ListValues()) spelledAsKnown |= v.name == "ProxyPort";
    EXPECT_TRUE(spelledAsKnown) << "\"proxyport\" is written as ProxyPort";
}

TEST_F(SettingsCommandTest, ListShowsDefaultsThenOtherValues) {
    CliResult r = RunCliWith({"settings", "list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Checked before the direct writes further down, which would create the folder themselves.
    EXPECT_FALSE(std::filesystem::exists(home_.ProgramDir())) << "listing writes nothing";
    std::vector<std::string> lines = Lines(r.out);
    // The preferences with their defaults, in their order; nothing else is stored yet.
    const size_t preferences = SettingsStore::PreferenceFields().size();
    // The project defaults and the trace path follow the preferences, by their own names.
    ASSERT_EQ(lines.size(), preferences + 6) << r.out;
    EXPECT_EQ(lines[preferences], "cfg_AllowDupes = 1 (default)");
    EXPECT_EQ(lines[preferences + 3], "cfg_NumThreads = 5 (default)");
    EXPECT_EQ(lines[preferences + 5], "tracefile = \"\" (default)");
    EXPECT_EQ(lines[0], "UseTooltips = 1 (default)");
    EXPECT_EQ(lines[3], "Language = 0 (default)");
    EXPECT_EQ(lines[4], "LanguageName = \"\" (default)");
    EXPECT_EQ(lines[16], "SpeedLimit = 0 (default)");
    for (const std::string& line : lines) EXPECT_NE(line.find(" (default)"), std::string::npos);

    // Written directly, since these include values the command would refuse or that are not its
    // own: a text where Language needs a number, a thread count that is not used as stored, and an
    // unknown name.
    ASSERT_TRUE(SettingsStore::WriteNumber("cfg_NumThreads", 9));
    ASSERT_TRUE(SettingsStore::WriteText("tracefile", "/tmp/t.txt"));
    ASSERT_TRUE(SettingsStore::WriteNumber("SpeedLimit", 2000));
    ASSERT_TRUE(SettingsStore::WriteText("Language", "wrong type"));
    ASSERT_TRUE(SettingsStore::WriteNumber("OtherTool", 4));
    lines = Lines(RunCliWith({"settings", "list"}).out);
    // Just one line more than before: four of the five writes change the line of a known name, and
    // only OtherTool adds its own at the end.
    ASSERT_EQ(lines.size(), preferences + 7);
    EXPECT_EQ(lines[3], "Language = 0 (default; stored text value ignored)");
    EXPECT_EQ(lines[16], "SpeedLimit = 2000");
    // Shows both the stored 9 and the 5 that is used in its place, so the user can see why the
    // setting has no effect.
    EXPECT_EQ(lines[preferences + 3], "cfg_NumThreads = 9 (used as 5)");
    EXPECT_EQ(lines[preferences + 5], "tracefile = \"/tmp/t.txt\"");
    EXPECT_EQ(lines[preferences + 6], "OtherTool = 4");

    // Project defaults are read and set by their names.
    EXPECT_EQ(RunCliWith({"settings", "get", "cfg_Timeout"}).out, "5\n");
    // Set in lower case and then found as cfg_Timeout; the 5 printed before it was the default.
    ASSERT_EQ(RunCliWith({"settings", "set", "cfg_timeout", "9"}).status, 0);
    EXPECT_EQ(SettingsStore::FindNumber("cfg_Timeout"), 9);
    EXPECT_EQ(RunCliWith({"settings", "get", "cfg_Timeout"}).out, "9\n");
}

TEST_F(SettingsCommandTest, ProxyPasswordFromStandardInputIsStoredProtected) {
    // The second argument is standard input, which keeps the password off the command line. Its
    // final newline is not part of the password, as the loaded preference shows.
    CliResult r = RunCliWith({"settings", "set", "ProxyPassword"}, "s3cret\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string stored = SettingsStore::ReadText("ProxyPassword");
    EXPECT_TRUE(secret::IsProtected(stored)) << stored;
    UserPreferences prefs;
    SettingsStore::LoadUserPreferences(prefs);
    EXPECT_EQ(prefs.ProxyPassword, "s3cret");

    CliResult get = RunCliWith({"settings", "get", "ProxyPassword"});
    EXPECT_EQ(get.out, "(protected)\n");
    CliResult list = RunCliWith({"settings", "list"});
    EXPECT_NE(list.out.find("ProxyPassword = (protected)\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("s3cret"), std::string::npos);

    // A password typed into the file by hand is not shown either.
    ASSERT_TRUE(SettingsStore::WriteText("ProxyPassword", "plain"));
    EXPECT_EQ(RunCliWith({"settings", "get", "ProxyPassword"}).out, "(stored unprotected)\n");
}

TEST_F(SettingsCommandTest, ErrorsGiveTheirStatusAndOneLine) {
    // Gives the refused sets something to damage; the 7 must still be there after all of them.
    ASSERT_TRUE(SettingsStore::WriteNumber("SpeedLimit", 7));
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Status 1 means the request was understood but the value is absent or no password came in; 2
    // means the arguments were refused. Decimal numbers end at 2147483647, so 2147483648 fails
    // although the same number in hex is accepted; hex fails only past 32 bits, as with
    // 0x100000000. An unknown name without --type is refused too.
    const Case cases[] = {
        {{"settings"}, 2},
        {{"settings", "get"}, 2},
        {{"settings", "get", "NoSuchValue"}, 1},
        {{"settings", "unset", "NoSuchValue"}, 1},
        {{"settings", "set", "NoSuchValue", "1"}, 2},
        {{"settings", "set", "SpeedLimit"}, 2},
        {{"settings", "set", "SpeedLimit", "fast"}, 2},
        {{"settings", "set", "SpeedLimit", "2147483648"}, 2},
        {{"settings", "set", "SpeedLimit", "0x100000000"}, 2},
        {{"settings", "set", "SpeedLimit", "1", "--type", "qword"}, 2},
        {{"settings", "set", "ProxyPassword", "x", "--type", "dword"}, 2},
        {{"settings", "set", "ProxyPassword", "x", "--type", "number"}, 2},
        {{"settings", "set", "ProxyPassword"}, 1},  // nothing on standard input
        {{"settings", "unset"}, 2},
    };
    for (const Case& c : cases) {
        CliResult r = RunCliWith(c.args);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        EXPECT_TRUE(OneLine(r.err)) << shown << "stderr: " << r.err;
    }
    EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 0), 7) << "a refused set changes nothing";

    EXPECT_EQ(RunCliWith({"settings", "unset", "speedlimit"}).status, 0);
    // FindNumber tells a missing value from a stored 0, which ReadNumber with fallback 0 could
    // not.
    EXPECT_EQ(SettingsStore::FindNumber("SpeedLimit"), std::nullopt);
}

TEST_F(SettingsCommandTest, UnreadableHiveLinesAreWarnedAboutOnStderr) {
    ASSERT_TRUE(SettingsStore::WriteNumber("SpeedLimit", 2000));
    std::string hive = registry::HiveFilePath(registry::Hive::CurrentUser);
    // "zz" is not hexadecimal, so this line cannot be read. It is added after a good value to show
    // that one bad line costs neither that value nor the status, and that the warning stays out of
    // stdout.
    WriteFileBytes(hive, ReadFileBytes(hive) + "\"Broken\"=dword:zz\n");
    CliResult r = RunCliWith({"settings", "get", "SpeedLimit"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2000\n");
    EXPECT_NE(r.err.find("warning: " + hive + ":"), std::string::npos) << r.err;
}

// Uses no fixture, because it needs a configuration home that is a plain file: no folder can be
// created below it, so both writes have to fail.
TEST(SettingsCommandUnwritable, WritesFailWithStatusOne) {
    TempDir dir;
    WriteFileBytes(dir.File("plain-file"), "x");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
    std::string previous = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.File("plain-file").c_str(), 1);
    CliResult r = RunCliWith({"settings", "set", "SpeedLimit", "1"});
    CliResult u = RunCliWith({"settings", "unset", "SpeedLimit"});
    // Put back before the checks, so that later tests do not inherit the unusable path.
    setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_EQ(u.status, 1);
}

}  // namespace
}  // namespace kvx::test

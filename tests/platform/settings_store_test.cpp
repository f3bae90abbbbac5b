/*
 * Checks how settings are kept by writing through one layer and reading through the other:
 * SettingsStore on one side, the raw registry calls on the other. Going past SettingsStore lets a
 * test plant a wrong type, play another process, or see what really landed in the store. Fixture
 * tests work in a config home of their own, while the unreachable-store test redirects the
 * environment itself. The last tests cover number parsing, the trace file named by a setting, and
 * the help opener, which remembers a failure and so depends on the order of the steps.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "diag/trace_log.h"
#include "platform/registry.h"
#include "platform/secret.h"
#include "platform/help.h"
#include "support/temp_dir.h"

namespace kvx::test {
namespace {

using registry::Hive;
using registry::Value;
using registry::ValueType;

// The argument is unsigned, as the registry holds it. The sign appears when ReadNumber returns the
// value: 0xFFFFFFFF comes back as -1.
Value Dword(uint32_t v) {
    Value value;
    value.type = ValueType::Dword;
    value.dword = v;
    return value;
}

// Takes a std::string rather than a C string, so a text with an embedded NUL arrives here whole.
Value Text(ValueType type, std::string text) {
    Value value;
    value.type = type;
    value.text = std::move(text);
    return value;
}

// Writes past SettingsStore and whatever batch it has open. A failed ASSERT leaves this helper
// only: the test is marked as failed, but its body goes on.
void Store(const std::string& name, const Value& value) {
    ASSERT_TRUE(registry::SetValue(Hive::CurrentUser, SettingsStore::KeyPath(), name, value));
}

// Gives the value with its type, which SettingsStore's readers do not report.
std::optional<Value> Stored(const std::string& name) {
    return registry::GetValue(Hive::CurrentUser, SettingsStore::KeyPath(), name);
}

// Every preference of a and b, compared by name, for readable failures.
void ExpectSamePreferences(const UserPreferences& a, const UserPreferences& b) {
    // Each field holds a variant of member pointers, so the generic lambda compares switches,
    // numbers and texts alike. A preference that is not in the table is not compared here.
    for (const PreferenceField& field : SettingsStore::PreferenceFields()) {
        std::visit([&](auto member) { EXPECT_EQ(a.*member, b.*member) << field.name; },
                   field.member);
    }
}

class SettingsStoreTest : public ::testing::Test {
protected:
    // Built before the test body and destroyed after it, so the whole body runs on a private
    // config home.
    ScopedConfigHome home_;
};

TEST_F(SettingsStoreTest, EmptyStoreGivesDefaultsAndCreatesTheKey) {
    EXPECT_EQ(SettingsStore::KeyPath(), "Software\\Velmora\\Korvexambler");
    EXPECT_FALSE(registry::KeyExists(Hive::CurrentUser, SettingsStore::KeyPath()));

    UserPreferences prefs;
    // Loading has to overwrite the object, not just fill gaps: these three members start away from
    // their defaults and must end up as in a fresh UserPreferences.
    prefs.UseTooltips = false;
    prefs.SpeedLimit = 77;
    prefs.ProxyUrl = "stale";
    SettingsStore::LoadUserPreferences(prefs);
    ExpectSamePreferences(prefs, UserPreferences{});
    // Pins the defaults themselves, since the comparison above would still pass if a default were
    // changed.
    EXPECT_TRUE(prefs.UseTooltips && prefs.CheckDisconnect && prefs.RememberProject);
    // The load created the key, so even a pure read of the preferences has a side effect on the
    // store.
    EXPECT_TRUE(registry::KeyExists(Hive::CurrentUser, SettingsStore::KeyPath()));
}

TEST_F(SettingsStoreTest, PreferencesRoundTripInTableOrder) {
    UserPreferences prefs;
    // These three switches are on by default, so they are turned off here: a field that save or
    // load skipped would come back on and fail.
    prefs.UseTooltips = false;
    prefs.CheckDisconnect = false;
    prefs.RememberProject = false;
    prefs.Language = 0x0407;
    prefs.LanguageName = "Deutsch";
    prefs.LastProject = "/home/u/series.kvx";
    prefs.DoNotTestConnection = true;
    prefs.UseProxy = true;
    prefs.ProxyUrl = "proxy.local";
    prefs.ProxyPort = 3128;
    prefs.UseProxyAuth = true;
    prefs.ProxyLogin = "me";
    // Inner and trailing spaces belong to the password and must survive both the protection and
    // the store.
    prefs.ProxyPassword = "pa ss ";
    prefs.MinimizeToTray = true;
    prefs.CloseConnectionBySelf = true;
    prefs.NoFancyBackground = true;
    // Numbers are stored as unsigned dwords, so a negative one shows that the sign comes back.
    prefs.SpeedLimit = -1;
    ASSERT_TRUE(SettingsStore::SaveUserPreferences(prefs));

    std::vector<std::string> names;
    // The stored names must equal the table's names in the table's order; an extra, missing or
    // moved value fails. RecentProjects is empty here and adds no name.
    for (const auto& v : SettingsStore::ListValues()) names.push_back(v.name);
    std::vector<std::string> expected;
    for (const auto& field : SettingsStore::PreferenceFields()) expected.push_back(field.name);
    EXPECT_EQ(names, expected);

    UserPreferences loaded;
    SettingsStore::LoadUserPreferences(loaded);
    ExpectSamePreferences(loaded, prefs);
}

TEST_F(SettingsStoreTest, RecentProjectsAreKeptNewestFirstAndAShorterListLeavesNothingBehind) {
    UserPreferences prefs;
    prefs.RecentProjects = {"/p/c.kvx", "/p/b.kvx", "/p/a.kvx"};
    ASSERT_TRUE(SettingsStore::SaveUserPreferences(prefs));
    UserPreferences loaded;
    SettingsStore::LoadUserPreferences(loaded);
    EXPECT_EQ(loaded.RecentProjects, prefs.RecentProjects);

    // One entry after three: the values that held the further entries must be deleted, or the next
    // load would bring old projects back.
    prefs.RecentProjects = {"/p/d.kvx"};
    ASSERT_TRUE(SettingsStore::SaveUserPreferences(prefs));
    // The object still holds three entries from the first load, so this also shows that loading
    // replaces the list and does not append to it.
    SettingsStore::LoadUserPreferences(loaded);
    EXPECT_EQ(loaded.RecentProjects, prefs.RecentProjects);
    EXPECT_FALSE(Stored("RecentProject2"));
}

TEST_F(SettingsStoreTest, ProxyPasswordIsStoredProtectedAndPlainValueIsAccepted) {
    UserPreferences prefs;
    prefs.ProxyPassword = "s3cret";
    ASSERT_TRUE(SettingsStore::SaveUserPreferences(prefs));
    std::optional<Value> stored = Stored("ProxyPassword");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(secret::IsProtected(stored->text)) << stored->text;
    // Searches the raw bytes of the hive file, so the password is found wherever in it the clear
    // text might stand.
    EXPECT_EQ(ReadFileBytes(registry::HiveFilePath(Hive::CurrentUser)).find("s3cret"),
              std::string::npos);
    UserPreferences loaded;
    SettingsStore::LoadUserPreferences(loaded);
    EXPECT_EQ(loaded.ProxyPassword, "s3cret");

    // Text that is not protected is taken as the password itself, so a user can enter one in the
    // store by hand.
    Store("ProxyPassword", Text(ValueType::Sz, "typed-by-hand"));
    SettingsStore::LoadUserPreferences(loaded);
    EXPECT_EQ(loaded.ProxyPassword, "typed-by-hand");
}

TEST_F(SettingsStoreTest, PasswordIsNotStoredInTheClearWithoutAKey) {
    // Planted so that the end of the test can tell a value left alone from one deleted or
    // overwritten.
    Store("ProxyPassword", Text(ValueType::Sz, "kvx1:earlier"));
    // A key that others may read is never used for new protection.
    std::filesystem::create_directories(home_.ProgramDir());
    std::string keyFile = home_.ProgramDir() + "/secret.key";
    WriteFileBytes(keyFile, std::string(32, 'k'));
    std::filesystem::permissions(keyFile, std::filesystem::perms(0644));
    // Precondition for the rest: with this key file in place Protect must refuse, otherwise the
    // save below would succeed and the test would show nothing.
    ASSERT_FALSE(secret::Protect("probe"));

    UserPreferences prefs;
    prefs.ProxyPassword = "s3cret";
    prefs.SpeedLimit = 300;
    // False means that not everything was saved, not that nothing was: the password is held back,
    // while SpeedLimit is still written.
    EXPECT_FALSE(SettingsStore::SaveUserPreferences(prefs));
    EXPECT_EQ(Stored("ProxyPassword")->text, "kvx1:earlier");
    EXPECT_EQ(ReadFileBytes(registry::HiveFilePath(Hive::CurrentUser)).find("s3cret"),
              std::string::npos);
    EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 0), 300) << "the other values are saved";
}

TEST_F(SettingsStoreTest, ValuesOfOtherTypesOrTooLongReadAsAbsent) {
    struct Case {
        const char* what;
        Value stored;
        int32_t number;    // ReadNumber with default 42
        std::string text;  // ReadText
    };
    // The type decides before the content. ReadNumber takes a dword and gives the default for
    // text, even for digits such as "2000"; ReadText takes both string types as stored and gives
    // an empty text for a dword. 1024 bytes still fit, while 1025 read as empty rather than cut.
    // The last row passes the length 4 because a plain literal would end at the NUL; it reads as
    // the two characters before it.
    const Case cases[] = {
        {"text stored as dword", Dword(2000), 2000, ""},
        {"dword with the top bit", Dword(0xFFFFFFFFu), -1, ""},
        {"number stored as text", Text(ValueType::Sz, "2000"), 42, "2000"},
        {"sz", Text(ValueType::Sz, "/tmp/trace.txt"), 42, "/tmp/trace.txt"},
        {"expand-sz, not expanded", Text(ValueType::ExpandSz, "$HOME/t"), 42, "$HOME/t"},
        {"trailing spaces kept", Text(ValueType::Sz, "a b  "), 42, "a b  "},
        {"1024 bytes", Text(ValueType::Sz, std::string(1024, 'x')), 42, std::string(1024, 'x')},
        {"1025 bytes", Text(ValueType::Sz, std::string(1025, 'x')), 42, ""},
        {"ends at an embedded NUL", Text(ValueType::Sz, std::string("ab\0c", 4)), 42, "ab"},
    };
    for (const Case& c : cases) {
        Store("Probe", c.stored);
        EXPECT_EQ(SettingsStore::ReadNumber("Probe", 42), c.number) << c.what;
        // The spelling differs from the stored name on purpose: names match without regard to
        // case, inside a batch and outside.
        EXPECT_EQ(SettingsStore::ReadText("probe"), c.text) << c.what;
        // Ends with the loop pass, so the next Store comes before a new batch and is seen. One
        // batch around the whole loop would go on showing the first row.
        SettingsStore::ReadBatch batch;
        EXPECT_EQ(SettingsStore::ReadNumber("PROBE", 42), c.number) << c.what << ", batched";
        EXPECT_EQ(SettingsStore::ReadText("Probe"), c.text) << c.what << ", batched";
    }
    EXPECT_EQ(SettingsStore::ReadNumber("Absent", 42), 42);

    // The same rules seen through LoadUserPreferences: text in a number field leaves the default,
    // 0.
    Store("SpeedLimit", Text(ValueType::Sz, "2000"));
    // 0x10050 is 65616; without the bits above the low 16 it is 0x50, or 80. A number too large
    // for the port is cut, not refused.
    Store("ProxyPort", Dword(0x10050));
    Store("UseTooltips", Dword(0));
    Store("UseProxy", Dword(2));
    UserPreferences prefs;
    SettingsStore::LoadUserPreferences(prefs);
    EXPECT_EQ(prefs.SpeedLimit, 0);
    EXPECT_EQ(prefs.ProxyPort, 0x50);  // the low 16 bits
    EXPECT_FALSE(prefs.UseTooltips);
    EXPECT_TRUE(prefs.UseProxy);  // any value but 0 is on
}

TEST_F(SettingsStoreTest, WritesReplaceTypeAndSpellingAndKeepTheText) {
    // The same name in other case and with another type: the write below must replace this value,
    // not put a second one beside it.
    Store("SPEEDLIMIT", Text(ValueType::Sz, "fast"));
    ASSERT_TRUE(SettingsStore::WriteNumber("SpeedLimit", 2000));
    std::vector<registry::NamedValue> values = SettingsStore::ListValues();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "SpeedLimit");
    EXPECT_EQ(values[0].value.type, ValueType::Dword);
    EXPECT_EQ(SettingsStore::ReadNumber("speedlimit", 0), 2000);

    ASSERT_TRUE(SettingsStore::WriteSwitch("UseProxy", true));
    EXPECT_EQ(Stored("UseProxy")->dword, 1u);
    ASSERT_TRUE(SettingsStore::WriteText("ProxyLogin", " with spaces  "));
    EXPECT_EQ(SettingsStore::ReadText("ProxyLogin"), " with spaces  ");
    EXPECT_EQ(Stored("ProxyLogin")->type, ValueType::Sz);
}

// A batch reads the store once: what another process writes meanwhile waits for the next batch,
// what this thread writes is read back at once.
TEST_F(SettingsStoreTest, BatchReadsOnceAndSeesItsOwnWrites) {
    Store("SpeedLimit", Dword(100));
    {
        SettingsStore::ReadBatch batch;
        EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 0), 100);
        Store("SpeedLimit", Dword(200));  // as another process would, past the store
        Store("ProxyUrl", Text(ValueType::Sz, "proxy.lan"));
        EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 0), 100);
        // ProxyUrl was absent when the batch read the store, and absence is remembered just like a
        // value.
        EXPECT_EQ(SettingsStore::ReadText("ProxyUrl"), "");
        {
            // A nested batch shares the outer one's view: it does not read the store anew, and its
            // end must not drop that view.
            SettingsStore::ReadBatch inner;
            EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 0), 100);
        }
        EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 0), 100) << "the outer batch holds";
        // A write through SettingsStore renews the whole view, not just the value written:
        // Autosave is seen, and so is the 200 that was hidden until now. Code that needs steady
        // values within a batch must not write in the middle of it.
        ASSERT_TRUE(SettingsStore::WriteNumber("Autosave", 7));
        EXPECT_EQ(SettingsStore::ReadNumber("autosave", 0), 7);
        EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 0), 200);
        ASSERT_TRUE(SettingsStore::DeleteValue("Autosave"));
        EXPECT_EQ(SettingsStore::ReadNumber("Autosave", 3), 3);
        // Stored after this thread's last write, so nothing renews the view any more and the 300
        // shows once the batch has ended.
        Store("SpeedLimit", Dword(300));
    }
    EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 0), 300);
    EXPECT_EQ(SettingsStore::ReadText("ProxyUrl"), "proxy.lan");
}

TEST(SettingsStoreUnreachable, ReadsGiveDefaultsAndWritesFail) {
    TempDir dir;
    WriteFileBytes(dir.File("plain-file"), "x");
    // The config folder would have to live inside a regular file: it can never be created.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the pointer from getenv may go stale when setenv changes the same
    // variable.
    std::string previous = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.File("plain-file").c_str(), 1);

    // Readers report no error: the caller's default comes back. 7 and true are used because a
    // zeroed result would then fail.
    EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 7), 7);
    EXPECT_TRUE(SettingsStore::ReadSwitch("UseTooltips", true));
    EXPECT_EQ(SettingsStore::ReadText("tracefile"), "");
    {
        // Opening a batch on a store that cannot be read must do no harm; the reads in it behave
        // like single ones.
        SettingsStore::ReadBatch batch;
        EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 7), 7);
        EXPECT_EQ(SettingsStore::ReadText("tracefile"), "");
    }
    EXPECT_FALSE(SettingsStore::WriteNumber("SpeedLimit", 1));
    EXPECT_FALSE(SettingsStore::WriteText("ProxyUrl", "p"));
    UserPreferences prefs;
    prefs.SpeedLimit = 5;
    SettingsStore::LoadUserPreferences(prefs);
    // The 5 is gone: even when nothing can be read, a load resets the object to defaults and does
    // not keep what it held.
    EXPECT_EQ(prefs.SpeedLimit, 0);
    EXPECT_FALSE(SettingsStore::SaveUserPreferences(prefs));

    setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
}

// A folder that can be read but not written (a read-only mount, a mode an administrator set):
// the stored values are read, and a write fails and says where and why.
TEST_F(SettingsStoreTest, ReadOnlyStoreIsReadAndRefusesWrites) {
    Store("UseProxy", Dword(1));
    Store("ProxyUrl", Text(ValueType::Sz, "proxy.lan"));
    Store("ProxyPort", Dword(3128));
    Store("tracefile", Text(ValueType::Sz, "/tmp/t.txt"));
    // Has to come after the Store calls, which need a writable folder.
    ScopedReadOnlyStore readOnly(home_.ProgramDir());
    UserPreferences prefs;
    SettingsStore::LoadUserPreferences(prefs);
    EXPECT_TRUE(prefs.UseProxy);
    EXPECT_EQ(prefs.ProxyUrl, "proxy.lan");
    EXPECT_EQ(prefs.ProxyPort, 3128);
    EXPECT_EQ(SettingsStore::ReadText("tracefile"), "/tmp/t.txt");
    EXPECT_FALSE(SettingsStore::WriteNumber("SpeedLimit", 5));
    // The write already fails at the lock file, and the message gives that name followed by the
    // reason.
    EXPECT_NE(registry::LastWriteError().find("user.reg.lock: "), std::string::npos)
        << registry::LastWriteError();
    // The refused 5 must not linger in the store or in memory; the value is still absent, so the
    // default comes back.
    EXPECT_EQ(SettingsStore::ReadNumber("SpeedLimit", 7), 7);
}

TEST(SettingsStoreParse, NumberTexts) {
    struct Case {
        const char* text;
        std::optional<int32_t> expected;
    };
    // Decimal texts must fit a signed 32-bit number, so 2147483648 is refused. Hex texts give the
    // 32 bits themselves, so 0x80000000 is INT32_MIN and 0xffffffff is -1; leading zeros do not
    // count towards the size, but 0x100000000 needs a 33rd bit and is refused. A minus goes with
    // decimal only, and a plus, a space or a trailing letter makes the text invalid.
    const Case cases[] = {
        {"0", 0},
        {"2000", 2000},
        {"-5", -5},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0x10", 16},
        {"0XfF", 255},
        {"0xffffffff", -1},
        {"0x80000000", INT32_MIN},
        {"0x00000000ff", 255},
        {"0x100000000", std::nullopt},
        {"0x", std::nullopt},
        {"-0x1", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1k", std::nullopt},
        {"0xg", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsStore::ParseNumberText(c.text), c.expected)
            << "text: \"" << c.text << "\"";
    }
}

TEST_F(SettingsStoreTest, TraceFileSettingIsReadAtStart) {
    TempDir dir;
    std::string path = dir.File("trace.txt");
    ASSERT_TRUE(SettingsStore::WriteText("tracefile", path));
    // Takes the path from the store, so the setting must be written before this call.
    trace::InitFromSettings();
    KVX_TRACE("Application started.");
    trace::SetTracePath("");
    std::string text = ReadFileBytes(path);
    EXPECT_NE(text.find(".cpp:"), std::string::npos) << text;
    // Compares from the first space to the end of the file: the source position has no space in
    // it, and this one message is all the file holds.
    EXPECT_EQ(text.substr(text.find(' ')), " Application started.\n");
}

TEST(ShowHelp, OpensExistingFileAndStopsTryingOnceNoHandlerIsFound) {
    TempDir dir;
    std::string file = dir.File("Korvexambler.html");
    WriteFileBytes(file, "<html></html>");
    std::vector<std::string> opened;
    // The opener captures this by reference, so the test can change the handler's answer between
    // calls.
    bool handlerWorks = true;
    SetHelpOpenerForTesting([&](const std::string& path) {
        opened.push_back(path);
        return handlerWorks;
    });

    EXPECT_EQ(ShowHelp(nullptr, dir.File("missing.html"), 0, ""), 0);
    EXPECT_TRUE(opened.empty()) << "a missing file is not handed to the desktop";
    EXPECT_EQ(ShowHelp(nullptr, file, 0, ""), 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], file);
    // A topic is a section of the manual: the browser gets it as the URL's fragment.
    const std::string spaced = dir.File("my help#1.html");
    WriteFileBytes(spaced, "<html></html>");
    // Without a topic the opener gets the plain path; with one it gets a file URL. The # in the
    // file name must become %23, or the browser would take the fragment to start there.
    EXPECT_EQ(ShowHelp(nullptr, spaced, 0, "masks"), 1);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], FileUrl(dir.path()) + "/my%20help%231.html#masks");
    // Escaping works on UTF-8 bytes, so the one letter Ä becomes two escapes, while the slashes
    // stay.
    EXPECT_EQ(FileUrl("/a b/Ä.html"), "file:///a%20b/%C3%84.html");

    handlerWorks = false;
    EXPECT_EQ(ShowHelp(nullptr, file, 0, ""), 0);
    handlerWorks = true;
    // The handler would work again, yet the result is 0 and the count stays at three: the failure
    // is remembered. Steps that need a working opener must therefore come before it.
    EXPECT_EQ(ShowHelp(nullptr, file, 0, ""), 0);
    EXPECT_EQ(opened.size(), 3u) << "not tried again after the handler failed";
    // The opener refers to locals of this test and must not outlive them.
    SetHelpOpenerForTesting(nullptr);
}

}  // namespace
}  // namespace kvx::test

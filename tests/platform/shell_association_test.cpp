/*
 * Checks how project files are tied to the program in two places: the classes store of the
 * registry, and the freedesktop records, which are a desktop entry, a MIME package, icons and the
 * default in mimeapps.list. Integrate writes the classes store first and the desktop records after
 * it, and CurrentStatus reports Integrated when both agree on the given program. The fixture
 * points the data and config folders at temporary ones, so tests can damage single records and
 * look at the status. Tests without the fixture check just the text that is generated for a
 * desktop entry.
 */
#include "platform/shell_association.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "support/temp_dir.h"

namespace kvx::shell {
namespace {

using registry::Hive;
namespace fs = std::filesystem;

// The space in the path is deliberate: the commands checked below come out right only if the path
// is quoted.
constexpr const char* kProgram = "/opt/Korvex Tools/bin/korvexambler";

// The shell's own lookup decides, with its output discarded; an exit status of 0 means the tool
// was found.
bool ToolInstalled(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string DefaultOf(const std::string& key) {
    auto v = registry::GetValue(Hive::ClassesRoot, key, "");
    return v ? v->text : "<none>";
}

// Plants a record as another program would leave it, without going through Integrate. The type
// stays at what a new Value has.
void SetDefault(const std::string& key, const std::string& text) {
    registry::Value v;
    v.text = text;
    ASSERT_TRUE(registry::SetValue(Hive::ClassesRoot, key, "", v));
}

// Each test gets its own classes store, data home and config home.
class ShellAssociationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The optional stays empty when the variable was not set, so TearDown can tell unset from
        // set to an empty text.
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        if (const char* old = std::getenv("XDG_DATA_DIRS")) oldDataDirs_ = old;
        setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        // The system's folders too: what a package installed on this machine does not count.
        setenv("XDG_DATA_DIRS", system_.path().c_str(), 1);
        unsetenv("XDG_CURRENT_DESKTOP");  // the tools' generic mode, whatever desktop runs the test
    }
    // Runs before the members are destroyed, so the variables no longer name the temporary folders
    // when those go away.
    void TearDown() override {
        if (oldDataHome_) setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        if (oldDataDirs_) setenv("XDG_DATA_DIRS", oldDataDirs_->c_str(), 1);
        else unsetenv("XDG_DATA_DIRS");
    }

public:
    // Public because the change functions in StatusFollowsBothRecords reach the fixture through a
    // reference to this class, and protected members are not open to them that way.
    std::string Data(const std::string& rel) const { return data_.path() + "/" + rel; }
    std::string Config(const std::string& rel) const { return config_.path() + "/" + rel; }

protected:
    // Constructed before SetUp runs, which needs the paths of the two folders below.
    test::ScopedConfigHome config_;
    test::TempDir data_;
    test::TempDir system_;
    std::optional<std::string> oldDataHome_;
    std::optional<std::string> oldDataDirs_;
};

TEST_F(ShellAssociationTest, IntegrateWritesTheClassesStoreAndTheDesktopRecords) {
    EXPECT_EQ(CurrentStatus(kProgram), IntegrationStatus::NotIntegrated);
    // The first picture is for the program, the second for project files; the checks below make
    // sure they are not swapped.
    ASSERT_TRUE(Integrate(kProgram, {"<svg>program</svg>", "<svg>project</svg>"}));
    EXPECT_EQ(CurrentStatus(kProgram), IntegrationStatus::Integrated);

    EXPECT_EQ(DefaultOf(".kvx"), "KorvexamblerProject");
    EXPECT_EQ(DefaultOf("KorvexamblerProject"), "Korvexambler Project file");
    EXPECT_EQ(DefaultOf("KorvexamblerProject\\shell\\open\\command"),
              "\"/opt/Korvex Tools/bin/korvexambler\" \"%1\"");
    EXPECT_EQ(DefaultOf("KorvexamblerProject\\DefaultIcon"),
              "/opt/Korvex Tools/bin/korvexambler,11");

    const std::string entry = test::ReadFileBytes(Data("applications/korvexambler.desktop"));
    // The line breaks on both sides make this match a whole line, so an Exec with further
    // arguments would fail.
    EXPECT_NE(entry.find("\nExec=\"/opt/Korvex Tools/bin/korvexambler\" %f\n"), std::string::npos);
    EXPECT_NE(entry.find("\nMimeType=application/x-korvexambler-project;\n"), std::string::npos);
    const std::string mime = test::ReadFileBytes(Data("mime/packages/korvexambler.xml"));
    EXPECT_NE(mime.find("<glob pattern=\"*.kvx\"/>"), std::string::npos);
    EXPECT_NE(mime.find("<icon name=\"application-x-korvexambler-project\"/>"), std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(
                  Data("icons/hicolor/scalable/mimetypes/application-x-korvexambler-project.svg")),
              "<svg>project</svg>");
    EXPECT_EQ(test::ReadFileBytes(Data("icons/hicolor/scalable/apps/korvexambler.svg")),
              "<svg>program</svg>");
    // The default handler is recorded in the config home, not in the data home with the other
    // records.
    EXPECT_NE(test::ReadFileBytes(Config("mimeapps.list"))
                  .find("application/x-korvexambler-project=korvexambler.desktop"),
              std::string::npos);

    // The desktop's tools may be missing on a build machine, so their results are checked only
    // where they are installed. globs2 is built by update-mime-database from the package file,
    // which shows that Integrate had the database renewed.
    if (ToolInstalled("update-mime-database")) {
        EXPECT_NE(test::ReadFileBytes(Data("mime/globs2"))
                      .find("application/x-korvexambler-project:*.kvx"),
                  std::string::npos);
    }
    // Asks the desktop's own tool, which inherits the redirected folders, whether it reads the
    // records the same way as CurrentStatus.
    if (ToolInstalled("xdg-mime")) {
        const std::string query = "xdg-mime query default application/x-korvexambler-project > " +
                                  data_.File("default.txt");
        ASSERT_EQ(std::system(query.c_str()), 0);
        EXPECT_EQ(test::ReadFileBytes(data_.File("default.txt")), "korvexambler.desktop\n");
    }
}

TEST_F(ShellAssociationTest, StatusFollowsBothRecords) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture and are handed the fixture as an
        // argument.
        void (*change)(ShellAssociationTest&);
        IntegrationStatus expected;
    };
    // NotIntegrated is kept for a missing .kvx key, even though the desktop records are still
    // there. Other damage, be it a foreign ProgID, a lost command or a missing desktop file,
    // counts as OtherAssociation. Case matters for the ProgID but not for the command, so the
    // command in capitals still passes as Integrated.
    const Case cases[] = {
        {"as integrated", [](ShellAssociationTest&) {}, IntegrationStatus::Integrated},
        {"another ProgID", [](ShellAssociationTest&) { SetDefault(".kvx", "OtherApp.Document"); },
         IntegrationStatus::OtherAssociation},
        {"ProgID in other case",
         [](ShellAssociationTest&) { SetDefault(".kvx", "korvexamblerproject"); },
         IntegrationStatus::OtherAssociation},
        {"command in other case",
         [](ShellAssociationTest&) {
             SetDefault("KorvexamblerProject\\shell\\open\\command",
                        "\"/OPT/KORVEX TOOLS/BIN/KORVEXAMBLER\" \"%1\"");
         },
         IntegrationStatus::Integrated},
        {"command of another program",
         [](ShellAssociationTest&) {
             SetDefault("KorvexamblerProject\\shell\\open\\command", "\"/usr/bin/other\" \"%1\"");
         },
         IntegrationStatus::OtherAssociation},
        {"no command key",
         [](ShellAssociationTest&) {
             registry::DeleteKey(Hive::ClassesRoot, "KorvexamblerProject\\shell\\open\\command");
         },
         IntegrationStatus::OtherAssociation},
        {"no .kvx key",
         [](ShellAssociationTest&) { registry::DeleteKey(Hive::ClassesRoot, ".kvx"); },
         IntegrationStatus::NotIntegrated},
        {"desktop entry gone",
         [](ShellAssociationTest& t) { fs::remove(t.Data("applications/korvexambler.desktop")); },
         IntegrationStatus::OtherAssociation},
        {"MIME type gone",
         [](ShellAssociationTest& t) { fs::remove(t.Data("mime/packages/korvexambler.xml")); },
         IntegrationStatus::OtherAssociation},
        {"another default handler",
         [](ShellAssociationTest& t) {
             // Replaces the whole file, so the program is no longer named as a handler anywhere in
             // it.
             test::WriteFileBytes(t.Config("mimeapps.list"),
                                  "[Default Applications]\n"
                                  "application/x-korvexambler-project=other.desktop;\n");
         },
         IntegrationStatus::OtherAssociation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Repairs what the previous row broke, so each row starts from a full integration and has
        // one change to answer for.
        ASSERT_TRUE(Integrate(kProgram));
        c.change(*this);
        EXPECT_EQ(CurrentStatus(kProgram), c.expected);
    }
    // Integrate mends whatever was changed.
    ASSERT_TRUE(Integrate(kProgram));
    EXPECT_EQ(CurrentStatus(kProgram), IntegrationStatus::Integrated);
    // The records name kProgram, so the same file name in another folder counts as a different
    // program.
    EXPECT_EQ(CurrentStatus("/usr/bin/korvexambler"), IntegrationStatus::OtherAssociation);
}

TEST_F(ShellAssociationTest, OtherDefaultsInMimeappsListAreKept) {
    test::WriteFileBytes(Config("mimeapps.list"),
                         "[Added Associations]\n"
                         "image/png=viewer.desktop;\n"
                         "[Default Applications]\n"
                         "text/plain=editor.desktop;\n"
                         "application/x-korvexambler-project=other.desktop;\n");
    // The handler planted for the project type has to be replaced, while the other section and the
    // other type's default stay.
    ASSERT_TRUE(Integrate(kProgram));
    const std::string list = test::ReadFileBytes(Config("mimeapps.list"));
    EXPECT_NE(list.find("image/png=viewer.desktop;"), std::string::npos);
    EXPECT_NE(list.find("text/plain=editor.desktop;"), std::string::npos);
    // The old handler must be gone altogether, not merely listed after the new one.
    EXPECT_EQ(list.find("other.desktop"), std::string::npos);
    EXPECT_EQ(CurrentStatus(kProgram), IntegrationStatus::Integrated);
}

// After a package install the system's entry handles the type: the page says so, and Integrate
// only makes it the user's default, with no user copy to hide the packaged entry or outlive it.
TEST_F(ShellAssociationTest, ASystemEntryForTheTypeIsUsedAndNotCopied) {
    const std::string bin = system_.File("bin");
    fs::create_directories(bin);
    const std::string program = bin + "/korvexambler";
    test::WriteFileBytes(program, "#!/bin/sh\n");
    fs::permissions(program, fs::perms::owner_all);
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Put in front of the old PATH, so this program is found ahead of a copy installed on the
    // machine.
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    fs::create_directories(system_.File("applications"));
    fs::create_directories(system_.File("mime/packages"));
    test::WriteFileBytes(system_.File("applications/korvexambler.desktop"),
                         test::ReadFileBytes(KVX_PACKAGED_DESKTOP_ENTRY));
    // The desktop entry alone is not enough: the system must also have the MIME package. Once that
    // is there the answer turns to true, even though its content is a bare element.
    EXPECT_FALSE(SystemEntryHandlesProjects(program)) << "no MIME type installed yet";
    test::WriteFileBytes(system_.File("mime/packages/korvexambler.xml"), "<mime-info/>");
    EXPECT_TRUE(SystemEntryHandlesProjects(program));
    EXPECT_FALSE(SystemEntryHandlesProjects(kProgram)) << "another program's entry";
    // Nothing has been integrated for this user yet; the system's records alone give this status.
    EXPECT_EQ(CurrentStatus(program), IntegrationStatus::SystemEntry);

    ASSERT_TRUE(Integrate(program, {"<svg>program</svg>", "<svg>project</svg>"}));
    // Integrated although the user's data home has neither entry nor MIME package: the system's
    // records stand in for them.
    EXPECT_EQ(CurrentStatus(program), IntegrationStatus::Integrated);
    EXPECT_FALSE(fs::exists(Data("applications/korvexambler.desktop")));
    EXPECT_FALSE(fs::exists(Data("mime/packages/korvexambler.xml")));
    EXPECT_NE(test::ReadFileBytes(Config("mimeapps.list"))
                  .find("application/x-korvexambler-project=korvexambler.desktop"),
              std::string::npos);

    test::WriteFileBytes(Config("mimeapps.list"),
                         "[Default Applications]\napplication/x-korvexambler-project=other.desktop;\n");
    // The user's choice in mimeapps.list outweighs the system entry, so a present entry does not
    // by itself mean that projects open with this program.
    EXPECT_EQ(CurrentStatus(program), IntegrationStatus::OtherAssociation);
    setenv("PATH", oldPath.c_str(), 1);
}

// Where a user copy is needed it has everything the packaged entry has, the German name and
// comment too, and a TryExec, so that desktops leave it out once the program is gone.
TEST(UserDesktopEntryTest, CarriesEveryKeyOfThePackagedEntry) {
    const std::string packaged = test::ReadFileBytes(KVX_PACKAGED_DESKTOP_ENTRY);
    const std::string user = UserDesktopEntryText(kProgram);
    size_t start = 0;
    // Walks the packaged entry line by line. A last line without a line break ends at the size of
    // the text, and start then lies past it, which ends the loop.
    while (start < packaged.size()) {
        size_t end = packaged.find('\n', start);
        if (end == std::string::npos) end = packaged.size();
        const std::string line = packaged.substr(start, end - start);
        start = end + 1;
        const size_t eq = line.find('=');
        // Skips lines that hold no key, such as the section heading and blank lines.
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        // Exec is meant to differ, as the user copy names the program by its full path; it is
        // checked after the loop.
        if (key == "Exec") continue;
        // The line is split at the first equals sign, so later ones stay in the value, and a
        // language suffix stays part of the key.
        EXPECT_EQ(KeyFileValue(user, "Desktop Entry", key), line.substr(eq + 1)) << key;
    }
    EXPECT_EQ(KeyFileValue(user, "Desktop Entry", "Exec"),
              "\"/opt/Korvex Tools/bin/korvexambler\" %f");
    // TryExec holds the bare path, without the quotes and the %f that Exec needs.
    EXPECT_EQ(KeyFileValue(user, "Desktop Entry", "TryExec"), kProgram);
}

TEST(DesktopExecValueTest, QuotesAndEscapesThePath) {
    // Two layers of escaping add up. Quoting puts a backslash before a quote, a backtick, a dollar
    // sign or a backslash, and the key file then doubles every backslash. So $ ends up as \\$ in
    // the file, and a single backslash as four. A percent sign is doubled instead, as it would
    // otherwise start a field code like %f.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/korvexambler", "\"/usr/bin/korvexambler\" %f"},
        {"/home/a b/kvx", "\"/home/a b/kvx\" %f"},
        {"/x/100%/kvx", "\"/x/100%%/kvx\" %f"},
        {"/x/$HOME/kvx", "\"/x/\\\\$HOME/kvx\" %f"},
        {"/x/a\"b/kvx", "\"/x/a\\\\\"b/kvx\" %f"},
        {"/x/a`b/kvx", "\"/x/a\\\\`b/kvx\" %f"},
        {"/x/a\\b/kvx", "\"/x/a\\\\\\\\b/kvx\" %f"},
        {"/x/line\nbreak/kvx", ""},  // an Exec line cannot carry it
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(DesktopExecValue(path), exec) << path;
}

TEST_F(ShellAssociationTest, APathAnExecLineCannotCarryFailsAfterTheClassesStore) {
    // DesktopExecValue gives an empty text for this path, so no desktop entry can be written and
    // the call reports failure.
    EXPECT_FALSE(Integrate("/x/line\nbreak/kvx"));
    // The classes store was written before the failure and is not rolled back, so on its own it
    // reads as integrated; CurrentStatus looks at the desktop records too and disagrees.
    EXPECT_EQ(ClassesStoreStatus("/x/line\nbreak/kvx"), IntegrationStatus::Integrated);
    EXPECT_EQ(CurrentStatus("/x/line\nbreak/kvx"), IntegrationStatus::OtherAssociation);
    EXPECT_FALSE(fs::exists(Data("applications/korvexambler.desktop")));
}

}  // namespace
}  // namespace kvx::shell

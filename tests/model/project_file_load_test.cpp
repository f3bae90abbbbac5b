// Loading a project file: a rejected or missing file changes nothing, queue records under the
// file's own rules, resume paths checked against the folder in force, and the open dialog.
#include "model/project_file_fixture.h"

namespace kvx {
namespace {

using namespace project_file_test;

TEST_F(ProjectFileTest, RejectedFileLeavesThePreviousProjectWhole) {
    const std::string own = dir.File("own.kvx");
    SaveSomeProject(own);
    Mark();  // modified again, so the rollback has a value to keep
    const std::string whole = SectionB(SectionA(dir.path()), {}).s;
    const size_t endOfA = SectionA(dir.path()).s.size();

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string header = whole;
    header[13] ^= 0x20;  // "project" for "Project"
    std::string lastHeaderByte = whole;
    lastHeaderByte[30] = '\r';
    Bytes longUrl;
    longUrl.s = whole.substr(0, 31);
    longUrl.str16(std::string(1024, 'h'));
    const std::vector<Case> cases{
        {"empty", ""},
        {"header differs", header},
        {"last header byte differs", lastHeaderByte},
        {"ends in header", whole.substr(0, 20)},
        {"ends in site url", whole.substr(0, 40)},
        {"ends in queue records", whole.substr(0, whole.find("page.html") + 3)},
        {"ends in masks", whole.substr(0, whole.find("*banner*") + 2)},
        {"ends one byte before item 39", whole.substr(0, endOfA - 1)},
        {"site url at its bound", longUrl.s},
    };
    Project before;
    CopyProjectSettings(before, CurrentProject);
    const std::vector<Item> queueBefore = QueueItems();
    const std::vector<std::string> masksBefore = Masks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("bad.kvx");
        WriteFileBytes(path, c.bytes);
        dialogs.boxes.clear();
        EXPECT_FALSE(LoadProject(path));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, "Project file corrupt:\r\n" + path);
        EXPECT_EQ(dialogs.boxes[0].caption, "Error loading project.");
        EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Warning);
        ExpectSameRecord(before, CurrentProject);
        EXPECT_EQ(QueueItems(), queueBefore);
        EXPECT_EQ(QueueCount(), 2);
        EXPECT_TRUE(QueueOnHold());
        EXPECT_EQ(Masks(), masksBefore);
        EXPECT_EQ(CurrentProject.FileName, own);
        EXPECT_TRUE(CurrentProject.Modified);
        // The file was opened, so it is the last project, as for any other load.
        EXPECT_EQ(CurrentPreferences.LastProject, path);
    }
}

// A queue longer than the pieces a load reads, its records of many lengths lying across their
// edges, loads back as saved, resume records by position; cut short anywhere in its queue the
// file is rejected, and the project open before stays whole.
TEST_F(ProjectFileTest, LongQueueLoadsAcrossTheReadPieces) {
    const std::string path = dir.File("long.kvx");
    const std::string partial = dir.File("part.jpg");
    WriteFileBytes(partial, "abc");
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.TargetFolder = dir.path();
        CurrentProject.FileName = path;
        CurrentProject.MaxRetries = 100;
    }
    for (int i = 0; i < 6000; ++i) {
        // Long bases after short urls: an edge mostly falls in the second text of a record.
        const std::string url =
            "http://h.test/" + std::to_string(i) + std::string(i * 7 % 100, 'p') + ".jpg";
        const std::string base = i % 5 ? "http://h.test/" + std::string(500 + i * 13 % 500, 'b')
                                       : "http://h.test/index.html";
        const bool resume = i % 97 == 0;
        ASSERT_TRUE(QueueAdd(url, base, i % 3 ? ItemKind::Picture : ItemKind::HtmlPage,
                             static_cast<uint16_t>(i % 50), nullptr, nullptr, resume ? 3 : 0,
                             resume ? partial : std::string()));
    }
    Mark();
    ASSERT_TRUE(SaveProject(false));
    const std::vector<Item> saved = QueueItems();
    const std::string whole = ReadFileBytes(path);
    ASSERT_GT(whole.size(), size_t{4} << 20);

    NewProject();
    ASSERT_TRUE(LoadProject(path));
    EXPECT_EQ(QueueItems(), saved);

    for (size_t cut : {(size_t{1} << 20) - 1, size_t{1} << 20, (size_t{1} << 20) + 1,
                       (size_t{3} << 20) + 5, whole.size() / 2}) {
        SCOPED_TRACE(cut);
        const std::string bad = dir.File("cut.kvx");
        WriteFileBytes(bad, whole.substr(0, cut));
        dialogs.boxes.clear();
        EXPECT_FALSE(LoadProject(bad));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, "Project file corrupt:\r\n" + bad);
        EXPECT_EQ(QueueItems(), saved);
        EXPECT_EQ(CurrentProject.FileName, path);
    }
}

TEST_F(ProjectFileTest, MissingFileChangesNothing) {
    SaveSomeProject(dir.File("own.kvx"));
    const std::string missing = dir.File("missing.kvx");
    EXPECT_FALSE(LoadProject(missing));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Could not open project file:\r\n" + missing);
    EXPECT_EQ(dialogs.boxes[0].caption, "Error loading project.");
    EXPECT_EQ(CurrentProject.FileName, dir.File("own.kvx"));
    EXPECT_EQ(CurrentPreferences.LastProject, dir.File("own.kvx"));
    EXPECT_EQ(QueueCount(), 2);
    // A folder is no project file either (and a FIFO would not block the open).
    EXPECT_FALSE(LoadProject(dir.path()));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(LoadProject(dir.File("fifo")));
    EXPECT_EQ(dialogs.boxes.size(), 3u);
}

TEST_F(ProjectFileTest, QueueRecordsUnderTheFilesOwnRules) {
    const std::string inside = dir.File("in.jpg");
    WriteFileBytes(inside, "12345");
    test::TempDir other;
    const std::string outside = other.File("victim");
    WriteFileBytes(outside, "12345");
    const std::string escape =
        dir.path() + "/../" + std::filesystem::path(other.path()).filename().string() + "/victim";
    const std::string link = dir.File("link.jpg");
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);

    Bytes b;
    b.s = SectionA(dir.path()).s;
    // Replace the queue of the fixture: rebuild items 32 to 38 by hand.
    b.s.resize(b.s.find("a.jpg") - 2);
    b.str16("http://q.test/1.jpg").str16("").u8(1).u16(0);
    b.str16("http://q.test/dropped.jpg").str16("").u8(1).u16(4);  // MaxRetries is 4
    b.str16("http://q.test/2.jpg").str16("").u8(1).u16(0);
    b.str16("http://q.test/1.jpg").str16("").u8(1).u16(0);  // a duplicate, as saved
    b.str16("http://q.test/3.jpg").str16("").u8(1).u16(0);
    b.str16("http://q.test/4.jpg").str16("").u8(1).u16(0);
    b.str16("");
    b.str16("*q.test*").str16("");
    b.u32(0).u32(0).u32(0).u32(0).u32(0);
    b.u8('@').u8(1).u8(1).u8(1).str16("").u8(0).u32(0);
    for (int i = 0; i < 7; ++i) b.u8(0);
    b.str8("").str8("").u8(0).u8(0).u8(0).str8("").u8(1);  // inclusion mode on
    for (const std::string& f :
         {inside, std::string("/unused"), outside, escape, link, std::string()}) {
        b.u8(1).str16(f).u32(5);
    }
    b.u8(0).u8(1);
    const std::string path = dir.File("rules.kvx");
    WriteFileBytes(path, b.s);

    // The project open before is in inclusion mode with its own masks.
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.OnlyMatchingMasks = true;
    }
    MasksAdd("*other*");
    ASSERT_TRUE(LoadProject(path));
    std::vector<Item> want{
        {"http://q.test/1.jpg", "", ItemKind::Picture, 0, inside, 5},
        // Record 2 was dropped; record 3 keeps its own resume record, which lies outside.
        {"http://q.test/2.jpg", "", ItemKind::Picture, 0, "", 0},
        {"http://q.test/1.jpg", "", ItemKind::Picture, 0, "", 0},  // "../" out of the folder
        {"http://q.test/3.jpg", "", ItemKind::Picture, 0, "", 0},  // a link that leads out
        {"http://q.test/4.jpg", "", ItemKind::Picture, 0, "", 0},
    };
    EXPECT_EQ(QueueItems(), want);
    EXPECT_TRUE(CurrentProject.OnlyMatchingMasks);
    EXPECT_TRUE(CurrentProject.NoDuplicateUrls);
    EXPECT_EQ(Masks(), std::vector<std::string>{"*q.test*"});
}

TEST_F(ProjectFileTest, ResumePathIsCheckedAgainstTheFolderInForce) {
    const std::string partial = dir.File("a.jpg");
    WriteFileBytes(partial, "1234");
    const std::string path = dir.File("r.kvx");
    WriteFileBytes(path, SectionB(SectionA(dir.path()), {{partial, 4}}).s);
    ASSERT_TRUE(LoadProject(path));

    // The storage accepts the file for the loaded folder, and not once the folder changed.
    ThreadSlot& slot = Slots[0];
    auto takeIntoSlot = [&] {
        QueueTakeFirst(slot.url, slot.baseUrl, slot.kind, slot.retryCount, nullptr,
                       &slot.resumeSize, slot.resumeFile);
    };
    takeIntoSlot();
    ValidateResume(0);
    EXPECT_EQ(slot.resumeFile, partial);

    ASSERT_TRUE(LoadProject(path));
    test::TempDir elsewhere;
    CurrentProject.TargetFolder = elsewhere.path();
    takeIntoSlot();
    ValidateResume(0);
    EXPECT_EQ(slot.resumeFile, "");
    EXPECT_EQ(slot.resumeSize, 0u);
    slot.url.clear();
    slot.baseUrl.clear();
}

TEST_F(ProjectFileTest, LoadedValuesKeptFromTheEngine) {
    struct Case {
        int32_t threads;
        int32_t effective;
    };
    for (Case c : {Case{3, 3}, Case{0, 1}, Case{-5, 1}, Case{9, 5}, Case{INT32_MAX, 5}}) {
        const std::string path = dir.File("t.kvx");
        WriteFileBytes(path, SectionA(dir.path(), c.threads).s);
        ASSERT_TRUE(LoadProject(path));
        EXPECT_EQ(CurrentProject.NumThreads, c.effective) << "file " << c.threads;
    }
    // An increment of 0 becomes 1, with the counter rules' warning.
    const std::string path = dir.File("z.kvx");
    WriteFileBytes(path, SectionA(dir.path(), 3, 0).s);
    ASSERT_TRUE(LoadProject(path));
    EXPECT_EQ(CurrentProject.Increment, 1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, UiText(123));
    EXPECT_FALSE(CurrentProject.Modified);
}

TEST_F(ProjectFileTest, OpenDialogRequest) {
    dialogs.fileAnswers = {std::nullopt};
    SaveSomeProject(dir.File("own.kvx"));
    EXPECT_FALSE(LoadProject());
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].title, "Load Project");
    EXPECT_EQ(dialogs.fileDialogs[0].filter, UiText(162));
    EXPECT_EQ(dialogs.fileDialogs[0].defaultExtension, "kvx");
    EXPECT_EQ(dialogs.fileDialogs[0].initialPath, "");
    EXPECT_EQ(CurrentProject.FileName, dir.File("own.kvx"));
    EXPECT_EQ(QueueCount(), 2);

    // Not while a retrieval runs.
    Retrieving = true;
    EXPECT_FALSE(LoadProject(dir.File("own.kvx")));
    Retrieving = false;
    EXPECT_EQ(dialogs.fileDialogs.size(), 1u);
}

}  // namespace
}  // namespace kvx

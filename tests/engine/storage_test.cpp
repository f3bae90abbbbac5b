/*
 * Exercises the way from a URL path to a stored file: choosing a name under the target folder,
 * checking a resume, gathering and flushing bytes, stamping the server's time and storing a whole
 * picture in one call. OpenTargetFile returns a descriptor and hands back the chosen path through
 * its resumeFile argument; WriteBody, FlushTargetFile and CloseTargetFile then work on the
 * descriptor kept in the thread's slot. Most tests use real files in a temporary folder, since
 * names already taken, links and failing writes decide the results.
 */
#include "engine/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/stored_name.h"
#include "engine/thread_slot.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;

class StorageTest : public ::testing::Test {
protected:
    // The target is a folder inside the temporary one, which leaves room beside it for files that
    // must not be reached and for spotting any that escape. The site's host is "h", so restored
    // directories from "h" get no host folder, while those from "g" do.
    void SetUp() override {
        CurrentProject = Project{};
        CurrentProject.TargetFolder = dir_.path() + "/pics";
        CurrentProject.SiteUrl = "http://h/gallery/p@.html";
        fs::create_directory(CurrentProject.TargetFolder);
    }

    // The file OpenTargetFile chooses, relative to the target folder; empty when it fails.
    std::string Store(const std::string& host, const std::string& path, const std::string& ext) {
        // An empty resumeFile and a size of 0 ask for a new file; the chosen full path comes back
        // in resumeFile.
        std::string resumeFile;
        int fd = OpenTargetFile(host, path, ext, resumeFile, 0);
        if (fd < 0) return {};
        ::close(fd);
        return resumeFile.substr(CurrentProject.TargetFolder.size() + 1);
    }

    test::TempDir dir_;
};

TEST_F(StorageTest, NamesAndFolders) {
    // The cases share one folder and build on each other, so their order matters: the second
    // cat.jpg becomes cat_01.jpg only because the first exists. The number goes before the last
    // dot. An empty name and ".." stand for folders that already exist, so they are numbered too,
    // giving "_01" and "._01.".
    struct Case {
        bool restore;
        const char* host;
        const char* path;
        const char* ext;
        const char* stored;
    } cases[] = {
        {false, "h", "/a/b/cat.jpg", "", "cat.jpg"},
        {false, "h", "/a/b/cat.jpg", "", "cat_01.jpg"},
        {false, "h", "/x/cat.jpg", "", "cat_02.jpg"},
        {true, "h", "/a/b/dog.jpg", "", "dog.jpg"},
        {true, "h", "/img/2004/cat.jpg", "", "img/2004/cat.jpg"},
        {true, "g", "/img/2004/cat.jpg", "", "g/img/2004/cat.jpg"},
        {true, "h", "/img/../cow.jpg", "", "img/cow.jpg"},
        {true, "..", "/../../etc/x.jpg", "", "etc/x.jpg"},
        {false, "h", "/photo%20one.jpg", "", "photo one.jpg"},
        {false, "h", "/a:b.jpg", "", "a_b.jpg"},
        {false, "h", "/show.php?id=7", ".jpeg", "show.php_id_7.jpeg"},
        {false, "h", "/pic", ".gif", "pic.gif"},
        {false, "h", "/pic.jpeg", ".jpeg", "pic.jpeg"},
        {false, "h", "/archive.tar.gz", ".jpeg", "archive.tar.gz"},
        {false, "h", "/dir/", ".jpeg", ".jpeg"},
        {false, "h", "/dir/", "", "_01"},
        {false, "h", "/%2e%2e", "", "._01."},
    };
    for (const auto& c : cases) {
        CurrentProject.RestoreDirectories = c.restore;
        EXPECT_EQ(Store(c.host, c.path, c.ext), c.stored)
            << "host " << c.host << " path " << c.path << " ext '" << c.ext << "'";
    }
}

TEST_F(StorageTest, AutoAppendExtensionOffKeepsTheName) {
    CurrentProject.AutoAppendExtension = false;
    EXPECT_EQ(Store("h", "/show.php?id=8", ".jpeg"), "show.php_id_8");
}

TEST_F(StorageTest, PathWithoutSlashGetsATemporaryPicName) {
    std::string stored = Store("h", "noslash", ".jpeg");
    EXPECT_EQ(stored.rfind("pic", 0), 0u) << stored;
    std::string none;
    EXPECT_EQ(OpenTargetFile("h", "", "", none, 0), -1) << "empty path";
}

TEST_F(StorageTest, EverythingStaysUnderTheTargetFolder) {
    // The fixed seed gives the same 400 hosts and paths on every run, so a failure can be
    // repeated.
    std::mt19937 rng(3);
    const char alphabet[] = {'/', '.', 'a', '%', '2', 'e', 'f', '\\', ':', '\0', ' ', '\x80'};
    CurrentProject.RestoreDirectories = true;
    for (int round = 0; round < 400; ++round) {
        std::string host, path = "/";
        for (int i = 0, n = static_cast<int>(rng() % 6); i < n; ++i) host += alphabet[rng() % 12];
        for (int i = 0, n = static_cast<int>(rng() % 24); i < n; ++i) path += alphabet[rng() % 12];
        std::string resumeFile;
        int fd = OpenTargetFile(host, path, rng() % 2 ? ".jpeg" : "", resumeFile, 0);
        if (fd >= 0) ::close(fd);
    }
    std::string base = fs::canonical(CurrentProject.TargetFolder).string() + "/";
    // The walk starts one level above the target, where a path that climbed out would land.
    // Canonical paths resolve links and dot-dots before the prefix is compared.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        std::string p = fs::canonical(entry.path()).string();
        // The target folder itself is met on the walk and lacks the trailing slash of the prefix,
        // so it is passed over.
        if (p == base.substr(0, base.size() - 1)) continue;
        EXPECT_EQ(p.rfind(base, 0), 0u) << "outside the target folder: " << p;
    }
}

TEST_F(StorageTest, ResumeIsKeptOnlyForTheSameFileInsideTheTarget) {
    std::string partial = CurrentProject.TargetFolder + "/part.jpg";
    test::WriteFileBytes(partial, std::string(500, 'x'));
    std::string outside = dir_.File("outside.jpg");
    // This file has the same 500 bytes as the partial one, so only its place can be the reason for
    // refusing it.
    test::WriteFileBytes(outside, std::string(500, 'x'));
    fs::create_symlink(outside, CurrentProject.TargetFolder + "/link.jpg");

    struct Case {
        const char* what;
        std::string file;
        uint32_t size;
        bool kept;
    } cases[] = {
        {"same length", partial, 500, true},
        {"grown", partial, 400, false},
        {"missing", CurrentProject.TargetFolder + "/gone.jpg", 500, false},
        {"outside", outside, 500, false},
        {"dot-dot out", CurrentProject.TargetFolder + "/../outside.jpg", 500, false},
        {"symlink out", CurrentProject.TargetFolder + "/link.jpg", 500, false},
        {"no size", partial, 0, false},
    };
    for (const auto& c : cases) {
        Slots[0].resumeFile = c.file;
        Slots[0].resumeSize = c.size;
        // A refused resume clears both the file and the size; one left without the other would
        // fail the two checks below.
        ValidateResume(0);
        EXPECT_EQ(Slots[0].resumeSize != 0, c.kept) << c.what;
        EXPECT_EQ(Slots[0].resumeFile.empty(), !c.kept) << c.what;
    }
    // Continuing writes from the recorded length on.
    std::string file = partial;
    int fd = OpenTargetFile("h", "/part.jpg", "", file, 500);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 500);
    ::close(fd);
    EXPECT_EQ(OpenTargetFile("h", "/x.jpg", "", outside, 500), -1) << "never a foreign file";
}

TEST_F(StorageTest, WriteAndCloseWithTheServerTime) {
    ThreadSlot& slot = Slots[1];
    slot.kind = ItemKind::Picture;
    std::string file;
    slot.fileFd = OpenTargetFile("h", "/t.jpg", "", file, 0);
    ASSERT_GE(slot.fileFd, 0);
    char bytes[] = "picture";
    int32_t pending = 7;
    // The seven bytes are taken and pending goes to 0, but they may still be gathered in memory.
    // CloseTargetFile has to write them out before it sets the time, which is why the content is
    // read after the close.
    EXPECT_TRUE(WriteBody(1, bytes, pending));
    EXPECT_EQ(pending, 0);
    CalendarTime when;
    when.year = 2004;
    when.month = 1;
    when.day = 1;
    when.hour = 10;
    CloseTargetFile(1, when);
    EXPECT_EQ(slot.fileFd, -1);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1072951200);  // 2004-01-01 10:00:00 UTC
    EXPECT_EQ(st.st_atime, 1072951200);
    EXPECT_EQ(test::ReadFileBytes(file), "picture");

    // A date that no calendar holds leaves the file's own times.
    slot.fileFd = OpenTargetFile("h", "/u.jpg", "", file, 0);
    ASSERT_GE(slot.fileFd, 0);
    when.day = 45;
    when.hour = 99;
    CloseTargetFile(1, when);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mark lies in November 2023, far after the 2004 date used above, so passing it shows that
    // the file kept the time of its own writing.
    EXPECT_GT(st.st_mtime, 1700000000);

    // A write that cannot land is reported, not counted as stored: at the flush for bytes that
    // were gathered, at once for a block larger than the gathering buffer.
    slot.fileFd = ::open(file.c_str(), O_RDONLY);
    pending = 7;
    EXPECT_TRUE(WriteBody(1, bytes, pending));
    EXPECT_FALSE(FlushTargetFile(1));
    EXPECT_TRUE(FlushTargetFile(1)) << "the failed bytes are dropped, not tried again";
    // One byte more than the gathering buffer holds, so the block is written directly and
    // WriteBody itself reports the failure.
    std::string large(kPictureWriteSize + 1, 'x');
    pending = static_cast<int32_t>(large.size());
    EXPECT_FALSE(WriteBody(1, large.data(), pending));
    CloseTargetFile(1, CalendarTime{});
    EXPECT_EQ(slot.fileFd, -1);
}

// A whole picture is stored at once: under the name a new file gets, with the server's time;
// a file that cannot be made or does not take every byte fails, names why, and leaves nothing.
TEST_F(StorageTest, WholePictureIsStoredOrLeavesNoFile) {
    CalendarTime when;
    when.year = 2004;
    when.month = 1;
    when.day = 1;
    when.hour = 10;
    std::string stored, failure;
    ASSERT_TRUE(StoreWholePicture("h", "/w.jpg", "", "picture", when, stored, failure)) << failure;
    EXPECT_EQ(stored, CurrentProject.TargetFolder + "/w.jpg");
    EXPECT_EQ(test::ReadFileBytes(stored), "picture");
    struct stat st {};
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1072951200);
    ASSERT_TRUE(StoreWholePicture("h", "/w.jpg", "", "again", CalendarTime{}, stored, failure));
    EXPECT_EQ(stored, CurrentProject.TargetFolder + "/w_01.jpg") << "a taken name is kept";

    CurrentProject.RestoreDirectories = true;
    // A plain file takes the name of the folder that the path needs, so neither the folder nor the
    // picture can be made. The path left in stored by the last success must be emptied as well.
    test::WriteFileBytes(CurrentProject.TargetFolder + "/sub", "a file, not a folder");
    EXPECT_FALSE(StoreWholePicture("h", "/sub/x.jpg", "", "picture", when, stored, failure));
    EXPECT_EQ(stored, "");
    EXPECT_NE(failure.find("sub/x.jpg: Not a directory"), std::string::npos) << failure;
    CurrentProject.RestoreDirectories = false;

    const std::string picture(50000, 'p');
    {
        // The limit lets 40000 of the 50000 bytes fit, so the file is made and then falls short,
        // and the part already written has to be removed. The block ends the limit before the
        // checks that follow.
        test::ScopedFileSizeLimit limit(40000);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(StoreWholePicture("h", "/big.jpg", "", picture, when, stored, failure));
    }
    EXPECT_NE(failure.find("/big.jpg: File too large"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(CurrentProject.TargetFolder + "/big.jpg")) << "no part of it stays";
}

// A query after a picture's name stays out of its stored name; where the name says nothing of
// the picture (a script's, none) the query tells pictures apart and stays, as before.
TEST(StoredNames, QueryLeftOutOfPictureNames) {
    // This test has no fixture to reset the global preferences, so it puts them back itself. The
    // checks in the loop are EXPECTs, which do not return early; an ASSERT would skip the restore.
    const UserPreferences saved = CurrentPreferences;
    // A disposition name replaces only the last part of the path: big.jpg stays in /img/, and the
    // query goes with the old name.
    const struct {
        const char* path;
        const char* disposition;
        const char* modern;  // with ModernLinkScan
        const char* older;   // without
    } cases[] = {
        {"/img/photo.jpg?w=1600&q=80", "", "/img/photo.jpg", "/img/photo.jpg?w=1600&q=80"},
        {"/image/12345?format=webp", "", "/image/12345", "/image/12345?format=webp"},
        {"/show.php?id=7", "", "/show.php?id=7", "/show.php?id=7"},
        {"/?img=5", "", "/?img=5", "/?img=5"},
        {"/a/plain.jpg", "", "/a/plain.jpg", "/a/plain.jpg"},
        // Content-Disposition names first, with or without the preference.
        {"/img/photo.jpg?dl=1", "big.jpg", "/img/big.jpg", "/img/big.jpg"},
    };
    for (const auto& c : cases) {
        CurrentPreferences.ModernLinkScan = true;
        EXPECT_EQ(StoredPicturePath(c.path, c.disposition), c.modern) << c.path;
        CurrentPreferences.ModernLinkScan = false;
        EXPECT_EQ(StoredPicturePath(c.path, c.disposition), c.older) << c.path << " (older)";
    }
    CurrentPreferences = saved;
}

}  // namespace
}  // namespace kvx

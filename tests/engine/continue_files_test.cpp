// "Continue files of earlier runs": a picture whose own file is already in the target folder is
// asked for from that file's end, found complete, or written over, never stored twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/kept_connection.h"
#include "model/queue.h"
#include "engine/status.h"
#include "engine/thread_slot.h"
#include "http/auth.h"
#include "platform/frontend.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/http_test_server.h"
#include "support/job_runner.h"
#include "support/temp_dir.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using test::ScriptedReply;

constexpr const char* kServerDate = "Thu, 01 Jan 2004 10:00:00 GMT";
constexpr time_t kServerTime = 1072951200;  // the same moment

std::string Picture(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
    return out;
}

class ContinueFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentProject = Project{};
        CurrentProject.TargetFolder = dir_.path();
        CurrentProject.RestoreDirectories = true;
        CurrentProject.SiteUrl = server_.Url("/gallery/pic@@@.jpg");
        CurrentPreferences = UserPreferences{};
        CurrentPreferences.CheckDisconnect = false;
        CurrentPreferences.ContinueEarlierFiles = true;
        QueueClear();
        SkippedPictures = 0;
        fs::create_directory(dir_.File("gallery"));
    }
    void TearDown() override { QueueClear(); }

    // Runs the picture's job (and its retries) and gives the request the server got last.
    std::string Fetch(const std::string& path) {
        EXPECT_TRUE(QueueAdd(server_.Url(path), "", ItemKind::Picture, 0));
        test::RunQueue();
        auto requests = server_.Requests();
        return requests.empty() ? std::string() : requests.back();
    }
    std::string Stored(const std::string& name) const { return dir_.File("gallery/" + name); }
    void Earlier(const std::string& name, const std::string& bytes, bool serverTime) {
        test::WriteFileBytes(Stored(name), bytes);
        if (serverTime) {
            timespec times[2] = {{kServerTime, 0}, {kServerTime, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, Stored(name).c_str(), times, 0), 0);
        }
    }
    static std::string ErrorLog() { return test::ReadFileBytes(ErrorLogPath()); }

    test::TempDir dir_;
    test::HttpTestServer server_;
};

TEST_F(ContinueFilesTest, CutFileIsContinuedFromItsEnd) {
    const std::string whole = Picture(3000);
    server_.Script("/gallery/pic001.jpg", {ScriptedReply::Ranged(whole, kServerDate)});
    Earlier("pic001.jpg", whole.substr(0, 1000), false);
    std::string request = Fetch("/gallery/pic001.jpg");
    EXPECT_NE(request.find("\r\nRange: bytes=1000-\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("If-Range"), std::string::npos) << "a write time proves nothing";
    EXPECT_EQ(test::ReadFileBytes(Stored("pic001.jpg")), whole);
    EXPECT_FALSE(fs::exists(Stored("pic001_01.jpg")));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 1u);
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

TEST_F(ContinueFilesTest, WholeFileIsSkippedWithoutANewFile) {
    const std::string whole = Picture(2000);
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool ifRange;
    } cases[] = {
        // 416: the range starts at the picture's end; the file's time came from the server.
        {"pic002.jpg", ScriptedReply::Ranged(whole, kServerDate), true},
        // A server that ignores ranges, with a Content-Length equal to the file's size.
        {"pic003.jpg", ScriptedReply::Ok(whole), true},
    };
    uint32_t skipped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Script(std::string("/gallery/") + c.name, {c.reply});
        Earlier(c.name, whole, true);
        std::string request = Fetch(std::string("/gallery/") + c.name);
        EXPECT_NE(request.find("\r\nRange: bytes=2000-\r\n"), std::string::npos) << request;
        EXPECT_EQ(
            request.find(std::string("\r\nIf-Range: ") + kServerDate + "\r\n") != std::string::npos,
            c.ifRange)
            << request;
        EXPECT_EQ(test::ReadFileBytes(Stored(c.name)), whole);
        struct stat st {};
        ASSERT_EQ(::stat(Stored(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, kServerTime) << "left as it was";
        EXPECT_EQ(SkippedPictures.load(), ++skipped);
    }
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 0u);
    EXPECT_FALSE(fs::exists(Stored("pic002_01.jpg")));
    EXPECT_FALSE(fs::exists(Stored("pic003_01.jpg")));
    EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

TEST_F(ContinueFilesTest, ChangedOrUnrangedPictureIsWrittenOverThePartialFile) {
    const std::string whole = Picture(2500);
    // The server's picture changed since: If-Range fails and the whole new picture comes.
    server_.Script("/gallery/pic004.jpg",
                   {ScriptedReply::Ranged(whole, "Fri, 02 Jan 2004 10:00:00 GMT")});
    Earlier("pic004.jpg", Picture(900), true);
    // A server that ignores ranges.
    server_.Script("/gallery/pic005.jpg", {ScriptedReply::Ok(whole)});
    Earlier("pic005.jpg", whole.substr(0, 700), false);
    Fetch("/gallery/pic004.jpg");
    Fetch("/gallery/pic005.jpg");
    for (const char* name : {"pic004.jpg", "pic005.jpg"}) {
        EXPECT_EQ(test::ReadFileBytes(Stored(name)), whole) << name;
    }
    EXPECT_FALSE(fs::exists(Stored("pic004_01.jpg")));
    EXPECT_FALSE(fs::exists(Stored("pic005_01.jpg")));
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);
}

// Two pictures must never be spliced: where the name could be another URL's, or the switch is
// off, a taken name gets its numbered name as before.
TEST_F(ContinueFilesTest, NamesThatAreNotTheUrlsOwnGetNumberedNames) {
    const std::string whole = Picture(1200);
    struct Case {
        const char* what;
        std::string urlPath;
        std::string stored;    // relative to the target folder
        std::string numbered;  // where the picture then goes
        bool flat = false;
        bool off = false;
    } cases[] = {
        {"flat layout", "/gallery/p1.jpg", "p1.jpg", "p1_01.jpg", true},
        {"switch off", "/gallery/p2.jpg", "gallery/p2.jpg", "gallery/p2_01.jpg", false, true},
        {"skipped one-letter folder", "/gallery/x/p3.jpg", "gallery/p3.jpg", "gallery/p3_01.jpg"},
        // The query leaves the name, but p4.jpg may be another query's picture.
        {"query after the name", "/gallery/p4.jpg?s=1", "gallery/p4.jpg", "gallery/p4_01.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CurrentProject.RestoreDirectories = !c.flat;
        CurrentPreferences.ContinueEarlierFiles = !c.off;
        const std::string target = c.urlPath.substr(0, c.urlPath.find('?'));
        server_.Script(c.urlPath, {ScriptedReply::Ranged(whole)});
        test::WriteFileBytes(dir_.File(c.stored), whole.substr(0, 100));
        std::string request = Fetch(c.urlPath);
        EXPECT_EQ(request.find("Range:"), std::string::npos) << request;
        EXPECT_EQ(test::ReadFileBytes(dir_.File(c.stored)), whole.substr(0, 100));
        EXPECT_EQ(test::ReadFileBytes(dir_.File(c.numbered)), whole);
    }
}

// A 416 proves the file whole only when its Content-Range names the file's own size; otherwise
// the picture is fetched whole and written over.
TEST_F(ContinueFilesTest, Only416NamingTheFilesOwnSizeKeepsIt) {
    const std::string whole = Picture(2000);
    // The earlier file is longer than the picture: the server's 416 names 2000 bytes.
    server_.Script("/gallery/pic006.jpg", {ScriptedReply::Ranged(whole)});
    Earlier("pic006.jpg", Picture(2600), false);
    // A 416 that names no size.
    server_.Script("/gallery/pic007.jpg",
                   {ScriptedReply::Status("HTTP/1.1 416 Range Not Satisfiable",
                                          "Content-Length: 0\r\n"),
                    ScriptedReply::Ok(whole)});
    Earlier("pic007.jpg", whole, false);
    for (const char* name : {"pic006.jpg", "pic007.jpg"}) {
        SCOPED_TRACE(name);
        const std::string request = Fetch(std::string("/gallery/") + name);
        EXPECT_EQ(request.find("Range:"), std::string::npos) << "the last request: " << request;
        EXPECT_EQ(test::ReadFileBytes(Stored(name)), whole);
    }
    EXPECT_EQ(SkippedPictures.load(), 0u);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 2u);
    EXPECT_FALSE(fs::exists(Stored("pic006_01.jpg")));
    EXPECT_FALSE(fs::exists(Stored("pic007_01.jpg")));
}

// A 206 that is not the range asked for, or whose length disagrees with its range, ends the
// attempt at once as a broken reply, also on a connection the server keeps open.
TEST_F(ContinueFilesTest, PartialReplyThatDoesNotFitTheRangeIsABrokenReply) {
    const bool keepBefore = KeepAliveForRun();
    SetKeepAliveForRun(true);
    const std::string whole = Picture(2000);
    const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Type: image/jpeg\r\n";
    struct Case {
        const char* what;
        size_t earlier;
        std::string reply;
    } cases[] = {
        {"another start", 1000,
         head + "Content-Range: bytes 0-1999/2000\r\nContent-Length: 2000\r\n\r\n" + whole},
        {"length shorter than the range", 1000,
         head + "Content-Range: bytes 1000-1999/2000\r\nContent-Length: 500\r\n\r\n" +
             whole.substr(1000, 500)},
        {"range ends before the picture", 1000,
         head + "Content-Range: bytes 1000-1499/2000\r\nContent-Length: 500\r\n\r\n" +
             whole.substr(1000, 500)},
        {"no range at all", 1000, head + "Content-Length: 1000\r\n\r\n" + whole.substr(1000)},
        {"empty for a whole file", 2000, head + "Content-Length: 0\r\n\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "pic1" + std::to_string(n++) + ".jpg";
        ScriptedReply reply;
        reply.bytes = c.reply;
        reply.keepOpen = true;
        server_.Script("/gallery/" + name, {reply});
        Earlier(name, whole.substr(0, c.earlier), false);
        test::JobItem job;
        job.url = server_.Url("/gallery/" + name);
        job.timeoutMs = 60000;
        ASSERT_TRUE(test::RunJob(job)) << "the job waited for bytes that never came";
        CloseKeptConnection(Slots[0], true);
        EXPECT_EQ(test::ReadFileBytes(Stored(name)), whole.substr(0, c.earlier));
        EXPECT_FALSE(fs::exists(Stored("pic1" + std::to_string(n - 1) + "_01.jpg")));
    }
    SetKeepAliveForRun(keepBefore);
    EXPECT_EQ(ReadStat(CurrentProject.SessionPictures), 0u);
    EXPECT_EQ(SkippedPictures.load(), 0u);
    size_t broken = 0;
    const std::string log = ErrorLog();
    for (size_t at = log.find("Broken reply"); at != std::string::npos;
         at = log.find("Broken reply", at + 1))
        ++broken;
    EXPECT_EQ(broken, std::size(cases)) << log;
}

}  // namespace
}  // namespace kvx

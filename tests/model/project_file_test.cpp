/*
 * Exercises saving, loading, encoding and decoding of project files from outside, through the same
 * globals the program uses: CurrentProject, CurrentPreferences, the queue, the masks, Slots and
 * Retrieving. The fixture resets most of that state around each test, keeps files in a temporary
 * folder and answers message boxes and file dialogs from a script. Load tests lay out file bytes
 * by hand, so the decoder is checked against a fixed layout and not just against the encoder. Save
 * tests put real obstacles in the way, such as a size limit, a kill, a link or a missing folder,
 * then read back what is on disk.
 */
#include "model/project_file.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "model/masks.h"
#include "model/queue.h"
#include "engine/storage.h"
#include "engine/thread_slot.h"
#include "platform/secret.h"
#include "model/project_file_limits.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// Builds file bytes independently of the encoder.
struct Bytes {
    std::string s;
    Bytes& u8(uint8_t v) {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    // Numbers go out low byte first. 500 is 0x01F4 and becomes F4 01.
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    // The low half goes first, so all four bytes run from lowest to highest. Signed values are
    // cast by the caller: -7 is 0xFFFFFFF9 and becomes F9 FF FF FF.
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // A two-byte length, then the bytes with no terminator: "a.jpg" becomes 05 00 and five
    // characters. An empty text is just 00 00, which the queue and mask lists use as their end
    // mark.
    Bytes& str16(const std::string& t) {
        u16(static_cast<uint16_t>(t.size()));
        s += t;
        return *this;
    }
    // The length is a single byte here, so callers must stay at or below 255 bytes; a longer text
    // would have its length cut to the low eight bits and no longer match what follows.
    Bytes& str8(const std::string& t) {
        u8(static_cast<uint8_t>(t.size()));
        s += t;
        return *this;
    }
};

// Items 1 to 38 with fixed values; queue records and masks as given.
Bytes SectionA(const std::string& targetFolder, int32_t numThreads = 3, int32_t increment = 2) {
    // The order of the calls below is the file layout itself, since no field carries a name or
    // tag. Inserting or dropping one shifts everything after it.
    Bytes b;
    b.s = "Korvexambler Project File 1.0\r\n";
    b.str16("http://example.test/pic@.jpg")
        .u32(static_cast<uint32_t>(-7))
        .u32(static_cast<uint32_t>(increment))
        .u32(static_cast<uint32_t>(numThreads))
        .u32(9)
        .u16(4)
        .u32(15)
        .str16(targetFolder);
    // The alternating values make a swap of neighbouring switches visible. In file order they are
    // SiteUrlIsPicture 0, HexCounter 1, SendHost 0, SendConnection 1, SendReferer 0, AutoReferer
    // 1, SendUserAgent 0, SendAccept 1, SendAcceptLanguage 0 and SendAcceptEncoding 1.
    for (int i = 0; i < 10; ++i) b.u8(i % 2);  // items 10-19: 0,1,0,1,...
    b.u32(0)
        .str8("keep-alive")
        .str8("http://example.test/")
        .str8("Agent/1")
        .str8("*/*")
        .str8("de")
        .str8("identity")
        .u8(7)             // reserved, ignored
        .str16("ignored")  // reserved, ignored
        .u8(1)
        .u8(2)
        .u8(0)   // ParseContentLength
        .u8(5);  // ParseLastModified: any non-zero is true
    // A queue record is URL, base URL, a kind byte (1 for Picture, 0 for HtmlPage) and a two-byte
    // retry count. An empty base is allowed, as in the second record.
    b.str16("a.jpg").str16("http://example.test/p/").u8(1).u16(1);
    b.str16("http://example.test/page.html").str16("").u8(0).u16(0);
    // An empty URL ends the queue list, so no record count is stored. The mask list on the next
    // line ends the same way.
    b.str16("");
    b.str16("*.gif").str16("*banner*").str16("");
    // Pages, pictures, errors, seconds, bytes: in the file the seconds come before the bytes, so
    // 14 has to arrive in TotalSeconds and 15 in TotalBytes.
    b.u32(11).u32(12).u32(13).u32(14).u32(15);
    return b;
}

// Appends the second part to a copy of the first, taken by value so the caller's bytes stay as
// they were. Resume records carry no URL; the loader pairs them with the queue records by
// position.
Bytes SectionB(Bytes b, const std::vector<std::pair<std::string, uint32_t>>& resume) {
    b.u8('#').u8(1).u8(0).u8(1).str16("@@@").u8(1).u32(500);
    for (int i = 0; i < 7; ++i) b.u8(1);  // items 46-52
    // After login and password come CancelOnAuthFailure 0, UseStopValue 1 with its StopValue 99,
    // SendCookie 1 with the cookie, and OnlyMatchingMasks 0. The four bytes of StopValue are there
    // only because the switch before them is 1; a file with the switch at 0 goes straight on to
    // SendCookie.
    b.str8("user").str8("plainpass").u8(0).u8(1).u32(99).u8(1).str8("c=1").u8(0);
    // A leading 1 announces another resume record and a 0 ends the list. The final byte after that
    // 0 is RestoreDirectories.
    for (const auto& [file, size] : resume) b.u8(1).str16(file).u32(size);
    b.u8(0).u8(0);
    return b;
}

// Holds the queue fields that a project file must bring back, so whole queues can be compared with
// a single EXPECT_EQ. The stream operator below makes a mismatch readable in the test output.
struct Item {
    std::string url, baseUrl;
    ItemKind kind;
    uint16_t retryCount;
    std::string resumeFile;
    uint32_t resumeSize;
    bool operator==(const Item&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Item& i) {
    return os << "{" << i.url << " base " << i.baseUrl << " kind " << static_cast<int>(i.kind)
              << " retry " << i.retryCount << " resume " << i.resumeFile << ":" << i.resumeSize
              << "}";
}

std::vector<Item> QueueItems() {
    std::vector<Item> items;
    // Copies each item out during the walk, so the result stays valid after NewProject or
    // LoadProject has replaced the queue.
    QueueForEach([&](const QueueItem& q) {
        items.push_back({q.url, q.baseUrl, q.kind, q.retryCount, q.resumeFile, q.resumeSize});
    });
    return items;
}

std::vector<std::string> Masks() {
    std::vector<std::string> masks;
    MasksForEach([&](const ExclusionMask& m) { masks.push_back(m.mask); });
    return masks;
}

// clang-format off
#define KVX_RECORD_FIELDS(X)                                                                  \
    X(SiteUrl) X(Counter) X(Increment) X(UseStopValue) X(StopValue) X(Template) X(HexCounter)  \
    X(SiteUrlIsPicture) X(TargetFolder) X(NumThreads) X(TimeoutMinutes) X(MaxRetries)          \
    X(AutosaveMinutes) X(HttpVersion) X(SendHost) X(SendConnection) X(ConnectionValue)         \
    X(SendReferer) X(Referer) X(AutoReferer) X(SendUserAgent) X(UserAgent) X(SendAccept)       \
    X(Accept) X(SendAcceptLanguage) X(AcceptLanguage) X(SendAcceptEncoding) X(AcceptEncoding)  \
    X(SendCookie) X(Cookie) X(ParseContentLength) X(ParseLastModified) X(ParseContentType)     \
    X(AutoAppendExtension) X(AllowHtmlToPicture) X(AllowPictureToHtml) X(TotalPages)           \
    X(TotalPictures) X(TotalErrors) X(TotalBytes) X(TotalSeconds) X(SubstituteChar)            \
    X(NoDuplicateUrls) X(NoRetryOn404) X(NoRetryOn403) X(ExcludeShortPictures)                 \
    X(MinPictureBytes) X(FollowRedirect301) X(FollowRedirect302) X(UseServerAuth) X(AuthLogin) \
    X(AuthPassword) X(CancelOnAuthFailure) X(OnlyMatchingMasks) X(RestoreDirectories)
// clang-format on

void ExpectSameRecord(const Project& want, const Project& got) {
// Expands to one expectation per listed field, with the field's name in the failure message. A
// field added to Project is compared only once it is in KVX_RECORD_FIELDS, and the round trip
// proves something about it only if MakeDistinct also gives it an unusual value. FileName and
// Modified are not in the list; tests check them on their own.
#define KVX_EXPECT_FIELD(name) EXPECT_EQ(want.name, got.name) << #name;
    KVX_RECORD_FIELDS(KVX_EXPECT_FIELD)
#undef KVX_EXPECT_FIELD
}

// Every field away from its new-project value.
void MakeDistinct(Project& p, const std::string& folder) {
    // The values must also survive the adjustments made on loading, or the round trip would differ
    // for a good reason. NumThreads 2 lies within 1 to 5, Increment is not 0, and SendReferer is
    // true alongside a non-empty Referer because loading derives that switch from the text.
    p.SiteUrl = "http://distinct.test/img#.png";
    p.Counter = -123456;
    p.Increment = -3;
    p.UseStopValue = true;
    p.StopValue = 77;
    p.Template = "##-##";
    p.HexCounter = true;
    p.SiteUrlIsPicture = true;
    p.TargetFolder = folder;
    p.NumThreads = 2;
    p.TimeoutMinutes = 14;
    p.MaxRetries = 60;
    p.AutosaveMinutes = 25;
    p.HttpVersion = 0;
    p.SendHost = false;
    p.SendConnection = false;
    p.ConnectionValue = "Keep-Alive";
    p.SendReferer = true;
    p.Referer = "http://distinct.test/";
    p.AutoReferer = false;
    p.SendUserAgent = false;
    p.UserAgent = std::string(99, 'u');  // the longest that loads
    p.SendAccept = false;
    p.Accept = "image/*";
    p.SendAcceptLanguage = false;
    p.AcceptLanguage = "fr";
    p.SendAcceptEncoding = false;
    p.AcceptEncoding = "gzip";
    p.SendCookie = true;
    p.Cookie = std::string(255, 'k');
    p.ParseContentLength = false;
    p.ParseLastModified = false;
    p.ParseContentType = false;
    p.AutoAppendExtension = false;
    p.AllowHtmlToPicture = false;
    p.AllowPictureToHtml = false;
    p.TotalPages = 1;
    p.TotalPictures = 2;
    p.TotalErrors = 3;
    // The largest 32-bit value shows that the total is read back unsigned. MinPictureBytes at -1
    // and the negative Counter do the same for signed fields.
    p.TotalBytes = 0xFFFFFFFFu;
    p.TotalSeconds = 5;
    p.SubstituteChar = '#';
    p.NoDuplicateUrls = false;
    p.NoRetryOn404 = false;
    p.NoRetryOn403 = false;
    p.ExcludeShortPictures = true;
    p.MinPictureBytes = -1;
    p.FollowRedirect301 = false;
    p.FollowRedirect302 = false;
    p.UseServerAuth = true;
    p.AuthLogin = "login";
    p.AuthPassword = "s3cret-Passw0rd";
    p.CancelOnAuthFailure = false;
    p.OnlyMatchingMasks = true;
    p.RestoreDirectories = false;
}

class ProjectFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These globals outlive a test, and a failed ASSERT can leave a test while Retrieving is
        // still true. LoadProject refuses to run in that state, so it is cleared first here and
        // again in TearDown.
        Retrieving = false;
        // Default preferences matter to the expectations: the tests that look for a path in
        // LastProject never switch RememberProject on themselves.
        CurrentPreferences = UserPreferences{};
        NewProject();
    }
    void TearDown() override {
        Retrieving = false;
        NewProject();
    }

    // A project with a queue, masks and a file of its own, saved and unmodified.
    void SaveSomeProject(const std::string& path) {
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.SiteUrl = "http://old.test/@.jpg";
            CurrentProject.TargetFolder = dir.path();
            CurrentProject.FileName = path;
        }
        // The two queue items, the one mask and the queue on hold are values that later tests
        // count on: QueueCount() of 2 after a failed load, 302 after adding 300 more, and five
        // saved records next to three busy slots.
        QueueAdd("http://old.test/1.jpg", "", ItemKind::Picture, 2);
        QueueAdd("http://old.test/2.html", "http://old.test/", ItemKind::HtmlPage, 0);
        MasksAdd("*.bmp");
        SetQueueOnHold(true);
        SetModified();
        // A failed ASSERT returns from this helper only, not from the calling test, which would
        // then carry on without a saved file.
        ASSERT_TRUE(SaveProject(false));
    }

    void Mark() { SetModified(); }

    test::TempDir dir;
    test::ScriptedDialogs dialogs;
    test::RecordingFrontEnd frontEnd;
};

TEST_F(ProjectFileTest, FileBuiltByteByByteLoads) {
    // A partial file inside the target folder for the first record's resume record.
    const std::string partial = dir.File("a.jpg");
    // Four bytes, matching the size 4 in the resume record below, so the first queue item is
    // expected to keep its partial file.
    WriteFileBytes(partial, "1234");
    const std::string path = dir.File("built.kvx");
    // Three resume records for two queue records: the first fits, the second is empty, and the
    // third has no item to belong to. It is expected to disappear without a message.
    WriteFileBytes(path, SectionB(SectionA(dir.path()), {{partial, 4}, {"", 0}, {"x", 1}}).s);

    ASSERT_TRUE(LoadProject(path));
    EXPECT_TRUE(dialogs.boxes.empty());
    const Project& p = CurrentProject;
    EXPECT_EQ(p.SiteUrl, "http://example.test/pic@.jpg");
    EXPECT_EQ(p.Counter, -7);
    EXPECT_EQ(p.Increment, 2);
    EXPECT_EQ(p.NumThreads, 3);
    EXPECT_EQ(p.TimeoutMinutes, 9);
    EXPECT_EQ(p.MaxRetries, 4);
    EXPECT_EQ(p.AutosaveMinutes, 15);
    EXPECT_EQ(p.TargetFolder, dir.path());
    EXPECT_FALSE(p.SiteUrlIsPicture);
    EXPECT_TRUE(p.HexCounter);
    EXPECT_FALSE(p.SendHost);
    EXPECT_TRUE(p.SendConnection);
    // The file says 0, but the Referer is set: taking the fields over derives the switch.
    EXPECT_TRUE(p.SendReferer);
    EXPECT_TRUE(p.AutoReferer);
    EXPECT_FALSE(p.SendUserAgent);
    EXPECT_TRUE(p.SendAccept);
    EXPECT_FALSE(p.SendAcceptLanguage);
    EXPECT_TRUE(p.SendAcceptEncoding);
    EXPECT_EQ(p.HttpVersion, 0);
    EXPECT_EQ(p.ConnectionValue, "keep-alive");
    EXPECT_EQ(p.Referer, "http://example.test/");
    EXPECT_EQ(p.UserAgent, "Agent/1");
    EXPECT_EQ(p.Accept, "*/*");
    EXPECT_EQ(p.AcceptLanguage, "de");
    EXPECT_EQ(p.AcceptEncoding, "identity");
    EXPECT_FALSE(p.ParseContentLength);
    EXPECT_TRUE(p.ParseLastModified);
    EXPECT_EQ(p.TotalPages, 11u);
    EXPECT_EQ(p.TotalPictures, 12u);
    EXPECT_EQ(p.TotalErrors, 13u);
    EXPECT_EQ(p.TotalSeconds, 14u);
    EXPECT_EQ(p.TotalBytes, 15u);
    EXPECT_EQ(p.SubstituteChar, '#');
    EXPECT_TRUE(p.NoDuplicateUrls);
    EXPECT_FALSE(p.NoRetryOn404);
    EXPECT_TRUE(p.NoRetryOn403);
    EXPECT_EQ(p.Template, "@@@");
    EXPECT_TRUE(p.ExcludeShortPictures);
    EXPECT_EQ(p.MinPictureBytes, 500);
    // These are the seven bytes that SectionB writes as 1 in a row, checked together.
    EXPECT_TRUE(p.FollowRedirect301 && p.FollowRedirect302 && p.ParseContentType &&
                p.AutoAppendExtension && p.AllowHtmlToPicture && p.AllowPictureToHtml &&
                p.UseServerAuth);
    EXPECT_EQ(p.AuthLogin, "user");
    EXPECT_EQ(p.AuthPassword, "plainpass");  // files without protection still load
    EXPECT_FALSE(p.CancelOnAuthFailure);
    EXPECT_TRUE(p.UseStopValue);
    EXPECT_EQ(p.StopValue, 99);
    EXPECT_TRUE(p.SendCookie);
    EXPECT_EQ(p.Cookie, "c=1");
    EXPECT_FALSE(p.OnlyMatchingMasks);
    EXPECT_FALSE(p.RestoreDirectories);
    EXPECT_EQ(p.FileName, path);
    EXPECT_FALSE(p.Modified);
    EXPECT_EQ(CurrentPreferences.LastProject, path);

    std::vector<Item> want{{"a.jpg", "http://example.test/p/", ItemKind::Picture, 1, partial, 4},
                           {"http://example.test/page.html", "", ItemKind::HtmlPage, 0, "", 0}};
    EXPECT_EQ(QueueItems(), want);
    EXPECT_EQ(QueueCount(), 2);
    EXPECT_EQ(Masks(), (std::vector<std::string>{"*.gif", "*banner*"}));
}

TEST_F(ProjectFileTest, SavedProjectLoadsBackEqual) {
    const std::string path = dir.File("round.kvx");
    const std::string partial = dir.File("part.jpg");
    WriteFileBytes(partial, "abc");
    {
        GlobalLockGuard lock(GlobalLock());
        MakeDistinct(CurrentProject, dir.path());
        CurrentProject.FileName = path;
    }
    // With the project's own rules in force: duplicates allowed, inclusion mode, masks set.
    MasksAdd("*.png");
    // OnlyMatchingMasks is on, so the masks go in before the queue items. All the addresses below
    // contain "distinct" either in the URL or in its base.
    MasksAdd("*distinct*");
    // The same URL is added twice on purpose, which works because MakeDistinct turned
    // NoDuplicateUrls off. The retry count of 59 further down is the highest that still loads with
    // MaxRetries at 60, since a record that has reached the maximum is dropped.
    QueueAdd("http://distinct.test/1.png", "", ItemKind::Picture, 3, nullptr, nullptr, 3, partial);
    QueueAdd("http://distinct.test/1.png", "", ItemKind::Picture, 0);
    QueueAdd("p.html", "http://distinct.test/", ItemKind::HtmlPage, 59);
    Mark();
    ASSERT_TRUE(SaveProject(false));
    EXPECT_FALSE(CurrentProject.Modified);
    // The password must not appear in the file in readable form, although the comparison further
    // down expects it back unchanged.
    EXPECT_EQ(ReadFileBytes(path).find("s3cret-Passw0rd"), std::string::npos);

    // Snapshots are taken before NewProject clears the live state; they are what the loaded
    // project is compared with.
    Project saved;
    CopyProjectSettings(saved, CurrentProject);
    const std::vector<Item> savedQueue = QueueItems();
    const std::vector<std::string> savedMasks = Masks();
    ASSERT_EQ(savedQueue.size(), 3u);

    // A different project open before, in inclusion mode with its own duplicate rule.
    NewProject();
    {
        GlobalLockGuard lock(GlobalLock());
        // Rules that would spoil the load if they were still applied: the mask "*nothing*" matches
        // none of the saved URLs in inclusion mode, and the duplicate rule would remove the second
        // copy of 1.png.
        CurrentProject.OnlyMatchingMasks = true;
        CurrentProject.NoDuplicateUrls = true;
    }
    MasksAdd("*nothing*");
    ASSERT_TRUE(LoadProject(path));
    ExpectSameRecord(saved, CurrentProject);
    EXPECT_EQ(QueueItems(), savedQueue);
    EXPECT_EQ(Masks(), savedMasks);
    EXPECT_FALSE(CurrentProject.Modified);
}

TEST_F(ProjectFileTest, OlderFileWithoutSectionBGetsItsDefaults) {
    const std::string path = dir.File("old.kvx");
    // Ending exactly after the totals makes a complete older file. One byte less makes it corrupt,
    // as the "ends one byte before item 39" case of the rejection test shows.
    WriteFileBytes(path, SectionA(dir.path()).s);
    {
        // Values of the project open before must not leak into the older file's project.
        GlobalLockGuard lock(GlobalLock());
        MakeDistinct(CurrentProject, "/elsewhere");
    }
    ASSERT_TRUE(LoadProject(path));
    const Project& p = CurrentProject;
    EXPECT_EQ(p.SubstituteChar, '@');
    // All of these were set differently or may have been, by MakeDistinct or by a new project's
    // defaults, so false here shows that the older file's own defaults were applied to each
    // switch.
    for (bool flag :
         {p.NoDuplicateUrls, p.NoRetryOn404, p.NoRetryOn403, p.FollowRedirect301,
          p.FollowRedirect302, p.ParseContentType, p.AutoAppendExtension, p.AllowHtmlToPicture,
          p.AllowPictureToHtml, p.UseServerAuth, p.CancelOnAuthFailure, p.UseStopValue,
          p.OnlyMatchingMasks, p.RestoreDirectories, p.ExcludeShortPictures, p.SendCookie}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(p.StopValue, 0);
    EXPECT_EQ(p.MinPictureBytes, 0);
    EXPECT_EQ(p.Template, "");
    EXPECT_EQ(p.Cookie, "");
    EXPECT_EQ(p.AuthLogin, "");
    EXPECT_EQ(p.AuthPassword, "");
    EXPECT_EQ(QueueCount(), 2);
}

TEST_F(ProjectFileTest, SectionBEndsQuietlyWhereItBreaks) {
    Bytes b = SectionA(dir.path());
    // The longest Template that loads is 259 bytes, so 260 stops the reading of the second part at
    // this point. The values read before it stay ('%' and the three switches), the rest keep their
    // defaults, and the load still succeeds without a message.
    b.u8('%').u8(1).u8(1).u8(1).str16(std::string(260, '@'));  // Template at its bound
    const std::string path = dir.File("b.kvx");
    WriteFileBytes(path, b.s);
    ASSERT_TRUE(LoadProject(path));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(CurrentProject.SubstituteChar, '%');
    EXPECT_TRUE(CurrentProject.NoRetryOn403);
    EXPECT_EQ(CurrentProject.Template, "");
    EXPECT_FALSE(CurrentProject.RestoreDirectories);
}

TEST_F(ProjectFileTest, RejectedFileLeavesThePreviousProjectWhole) {
    const std::string own = dir.File("own.kvx");
    SaveSomeProject(own);
    // SaveSomeProject ends with Modified false, which a rollback that forgot the flag could
    // produce by accident.
    Mark();  // modified again, so the rollback has a value to keep
    const std::string whole = SectionB(SectionA(dir.path()), {}).s;
    const size_t endOfA = SectionA(dir.path()).s.size();

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string header = whole;
    // The header is 31 bytes long: "Korvexambler" and a space fill 0 to 12, so index 13 is the
    // 'P', and flipping 0x20 changes only its case. Index 30 is the closing line feed.
    header[13] ^= 0x20;  // "project" for "Project"
    std::string lastHeaderByte = whole;
    lastHeaderByte[30] = '\r';
    Bytes longUrl;
    longUrl.s = whole.substr(0, 31);
    // One byte over the 1023 that a site URL may hold. In the first part of the file this rejects
    // the whole load, unlike an overlong Template in the second part.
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
        // FileName, Modified, the hold state, the queue and the masks are checked besides the
        // settings, because a rollback has to restore all of them together. Each case runs on the
        // state left by the one before, so an incomplete rollback would also show up later in the
        // loop.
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

TEST_F(ProjectFileTest, MissingFileChangesNothing) {
    SaveSomeProject(dir.File("own.kvx"));
    const std::string missing = dir.File("missing.kvx");
    EXPECT_FALSE(LoadProject(missing));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Could not open project file:\r\n" + missing);
    EXPECT_EQ(dialogs.boxes[0].caption, "Error loading project.");
    EXPECT_EQ(CurrentProject.FileName, dir.File("own.kvx"));
    // A file that could not be opened does not become the last project. A corrupt one does,
    // because it was opened before it was rejected.
    EXPECT_EQ(CurrentPreferences.LastProject, dir.File("own.kvx"));
    EXPECT_EQ(QueueCount(), 2);
    // A folder is no project file either (and a FIFO would not block the open).
    EXPECT_FALSE(LoadProject(dir.path()));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(LoadProject(dir.File("fifo")));
    EXPECT_EQ(dialogs.boxes.size(), 3u);
}

// Exactly bytes bytes of valid UTF-8, mostly two- and three-byte characters.
std::string Utf8OfBytes(size_t bytes) {
    // A multi-byte character is added only while at least three bytes are left, so the text never
    // passes the wanted size and the unsigned subtraction cannot wrap. The remainder of one or two
    // bytes is filled with 'u': for 100 bytes the first loop stops at 98 and two letters follow.
    std::string text;
    while (bytes - text.size() >= 3) text += (text.size() % 2 ? "\xE2\x82\xAC" : "\xC3\xA9");
    while (text.size() < bytes) text += 'u';
    return text;
}

// Whatever the writer takes loads back the same; a text it cannot hold is named with its limit,
// and the file on disk stays as it was.
TEST_F(ProjectFileTest, TextsAtTheirLimitLoadBackAndLongerOnesAreNamed) {
    // The names are those shown to the user in the error text, and the limits count bytes, not
    // characters. The password's 158 applies to its plain text, while the file holds the longer
    // protected form.
    const struct {
        const char* field;
        std::string Project::*member;
        size_t limit;
    } fields[] = {
        {"Site URL", &Project::SiteUrl, 1023},       {"Target folder", &Project::TargetFolder, 259},
        {"Connection", &Project::ConnectionValue, 99}, {"Referer", &Project::Referer, 99},
        {"User-Agent", &Project::UserAgent, 99},     {"Accept", &Project::Accept, 99},
        {"Accept-Language", &Project::AcceptLanguage, 99},
        {"Accept-Encoding", &Project::AcceptEncoding, 99},
        {"Template", &Project::Template, 259},       {"Login", &Project::AuthLogin, 99},
        {"Password", &Project::AuthPassword, 158},   {"Cookie", &Project::Cookie, 255},
    };
    const std::string path = dir.File("limits.kvx");
    for (const auto& f : fields) {
        // Tests both sides of the border, for instance 99 and 100 bytes for Referer. The fitting
        // size runs first, so when the longer text is refused there is already a file on disk that
        // must stay the same.
        for (size_t bytes : {f.limit, f.limit + 1}) {
            for (bool utf8 : {false, true}) {
                const std::string text = utf8 ? Utf8OfBytes(bytes) : std::string(bytes, 'a');
                SCOPED_TRACE(std::string(f.field) + ", " + std::to_string(bytes) +
                             (utf8 ? " bytes of UTF-8" : " bytes of ASCII"));
                NewProject();
                dialogs.boxes.clear();
                {
                    GlobalLockGuard lock(GlobalLock());
                    CurrentProject.*f.member = text;
                    CurrentProject.FileName = path;
                }
                Mark();
                const std::string before = ReadFileBytes(path);
                if (bytes <= f.limit) {
                    ASSERT_TRUE(SaveProject(false));
                    // Clears the field before loading, so the text compared below can only have
                    // come from the file.
                    NewProject();
                    ASSERT_TRUE(LoadProject(path));
                    EXPECT_EQ(CurrentProject.*f.member, text);
                    EXPECT_TRUE(dialogs.boxes.empty());
                    continue;
                }
                EXPECT_FALSE(SaveProject(false));
                ASSERT_EQ(dialogs.boxes.size(), 1u);
                EXPECT_EQ(dialogs.boxes[0].text,
                          std::string(f.field) + " is " + std::to_string(bytes) +
                              " bytes long; a project file holds at most " +
                              std::to_string(f.limit) +
                              " bytes there.\r\nShorten it and save again.");
                EXPECT_EQ(dialogs.boxes[0].caption, "Error saving project.");
                EXPECT_TRUE(CurrentProject.Modified);
                EXPECT_EQ(ReadFileBytes(path), before);
            }
        }
    }

    // Queue URLs: up to the queue's limit they are saved and come back; beyond it the queue
    // refuses them, and an item edited longer in place is named when saving.
    for (bool utf8 : {false, true}) {
        const std::string url = "http://h/" + (utf8 ? Utf8OfBytes(1014) : std::string(1014, 'q'));
        ASSERT_EQ(url.size(), kMaxQueueUrlBytes);
        NewProject();
        {
            GlobalLockGuard lock(GlobalLock());
            CurrentProject.FileName = path;
        }
        ASSERT_TRUE(QueueAdd(url, url, ItemKind::Picture, 0));
        QueueAddResult result = QueueAddResult::Added;
        EXPECT_FALSE(QueueAdd(url + "x", "", ItemKind::Picture, 0, &result));
        EXPECT_EQ(result, QueueAddResult::BadUrl);
        // The base URL has the same limit as the URL: with the extra slash it is 1024 bytes long
        // and the item is refused.
        EXPECT_FALSE(QueueAdd("x.jpg", url + "/", ItemKind::Picture, 0, &result));
        ASSERT_TRUE(SaveProject(false));
        NewProject();
        ASSERT_TRUE(LoadProject(path));
        ASSERT_EQ(QueueCount(), 1);
        EXPECT_EQ(QueueItemAt(0)->url, url);
        EXPECT_EQ(QueueItemAt(0)->baseUrl, url);
    }
    const std::string tooLong = "http://h/" + std::string(1119, 'l');
    // Works on the single item left by the last pass of the loop. A refused replacement must leave
    // that item as it was.
    EXPECT_FALSE(QueueReplaceAt(0, {ItemKind::Picture, tooLong, ""}));
    EXPECT_EQ(QueueItemAt(0)->url.size(), kMaxQueueUrlBytes);
    // The queue no longer lets such an item in, so the contents are put together by hand to reach
    // the encoder's own check. The message counts from 1, so the entry at index 1 is "queue item
    // 2", and 9 + 1119 bytes give the 1128 in the text.
    ProjectFileContents contents;
    contents.queue.push_back({"http://h/1.jpg", "", ItemKind::Picture, 0});
    contents.queue.push_back({tooLong, "", ItemKind::Picture, 0});
    std::string bytes;
    EXPECT_FALSE(EncodeProjectFile(contents, bytes));
    ASSERT_TRUE(FirstTextTooLong(contents));
    EXPECT_EQ(TextTooLongReason(*FirstTextTooLong(contents)),
              "URL of queue item 2 is 1128 bytes long; a project file holds at most 1023 bytes "
              "there");
}

// Lowers the file-size limit of this process for its lifetime; the signal is ignored so that
// a write beyond it fails with EFBIG instead of ending the test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        lowered.rlim_cur = bytes;
        // The signal is ignored before the limit drops, and the destructor undoes the two in the
        // opposite order. At no point is the limit low while SIGXFSZ could still end the process.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(ProjectFileTest, SaveThatFailsMidwayKeepsThePreviousFile) {
    const std::string path = dir.File("limit.kvx");
    SaveSomeProject(path);
    const std::string before = ReadFileBytes(path);
    // Guarantees that the limit of 100 bytes below is reached in the middle of the write, since
    // the file with more queue items is larger still.
    ASSERT_GT(before.size(), 200u);

    for (int i = 0; i < 20; ++i) {
        QueueAdd("http://old.test/more" + std::to_string(i) + ".jpg", "", ItemKind::Picture, 0);
    }
    {
        FileSizeLimit limit(100);
        EXPECT_FALSE(SaveProject(false));
    }
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Could not open project file:\r\n" + path);
    EXPECT_EQ(dialogs.boxes[0].caption, "Error saving project.");
    EXPECT_TRUE(CurrentProject.Modified);
    EXPECT_EQ(ReadFileBytes(path), before);
    // Only the project file itself may be in the folder, so a failed save must not leave a
    // temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // Without the limit the same save goes through.
    EXPECT_TRUE(SaveProject(false));
    EXPECT_NE(ReadFileBytes(path), before);
}

TEST_F(ProjectFileTest, SaveKilledAtAnyMomentNeverTearsTheFile) {
    const std::string path = dir.File("killed.kvx");
    SaveSomeProject(path);
    for (int i = 0; i < 300; ++i) {
        QueueAdd("http://old.test/bulk" + std::to_string(i) + ".jpg", "", ItemKind::Picture, 0);
    }
    ASSERT_TRUE(SaveProject(false));  // a child killed before its first save leaves this one
    int32_t lastCounter = 0;
    for (int round = 0; round < 15; ++round) {
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves as fast as it can until it is killed; a byte on the pipe after each save.
            ::close(done[0]);
            // Starting above lastCounter means that whatever save survives in this round carries a
            // higher Counter than the round before. The loop has no normal end: the child must not
            // return into the test framework, so errors leave through _exit with their own codes.
            for (int32_t n = lastCounter + 1;; ++n) {
                CurrentProject.Counter = n;
                CurrentProject.Modified = true;
                if (!SaveProject(false)) ::_exit(3);
                if (::write(done[1], "s", 1) != 1) ::_exit(4);
            }
        }
        ::close(done[1]);
        // After the first save, the kill lands somewhere in a later one.
        pollfd first{done[0], POLLIN, 0};
        // The poll also returns 1 if the child ends and closes its end of the pipe. That case is
        // caught below, where WIFSIGNALED is false for a child that left with code 3 or 4.
        EXPECT_EQ(::poll(&first, 1, 10000), 1) << "no save within ten seconds";
        // Varies the moment of the kill between 1 and 20 milliseconds. Rounds 0 to 4 wait 1, 8,
        // 15, 2 and 9, and no delay repeats within the fifteen rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + (round * 7) % 20));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(done[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed, status " << status;
        ProjectFileContents c;
        ASSERT_EQ(ReadProjectFile(path, c), ProjectReadResult::Ok) << "round " << round;
        // Reading up to the last item shows a complete file. A file cut off in its second part
        // would still load with a success result, so the result code alone would not reveal it.
        EXPECT_EQ(c.lastItem, 62);
        EXPECT_EQ(c.queue.size(), 302u);
        EXPECT_GT(c.record.Counter, lastCounter);
        lastCounter = c.record.Counter;
    }
}

TEST_F(ProjectFileTest, SaveKeepsModeAndWritesThroughALink) {
    const std::string real = dir.File("real.kvx");
    SaveSomeProject(real);
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const std::string link = dir.File("link.kvx");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = link;
        CurrentProject.Counter = 4242;
    }
    Mark();
    ASSERT_TRUE(SaveProject(false));
    struct stat st {};
    // lstat looks at the link itself and stat at its target. Together with the Counter read from
    // the real path, this shows that the save changed the target's content and did not put a
    // regular file in the link's place.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ProjectFileContents c;
    ASSERT_EQ(ReadProjectFile(real, c), ProjectReadResult::Ok);
    EXPECT_EQ(c.record.Counter, 4242);
}

TEST_F(ProjectFileTest, SaveQuestionAndDialog) {
    // A new project that was never changed is not written and nothing is asked.
    EXPECT_TRUE(SaveProject(true));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.fileDialogs.empty());

    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.SiteUrl = "http://www.pics.test/a@.jpg";
    }
    Mark();
    // The answers are used up in order over three calls; Yes is left for the call that also meets
    // the file dialog.
    dialogs.answers = {BoxAnswer::No, BoxAnswer::Cancel, BoxAnswer::Yes};
    // Answering No does not clear Modified, which is why the next call asks again.
    EXPECT_TRUE(SaveProject(true));   // No: go on without saving
    EXPECT_FALSE(SaveProject(true));  // Cancel
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "Current project has been modified.\r\nDo you wish to save it?");
    EXPECT_EQ(dialogs.boxes[0].caption, "Korvexambler 1.9.2");
    EXPECT_EQ(dialogs.boxes[0].icon, BoxIcon::Question);
    EXPECT_EQ(dialogs.boxes[0].buttons, BoxButtons::YesNoCancel);

    // Yes, then the save dialog is cancelled.
    CurrentPreferences.LastProject = dir.File("earlier.kvx");
    dialogs.fileAnswers = {std::nullopt};
    EXPECT_FALSE(SaveProject(true));
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    const FileDialogRequest& request = dialogs.fileDialogs[0];
    EXPECT_EQ(request.title, "Save Project");
    EXPECT_EQ(request.filter, UiText(162));
    EXPECT_EQ(request.defaultExtension, "kvx");
    EXPECT_EQ(request.initialPath, dir.path() + "/www.pics.test.kvx");
    EXPECT_EQ(CurrentProject.FileName, "");
    EXPECT_TRUE(CurrentProject.Modified);

    // The chosen name becomes FileName and LastProject.
    const std::string chosen = dir.File("chosen.kvx");
    dialogs.fileAnswers = {chosen};
    // With false there is no question about saving, but the dialog still appears because the
    // project has no file name yet.
    EXPECT_TRUE(SaveProject(false));
    EXPECT_EQ(CurrentProject.FileName, chosen);
    EXPECT_EQ(CurrentPreferences.LastProject, chosen);
    EXPECT_FALSE(CurrentProject.Modified);
    EXPECT_TRUE(std::filesystem::exists(chosen));
}

TEST_F(ProjectFileTest, WithoutRememberProjectLastProjectStaysEmpty) {
    CurrentPreferences.RememberProject = false;
    CurrentPreferences.LastProject = dir.File("earlier.kvx");
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.SiteUrl = "http://host.test/@.jpg";
    }
    Mark();
    const std::string chosen = dir.File("p.kvx");
    dialogs.fileAnswers = {chosen};
    ASSERT_TRUE(SaveProject(false));
    // No folder is suggested, although LastProject still held a path when the save began. The save
    // then empties that path, and the load below does not fill it again.
    EXPECT_EQ(dialogs.fileDialogs.at(0).initialPath, "host.test.kvx");
    EXPECT_EQ(CurrentPreferences.LastProject, "");
    ASSERT_TRUE(LoadProject(chosen));
    EXPECT_EQ(CurrentPreferences.LastProject, "");
    EXPECT_EQ(SuggestProjectFileName(), "host.test.kvx");
}

TEST_F(ProjectFileTest, FileThatCannotBeCreatedOffersRetry) {
    const std::string path = dir.File("no-such-folder/p.kvx");
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = path;
    }
    Mark();
    // Retry runs into the same missing folder and brings up the second box; Cancel ends the loop.
    dialogs.answers = {BoxAnswer::Retry, BoxAnswer::Cancel};
    EXPECT_FALSE(SaveProject(false));
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "Could not open project file:\r\n" + path);
    EXPECT_EQ(dialogs.boxes[1].caption, "Error saving project.");
    EXPECT_EQ(dialogs.boxes[1].buttons, BoxButtons::RetryCancel);
    EXPECT_TRUE(CurrentProject.Modified);

    // Without anyone to answer, the box does not repeat.
    dialogs.boxes.clear();
    EXPECT_FALSE(SaveProject(false));
    EXPECT_EQ(dialogs.boxes.size(), 1u);

    // During a retrieval the question is still asked, but the failure is only traced.
    dialogs.boxes.clear();
    dialogs.answers = {BoxAnswer::Yes};
    Retrieving = true;
    EXPECT_FALSE(SaveProject(true));
    Retrieving = false;
    // The one box is the save question. A second one would mean that the write error had been
    // shown in the middle of a retrieval.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].buttons, BoxButtons::YesNoCancel);

    // Save as: a failure gives FileName and Modified back.
    dialogs.fileAnswers = {dir.File("gone/x.kvx")};
    EXPECT_FALSE(SaveProjectAs());
    // SaveProjectAs has to restore the old name when the write fails, or the next plain save would
    // go to a path that never worked.
    EXPECT_EQ(CurrentProject.FileName, path);
    EXPECT_TRUE(CurrentProject.Modified);
}

TEST_F(ProjectFileTest, SaveAsWritesUnderTheNewName) {
    const std::string first = dir.File("first.kvx");
    SaveSomeProject(first);
    const std::string second = dir.File("second.kvx");
    dialogs.fileAnswers = {second};
    ASSERT_TRUE(SaveProjectAs());  // written although not modified
    EXPECT_EQ(CurrentProject.FileName, second);
    EXPECT_FALSE(CurrentProject.Modified);
    EXPECT_TRUE(std::filesystem::exists(second));
}

// A worker that stays inside its job until released, as a busy slot's thread.
class BusySlots {
public:
    BusySlots() {
        // The lock is held while all three slots are filled, so another thread that takes it sees
        // either none or all of the jobs. The workers themselves do not take it.
        GlobalLockGuard lock(GlobalLock());
        Fill(1, "http://run.test/job1.jpg", "", ItemKind::Picture, 3);
        Fill(3, "job3.html", "http://run.test/", ItemKind::HtmlPage, 0);
        // Busy while the dispatcher is still starting its thread: the job is in the slot all
        // the same and is saved with the others.
        Slots[4].busy = true;
        Slots[4].url = "http://run.test/starting.jpg";
        Slots[4].kind = ItemKind::Picture;
        Slots[4].retryCount = 0;
    }
    ~BusySlots() {
        // The release must come before the joins, since the workers loop until they see it. Slot 4
        // has no thread, which is what the joinable check is for, and its busy flag is cleared
        // with the others.
        release_ = true;
        for (ThreadSlot& s : Slots) {
            if (s.thread.joinable()) s.thread.join();
            s.busy = false;
        }
    }

private:
    void Fill(int i, const char* url, const char* base, ItemKind kind, uint16_t retry) {
        ThreadSlot& s = Slots[static_cast<size_t>(i)];
        s.url = url;
        s.baseUrl = base;
        s.kind = kind;
        s.retryCount = retry;
        s.busy = true;
        // A resume file and size that belong to the running job. The autosave test expects no
        // resume record in the saved file.
        s.resumeFile = "/somewhere";
        s.resumeSize = 10;
        // The slot must not still own a running thread: assigning over a joinable std::thread ends
        // the process. The lambda uses this, so the object has to live until its destructor has
        // joined the workers.
        s.thread = std::thread([this] {
            while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    std::atomic<bool> release_{false};
};

TEST_F(ProjectFileTest, AutosaveWhileRetrievingHoldsTheBusyJobsFirst) {
    const std::string path = dir.File("auto.kvx");
    SaveSomeProject(path);
    // SaveSomeProject leaves the queue on hold; this sets it going as it would be during a
    // retrieval.
    SetQueueOnHold(false);
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Counter = 31;
        CurrentProject.Modified = true;
    }
    {
        BusySlots busy;
        Retrieving = true;
        StartAutosave();
        // Waits inside the scope of busy, so the slots are still marked busy when the autosave
        // collects the jobs, and Retrieving is not cleared under it.
        WaitForAutosave();
        Retrieving = false;
    }
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(CurrentProject.Modified);

    ProjectFileContents c;
    ASSERT_EQ(ReadProjectFile(path, c), ProjectReadResult::Ok);
    EXPECT_EQ(c.record.Counter, 31);
    // Three busy jobs in slot order 1, 3, 4, followed by the two that were still waiting.
    ASSERT_EQ(c.queue.size(), 5u);
    EXPECT_EQ(c.queue[0].url, "http://run.test/job1.jpg");
    // A busy job is saved with one retry less than its slot holds, but not below zero: 3 becomes
    // 2, and the 0 of job3.html stays 0.
    EXPECT_EQ(c.queue[0].retryCount, 2);
    EXPECT_EQ(c.queue[0].kind, ItemKind::Picture);
    EXPECT_EQ(c.queue[1].url, "job3.html");
    EXPECT_EQ(c.queue[1].baseUrl, "http://run.test/");
    EXPECT_EQ(c.queue[1].retryCount, 0);
    EXPECT_EQ(c.queue[2].url, "http://run.test/starting.jpg");
    EXPECT_EQ(c.queue[3].url, "http://old.test/1.jpg");
    EXPECT_EQ(c.queue[4].url, "http://old.test/2.html");
    EXPECT_TRUE(c.resume.empty());
    EXPECT_EQ(c.lastItem, 62);

    // Loading it queues the jobs again.
    NewProject();
    ASSERT_TRUE(LoadProject(path));
    EXPECT_EQ(QueueCount(), 5);
    EXPECT_EQ(QueueItems().front().url, "http://run.test/job1.jpg");
}

TEST_F(ProjectFileTest, AutosaveWithoutAFileNameShowsNothing) {
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = true;
    }
    Retrieving = true;
    StartAutosave();
    WaitForAutosave();
    Retrieving = false;
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.fileDialogs.empty());
    // Modified stays set after a save that did not happen, so the changes still count as unsaved.
    EXPECT_TRUE(CurrentProject.Modified);

    // Nor does an autosave whose file cannot be written.
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = dir.File("missing/auto.kvx");
    }
    Retrieving = true;
    StartAutosave();
    WaitForAutosave();
    Retrieving = false;
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(CurrentProject.Modified);
}

TEST_F(ProjectFileTest, QueueRecordsUnderTheFilesOwnRules) {
    const std::string inside = dir.File("in.jpg");
    WriteFileBytes(inside, "12345");
    test::TempDir other;
    const std::string outside = other.File("victim");
    WriteFileBytes(outside, "12345");
    // The path starts with the target folder's text yet leads to the neighbouring temporary
    // folder, so comparing beginnings would not be enough to tell that it lies outside.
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
    // UseStopValue is 0 here, so no StopValue follows it; the next bytes are SendCookie 0, an
    // empty cookie and OnlyMatchingMasks 1.
    b.str8("").str8("").u8(0).u8(0).u8(0).str8("").u8(1);  // inclusion mode on
    // Six resume records for the six queue records above, in the same order. "/unused" belongs to
    // the dropped one, so if a dropped record did not use up its resume record, all later ones
    // would move to the wrong item.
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
    // No q.test address matches this mask, so the queue would come out empty if the previous
    // project's rules filtered the load. The file's own NoDuplicateUrls is on as well, and still
    // the repeated 1.jpg is kept as it was saved.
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
    // The queue item was accepted under the folder in the file. Changing the folder afterwards
    // shows that the check is made again when the job is in its slot, not just once at load time.
    CurrentProject.TargetFolder = elsewhere.path();
    takeIntoSlot();
    ValidateResume(0);
    EXPECT_EQ(slot.resumeFile, "");
    EXPECT_EQ(slot.resumeSize, 0u);
    // Slots is shared by all tests and the fixture does not reset it, so the job's addresses are
    // removed by hand.
    slot.url.clear();
    slot.baseUrl.clear();
}

TEST_F(ProjectFileTest, LoadedValuesKeptFromTheEngine) {
    struct Case {
        int32_t threads;
        int32_t effective;
    };
    // The thread count is brought into the range 1 to 5: 0 and -5 become 1, 9 and INT32_MAX become
    // 5. None of this shows a message, as the single box counted at the end of the test confirms.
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
    // Correcting a value during the load does not count as a change by the user.
    EXPECT_FALSE(CurrentProject.Modified);
}

TEST_F(ProjectFileTest, PasswordIsStoredProtected) {
    ProjectFileContents c;
    c.record.AuthPassword = std::string(158, 'p');  // the longest that fits protected
    std::string bytes;
    ASSERT_TRUE(EncodeProjectFile(c, bytes));
    EXPECT_EQ(bytes.find(c.record.AuthPassword), std::string::npos);
    EXPECT_NE(bytes.find("kvx1:"), std::string::npos);
    ProjectFileContents back;
    ASSERT_TRUE(DecodeProjectFile(bytes, back));
    EXPECT_EQ(back.record.AuthPassword, c.record.AuthPassword);
    EXPECT_EQ(back.lastItem, 62);

    c.record.AuthPassword = std::string(159, 'p');
    EXPECT_FALSE(EncodeProjectFile(c, bytes));

    // A protected value that does not open here gives no password rather than its text.
    c.record.AuthPassword = "x";
    ASSERT_TRUE(EncodeProjectFile(c, bytes));
    // Five characters of "kvx1:" and five more land inside the protected text. Swapping in 'B' for
    // 'A', or 'A' for anything else, changes the character in every case.
    size_t at = bytes.find("kvx1:") + 10;
    bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(DecodeProjectFile(bytes, back));
    EXPECT_EQ(back.record.AuthPassword, "");
    // Tells a stored password that could not be opened from one that was never stored. Reading
    // also goes on to the last item, so a bad password does not cost the settings after it.
    EXPECT_TRUE(back.passwordStored);
    EXPECT_EQ(back.lastItem, 62);
}

TEST_F(ProjectFileTest, PasswordIsLeftOutWhenItCannotBeProtected) {
    test::ScopedConfigHome home;
    // Protecting any text creates the key file, which the next step needs in order to change its
    // mode. The scoped configuration folder is set up first, so this key belongs to the test.
    ASSERT_TRUE(secret::Protect("make the key").has_value());
    const std::string key = home.ProgramDir() + "/secret.key";
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);  // no longer this user's alone

    const std::string path = dir.File("nokey.kvx");
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.AuthPassword = "topsecret";
        CurrentProject.AuthLogin = "me";
        CurrentProject.FileName = path;
    }
    Mark();
    // The save succeeds without the password instead of failing or writing it in plain text; the
    // login beside it is still stored.
    ASSERT_TRUE(SaveProject(false));
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(bytes.find("topsecret"), std::string::npos);
    ProjectFileContents c;
    ASSERT_TRUE(DecodeProjectFile(bytes, c));
    EXPECT_EQ(c.record.AuthLogin, "me");
    EXPECT_EQ(c.record.AuthPassword, "");
    EXPECT_FALSE(c.passwordStored);
}

TEST_F(ProjectFileTest, OpenDialogRequest) {
    dialogs.fileAnswers = {std::nullopt};
    SaveSomeProject(dir.File("own.kvx"));
    // Without a path the load asks for one. Cancelling the dialog counts as a failed load and
    // leaves the open project and its queue in place.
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

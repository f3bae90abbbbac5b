/*
 * Bytes writes little-endian integers and length-prefixed texts, and SectionA and SectionB chain
 * it into a file image. SectionB appends to its own copy of section A, so a test can cut, replace
 * or leave out parts. QueueItems and Masks copy the global queue and mask list into vectors that
 * outlive the next load, and ExpectSameRecord compares two Project records. ProjectFileTest resets
 * the global state around a test, and SaveSomeProject gives a later failed load something to leave
 * untouched.
 */
#pragma once
// What the project file's tests share: file bytes built independently of the encoder, the
// queue and masks as plain values, the record's fields one by one, and a fixture with a fresh
// project, a temporary folder and scripted dialogs.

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

namespace kvx::project_file_test {

using test::ReadFileBytes;
using test::WriteFileBytes;

// Builds file bytes independently of the encoder.
struct Bytes {
    std::string s;
    Bytes& u8(uint8_t v) {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    // Low byte first: 500 is stored as F4 01. u32 sends its low half through here first, so 500
    // becomes F4 01 00 00 there.
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // The prefix counts bytes, not characters, and no terminating zero follows. It is cut to 16
    // bits, so prefix and text agree only below 65536 bytes.
    Bytes& str16(const std::string& t) {
        u16(static_cast<uint16_t>(t.size()));
        s += t;
        return *this;
    }
    Bytes& str8(const std::string& t) {
        u8(static_cast<uint8_t>(t.size()));
        s += t;
        return *this;
    }
};

// Items 1 to 38 with fixed values; queue records and masks as given.
inline Bytes SectionA(const std::string& targetFolder, int32_t numThreads = 3, int32_t increment = 2) {
    Bytes b;
    // The header is 31 raw bytes with neither a length prefix nor a terminator, so it is assigned
    // directly instead of going through str16.
    b.s = "Korvexambler Project File 1.0\r\n";
    // Negative numbers go out in two's complement: the Counter of -7 becomes F9 FF FF FF.
    // MaxRetries, the 4, takes two bytes where the other numbers of this chain take four.
    b.str16("http://example.test/pic@.jpg")
        .u32(static_cast<uint32_t>(-7))
        .u32(static_cast<uint32_t>(increment))
        .u32(static_cast<uint32_t>(numThreads))
        .u32(9)
        .u16(4)
        .u32(15)
        .str16(targetFolder);
    // With alternating values a reader that slips by one flag gets the opposite of what the test
    // expects.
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
    // A queue record is URL, base URL, kind (1 picture, 0 page) and a two-byte retry count. The
    // count of 1 stays below the MaxRetries of 4 written above; a record that has reached
    // MaxRetries is dropped on load.
    b.str16("a.jpg").str16("http://example.test/p/").u8(1).u16(1);
    b.str16("http://example.test/page.html").str16("").u8(0).u16(0);
    // An empty URL ends the queue, so there is no item count to keep in step. The mask list below
    // ends with an empty mask in the same way.
    b.str16("");
    b.str16("*.gif").str16("*banner*").str16("");
    // Pages, pictures, errors, seconds, bytes: seconds come before bytes here, the reverse of
    // KVX_RECORD_FIELDS. Five different numbers make a swap visible.
    b.u32(11).u32(12).u32(13).u32(14).u32(15);
    return b;
}

inline Bytes SectionB(Bytes b, const std::vector<std::pair<std::string, uint32_t>>& resume) {
    b.u8('#').u8(1).u8(0).u8(1).str16("@@@").u8(1).u32(500);
    for (int i = 0; i < 7; ++i) b.u8(1);  // items 46-52
    b.str8("user").str8("plainpass").u8(0).u8(1).u32(99).u8(1).str8("c=1").u8(0);
    // A resume record names no URL and belongs to the queue record at the same position, so an
    // item without a partial file needs an empty one if later items have theirs. The leading 1
    // announces a record.
    for (const auto& [file, size] : resume) b.u8(1).str16(file).u32(size);
    // The first 0 ends the resume records, the second is RestoreDirectories, the last item of the
    // file.
    b.u8(0).u8(0);
    return b;
}

// The defaulted comparison covers a newly added field by itself; operator<< below and the copy in
// QueueItems have to be extended by hand.
struct Item {
    std::string url, baseUrl;
    ItemKind kind;
    uint16_t retryCount;
    std::string resumeFile;
    uint32_t resumeSize;
    bool operator==(const Item&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Item& i) {
    return os << "{" << i.url << " base " << i.baseUrl << " kind " << static_cast<int>(i.kind)
              << " retry " << i.retryCount << " resume " << i.resumeFile << ":" << i.resumeSize
              << "}";
}

inline std::vector<Item> QueueItems() {
    std::vector<Item> items;
    QueueForEach([&](const QueueItem& q) {
        items.push_back({q.url, q.baseUrl, q.kind, q.retryCount, q.resumeFile, q.resumeSize});
    });
    return items;
}

inline std::vector<std::string> Masks() {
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

inline void ExpectSameRecord(const Project& want, const Project& got) {
// The macro relies on the parameter names want and got. FileName and Modified are not in the field
// list, so tests check them separately. EXPECT_EQ carries on after a mismatch, so one run names
// each differing field.
#define KVX_EXPECT_FIELD(name) EXPECT_EQ(want.name, got.name) << #name;
    KVX_RECORD_FIELDS(KVX_EXPECT_FIELD)
#undef KVX_EXPECT_FIELD
}

// Every field away from its new-project value.
inline void MakeDistinct(Project& p, const std::string& folder) {
    // The values must also survive a load unchanged, which rules some out: an Increment of 0 would
    // come back as 1, and NumThreads outside 1 to 5 would be clamped.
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
    // Has to stay above 59, the highest retry count the round-trip test queues, or that item would
    // be dropped on load.
    p.MaxRetries = 60;
    p.AutosaveMinutes = 25;
    p.HttpVersion = 0;
    p.SendHost = false;
    p.SendConnection = false;
    p.ConnectionValue = "Keep-Alive";
    // Loading switches SendReferer on when a Referer is set, so false beside the Referer below
    // would not come back as false.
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
    p.TotalBytes = 0xFFFFFFFFu;
    p.TotalSeconds = 5;
    p.SubstituteChar = '#';
    p.NoDuplicateUrls = false;
    p.NoRetryOn404 = false;
    p.NoRetryOn403 = false;
    p.ExcludeShortPictures = true;
    // Stored as FF FF FF FF, so it returns as -1 only when the four bytes are read as a signed
    // number.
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
    // These globals are shared by the tests of one process. Retrieving has to be cleared because
    // LoadProject refuses to run while it is set.
    void SetUp() override {
        Retrieving = false;
        CurrentPreferences = UserPreferences{};
        NewProject();
    }
    // Runs before the members below are destroyed, so the temporary folder and the scripted
    // dialogs still exist during this reset.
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
        QueueAdd("http://old.test/1.jpg", "", ItemKind::Picture, 2);
        QueueAdd("http://old.test/2.html", "http://old.test/", ItemKind::HtmlPage, 0);
        MasksAdd("*.bmp");
        // The hold flag is part of the state that a rejected load must leave alone, like the queue
        // and the masks.
        SetQueueOnHold(true);
        SetModified();
        // ASSERT_TRUE returns from the enclosing function on failure, which is why this helper has
        // to return void.
        ASSERT_TRUE(SaveProject(false));
    }

    void Mark() { SetModified(); }

    test::TempDir dir;
    test::ScriptedDialogs dialogs;
    test::RecordingFrontEnd frontEnd;
};

}  // namespace kvx::project_file_test

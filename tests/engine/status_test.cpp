/*
 * Drives the error log, the statistics line, the throttle delay and the thread status through the
 * global project, preferences and slots, then reads back what came out. LogError takes the item's
 * kind and URLs from its slot, appends a line to the log in the target folder and raises the
 * session and total error counters. The statistics and throttle tests put figures straight into
 * CurrentProject and compare the derived text or delay. What a front end would show is caught by a
 * RecordingFrontEnd, which a test creates before the calls it wants to see.
 */
#include "engine/status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "model/queue.h"
#include "engine/thread_slot.h"
#include "model/project.h"
#include "platform/settings_store.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "texts/ui_strings.h"

namespace kvx {
namespace {

class StatusTest : public ::testing::Test {
protected:
    // The slots are not reset here, so a test that checks a logged line first sets the kind, url
    // and baseUrl of its slot.
    void SetUp() override {
        CurrentProject = Project{};
        CurrentPreferences = UserPreferences{};
        CurrentProject.TargetFolder = dir_.path();
        QueueClear();
    }
    void TearDown() override { QueueClear(); }
    test::TempDir dir_;
};

TEST_F(StatusTest, ErrorLogHeaderPrefixesAndCounters) {
    CurrentProject.FileName = "/p/a.kvx";
    Slots[1].kind = ItemKind::Picture;
    Slots[1].url = "http://g/x.jpg";
    Slots[1].baseUrl = "http://h/page.html";
    // Slot 1 is logged as "Thread 2", the index plus one. The "from" part appears just where
    // baseUrl is set, and the header is written once, ahead of the first entry.
    LogError(1, "Failed to connect to", "g");
    Slots[0].kind = ItemKind::HtmlPage;
    Slots[0].url = "http://h/p1.html";
    Slots[0].baseUrl.clear();
    LogError(0, "Server returned negative reply:", "");
    EXPECT_EQ(
        test::ReadFileBytes(ErrorLogPath()),
        "Korvexambler 1.9.2 errors log file.\nProject: /p/a.kvx\n\n"
        "Thread 2 (Picture, http://g/x.jpg from http://h/page.html): Failed to connect to g\n"
        "Thread 1 (HTML page, http://h/p1.html): Server returned negative reply:\n");
    EXPECT_EQ(CurrentProject.SessionErrors, 2u);
    EXPECT_EQ(CurrentProject.TotalErrors, 2u);
}

// Lines end with LF alone, whatever line ends a translated header brings; a log written with
// CR LF by an earlier version is appended to as it is, without a second header.
TEST_F(StatusTest, ErrorLogLinesEndWithLineFeed) {
    Slots[0].kind = ItemKind::Picture;
    Slots[0].url = "http://h/a.jpg";
    Slots[0].baseUrl.clear();
    // Text 297 is the header's format, filled with the program's name and version and then the
    // project's file name, which is empty here. The texts are global, so they are reset right
    // after the entry is written.
    ReplaceUiText(297, "%s Fehlerprotokoll.\r\nProjekt: %s\r\n\r\n");
    LogError(0, "x", "");
    ResetUiStrings();
    EXPECT_EQ(test::ReadFileBytes(ErrorLogPath()),
              "Korvexambler 1.9.2 Fehlerprotokoll.\nProjekt: \n\nThread 1 (Picture, "
              "http://h/a.jpg): x\n");

    const std::string old = "Korvexambler 1.9.2 errors log file.\r\nProject: \r\n\r\nold\r\n";
    test::WriteFileBytes(ErrorLogPath(), old);
    LogError(0, "y", "");
    EXPECT_EQ(test::ReadFileBytes(ErrorLogPath()), old + "Thread 1 (Picture, http://h/a.jpg): y\n");
}

TEST_F(StatusTest, UnwritableLogStillCounts) {
    // The folder does not exist, so no log can be made there, yet the error must still be counted.
    CurrentProject.TargetFolder = dir_.File("no/such/folder");
    LogError(0, "x", "");
    EXPECT_EQ(CurrentProject.TotalErrors, 1u);
    EXPECT_EQ(ErrorLogPath(), dir_.File("no/such/folder") + "/Error.log");
    CurrentProject.TargetFolder.clear();
    EXPECT_EQ(ErrorLogPath(), "Error.log");
}

// The speed comes from the milliseconds of retrieval where they are known: a run under a second
// moves bytes too. Without them (the project's totals), from the seconds.
TEST_F(StatusTest, StatisticsLineTimeAndSpeed) {
    // The hours are not cut at 24: 90000 s shows as 25 hours, while 216000 s, 60 hours, shows as
    // 1.00:00:00. For the speed, 5000 bytes in 250 ms give 20000, 1000 bytes in 1500 ms give 666
    // with the fraction dropped, and 4000000000 bytes in 1 ms are capped at 2147483647. With
    // neither seconds nor milliseconds the speed is 0, not a division by zero.
    struct Case {
        uint32_t seconds;
        uint32_t bytes;
        uint64_t ms;
        const char* time;
        const char* speed;
    } cases[] = {
        {3725, 0, 0, "Time:0.01:02:05", "Speed:0 bps"},
        {90000, 0, 0, "Time:0.25:00:00", "Speed:0 bps"},
        {216000, 0, 0, "Time:1.00:00:00", "Speed:0 bps"},
        {100, 1000000, 0, "Time:0.00:01:40", "Speed:10000 bps"},
        {0, 5, 0, "Time:0.00:00:00", "Speed:0 bps"},
        {0, 5000, 250, "Time:0.00:00:00", "Speed:20000 bps"},
        {1, 1000, 1500, "Time:0.00:00:01", "Speed:666 bps"},
        {100, 1000000, 100000, "Time:0.00:01:40", "Speed:10000 bps"},
        {0, 4000000000u, 1, "Time:0.00:00:00", "Speed:2147483647 bps"},
    };
    for (const auto& c : cases) {
        CurrentProject.SessionSeconds = c.seconds;
        CurrentProject.SessionBytes = c.bytes;
        CurrentProject.SessionMilliseconds = c.ms;
        std::string line = StatisticsLine();
        EXPECT_NE(line.find(c.time), std::string::npos) << line;
        EXPECT_NE(line.find(c.speed), std::string::npos) << line;
    }
    CurrentProject.SessionMilliseconds = 0;
}

TEST_F(StatusTest, ThrottleDelayFollowsTheSpeedLimit) {
    // An average above the limit costs 1000 ms more: at limit 2000, 1500 bytes a second give 1000
    // and 2500 give 2000. Below the limit a delay can remain, longer for lower limits: 3000 at
    // 1000, 1000 at 2000, none at 5000. No limit, or no seconds to average over, means no delay.
    struct Case {
        int32_t limit;
        uint32_t totalBytes;
        uint32_t totalSeconds;
        int32_t delay;
    } cases[] = {
        {2000, 1500, 1, 1000}, {2000, 2500, 1, 2000}, {0, 99999, 1, 0}, {2000, 2500, 0, 0},
        {1000, 10, 1, 3000},   {5000, 6000, 1, 1000}, {5000, 10, 1, 0},
    };
    for (const auto& c : cases) {
        CurrentPreferences.SpeedLimit = c.limit;
        CurrentProject.TotalBytes = c.totalBytes;
        CurrentProject.TotalSeconds = c.totalSeconds;
        UpdateStatistics();
        EXPECT_EQ(ThrottleDelayMs.load(), c.delay)
            << "limit " << c.limit << " average " << c.totalBytes << "/" << c.totalSeconds;
    }
}

TEST_F(StatusTest, FrontEndGetsLinesButtonAndStatus) {
    test::RecordingFrontEnd fe;
    ASSERT_TRUE(QueueAdd("http://h/a.jpg", "", ItemKind::Picture, 0));
    CurrentProject.TotalErrors = 1;
    // Zeroed so that a value other than 0 afterwards proves that the status call stamped the
    // slot's activity.
    Slots[2].lastActivity = 0;
    ShowThreadStatus(2, "Connecting to", "h");
    auto seen = fe.Get();
    EXPECT_EQ(seen.threadStatus[2], "Connecting to h");
    EXPECT_EQ(seen.queueSize, "Queue size: 1");
    EXPECT_EQ(seen.statistics.rfind("Pgs:0 Pix:0 Errs:0 Bytes:0 Time:0.00:00:00", 0), 0u)
        << seen.statistics;
    EXPECT_TRUE(seen.errorLogButton);
    EXPECT_NE(Slots[2].lastActivity, 0u);
    ShowThreadStatus(3, "Idle");
    EXPECT_EQ(fe.Get().threadStatus[3], "Idle") << "no trailing space without detail";
    ShowThreadStatus(7, "ignored");
}

// A server's texts reach the log and the status line as one visible line without passwords, and a
// link planted as Error.log is never written through.
TEST_F(StatusTest, OutsideTextIsEscapedMaskedAndTheLogFollowsNoLink) {
    test::RecordingFrontEnd fe;
    Slots[0].kind = ItemKind::Picture;
    // The password and the escape character both sit in the URL, so masking and escaping have to
    // work on the same text. Passwords of two letters here and one letter below both become eight
    // asterisks, which hides their length.
    Slots[0].url = "http://u:pw@h/\x1b[2J.jpg";
    Slots[0].baseUrl.clear();
    // The CR LF inside the reply must come out as \x0d\x0a, or "Thread 5: ok" would start a line
    // of its own and pass for a real entry.
    LogError(0, "Server returned negative reply:", "HTTP/1.1 404 \x1b]0;x\x07\r\nThread 5: ok");
    std::string entries = test::ReadFileBytes(ErrorLogPath());
    EXPECT_EQ(
        entries.substr(entries.find("Thread")),
        "Thread 1 (Picture, http://u:********@h/\\x1b[2J.jpg): Server returned negative reply: "
        "HTTP/1.1 404 \\x1b]0;x\\x07\\x0d\\x0aThread 5: ok\n");
    ShowThreadStatus(0, "Redirected to", "http://a:b@h/\x1b");
    EXPECT_EQ(fe.Get().threadStatus[0], "Redirected to http://a:********@h/\\x1b");

    std::string victim = dir_.File("victim.txt");
    test::WriteFileBytes(victim, "mine");
    std::string log = ErrorLogPath();
    // The entry above has already made the log, and symlink fails on a name that exists, so the
    // file goes first.
    std::remove(log.c_str());
    ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
    LogError(0, "x", "");
    EXPECT_EQ(test::ReadFileBytes(victim), "mine");
}

TEST_F(StatusTest, CountBytesAddsToBothCounters) {
    CountBytes(10);
    CountBytes(5);
    EXPECT_EQ(CurrentProject.SessionBytes, 15u);
    EXPECT_EQ(CurrentProject.TotalBytes, 15u);
}

}  // namespace
}  // namespace kvx

// Each thread's line is a bar of its transfer under the line's text, as assistive tools read it:
// name, busy state and value.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <thread>

#include "engine/dispatcher.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "ui/thread_line.h"
#include "window_fixture.h"

namespace kvx::ui::test {
namespace {

using kvx::test::HttpTestServer;
using kvx::test::ScriptedReply;
using Phase = TransferProgress::Phase;

// The order matters: the entry at index i is the line of thread i, and its tip is UiText(19 + i),
// so 1006 at index 2 has tip 21. The ids have a gap, so they cannot be computed from the index.
constexpr std::array<int, 5> kLineIds{1004, 1005, 1006, 1010, 1011};

// value and maximum stay 0 when the line offers no value interface, so a missing interface fails
// the kScale check below.
struct Heard {
    QString name;
    bool busy = false;
    int value = 0;
    int maximum = 0;
};

// A missing interface or a wrong role is recorded as a test failure even when this is called from
// inside a polling wait. The caller then gets the defaults instead of a crash.
Heard HearLine(QWidget* line) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(line);
    EXPECT_NE(a, nullptr);
    Heard heard;
    if (!a) return heard;
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    heard.name = a->text(QAccessible::Name);
    heard.busy = a->state().busy;
    if (QAccessibleValueInterface* v = a->valueInterface()) {
        heard.value = v->currentValue().toInt();
        heard.maximum = v->maximumValue().toInt();
    }
    return heard;
}

using ThreadLinesTest = WindowTest;

TEST_F(ThreadLinesTest, EachPhaseOfATransferShowsAsTheBarOfItsLine) {
    Open();
    // Values are on the bar's own scale, not in bytes: 3000000000 of 4000000000 is three quarters,
    // hence 750, and both counts exceed a signed 32-bit int. A total of 0 stands for an unknown
    // length and makes the bar busy, while 1200 of 1000 stops at the full scale.
    const struct {
        const char* what;
        TransferProgress progress;
        bool busy;
        int value;
    } cases[] = {
        {"connecting", {Phase::Connecting, 0, 0}, true, 0},
        {"a quarter of a known length", {Phase::Receiving, 250, 1000}, false, 250},
        {"a length beyond 2 GiB", {Phase::Receiving, 3000000000u, 4000000000u}, false, 750},
        {"no length named", {Phase::Receiving, 5000, 0}, true, 0},
        {"more than announced", {Phase::Receiving, 1200, 1000}, false, ThreadLine::kScale},
        {"no job", {}, false, 0},
    };
    for (const auto& c : cases) {
        // As the engine reports: from its own thread, with the status line.
        std::thread engine([&] {
            // The text differs in every case, so the wait below cannot be satisfied by what the
            // previous case left on the line.
            CurrentFrontEnd().SetThreadStatus(2, std::string("Retrieving ") + c.what);
            CurrentFrontEnd().SetThreadProgress(2, c.progress);
        });
        engine.join();
        // Both reports are made before this wait starts, and its event loop lets the window take
        // them in.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return Control<ThreadLine>(1006)->LineText() ==
                   QStringLiteral("Retrieving ") + QString::fromUtf8(c.what);
        }));
        const Heard heard = HearLine(Control(1006));
        EXPECT_EQ(heard.name, QStringLiteral("Retrieving ") + QString::fromUtf8(c.what)) << c.what;
        EXPECT_EQ(heard.busy, c.busy) << c.what;
        // A busy bar has no meaningful position, so its value is left unchecked.
        if (!c.busy) {
            EXPECT_EQ(heard.value, c.value) << c.what;
            EXPECT_EQ(heard.maximum, ThreadLine::kScale) << c.what;
        }
    }
    // An empty line is named by its tip, the line's place.
    CurrentFrontEnd().SetThreadStatus(2, "");
    // Set from the window's own thread, so the name is read without a wait.
    EXPECT_EQ(HearLine(Control(1006)).name.toStdString(), UiText(21));
    EXPECT_EQ(HearLine(Control(1004)).name.toStdString(), UiText(19));
}

TEST_F(ThreadLinesTest, ARetrievalFillsTheBarsOfItsTransfers) {
    kvx::test::TempDir dir;
    HttpTestServer server;
    // One picture with its length and one without (chunked), both arriving slowly, and one
    // server that never answers.
    ScriptedReply known = ScriptedReply::Ok(std::string(40000, 'k'));
    // 40000 bytes in pieces of 1000 with 50 ms between them take about two seconds, long enough
    // for the polling to catch the bar part way.
    known.pieceSize = 1000;
    known.pause = std::chrono::milliseconds(50);
    server.Script("/p1.jpg", {known});
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 3e8 is 1000 in hexadecimal, the size of the chunk that follows; 40 of them make the same
    // 40000 bytes, but no header announces the total.
    for (int i = 0; i < 40; ++i) chunked += "3e8\r\n" + std::string(1000, 'u') + "\r\n";
    chunked += "0\r\n\r\n";
    ScriptedReply unknown;
    unknown.bytes = chunked;
    unknown.pieceSize = 1000;
    unknown.pause = std::chrono::milliseconds(50);
    server.Script("/p2.jpg", {unknown});
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.Script("/p3.jpg", {silent});

    Open();
    Type(1000, QString::fromStdString(server.Url("/p@.jpg")));
    Type(1002, QStringLiteral("1"));
    Type(1013, QStringLiteral("4"));  // the series stops before the stop value
    Type(1003, QString::fromStdString(dir.File("pictures")));
    {
        // The project is shared with the engine's threads; the braces release the lock before the
        // click starts the retrieval.
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.FileName = dir.File("bars.kvx");
        // One thread for each of the three pictures, so the silent one cannot hold up the others.
        CurrentProject.NumThreads = 3;
    }
    Click(1009);

    // Which thread takes which picture is not fixed, so a line is found by the file in its text.
    // Null means that no line names the file at the moment.
    auto lineOf = [&](const char* file) -> QWidget* {
        for (int id : kLineIds) {
            if (Control<ThreadLine>(id)->LineText().contains(QLatin1String(file))) return Control(id);
        }
        return nullptr;
    };
    // Each flag stays set once its state was seen, as the three need not show at the same time.
    bool sawPart = false, sawBusyBody = false, sawBusyWait = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (QWidget* l = lineOf("/p1.jpg")) {
                const Heard h = HearLine(l);
                if (!h.busy && h.value > 0 && h.value < ThreadLine::kScale &&
                    h.name.contains(QStringLiteral("of 40000")))
                    sawPart = true;
            }
            if (QWidget* l = lineOf("/p2.jpg")) {
                const Heard h = HearLine(l);
                if (h.busy && h.name.startsWith(QStringLiteral("Retrieving"))) sawBusyBody = true;
            }
            // Connecting, then waiting for the reply that never comes.
            for (size_t i = 0; i < kLineIds.size(); ++i) {
                const Heard h = HearLine(Control(kLineIds[i]));
                // A line still named by its tip has no job text and does not count as waiting.
                if (h.busy && !h.name.startsWith(QStringLiteral("Retrieving")) &&
                    h.name.toStdString() != UiText(19 + static_cast<int>(i)))
                    sawBusyWait = true;
            }
            return sawPart && sawBusyBody && sawBusyWait;
        },
        15000))
        << "part of a known length " << sawPart << ", unknown length " << sawBusyBody
        << ", waiting for the reply " << sawBusyWait << "; lines: " << [&] {
               // Evaluated only when the wait has failed, so it reports the lines as they stood at
               // the end.
               QStringList lines;
               for (int id : kLineIds) lines << HearLine(Control(id)).name;
               return lines.join(QStringLiteral(" | ")).toStdString();
           }();
    // The first click asks the retrieval to stop, the second aborts it without waiting for the
    // reply to /p3.jpg.
    Click(1009);
    Click(1009);
    // The server and the directory are locals, destroyed before TearDown runs, so the retrieval
    // has to end here.
    ASSERT_TRUE(QTest::qWaitFor([] { return !RetrievalManagerActive(); }, 20000));
    // The jobs' last reports were posted before the manager ended, which it does as soon as the
    // last unit is back: the window shows them once it has handled what was posted.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (int id : kLineIds) {
                if (HearLine(Control(id)).busy || Control<ThreadLine>(id)->value() != 0) return false;
            }
            return true;
        },
        5000));
    // Checked again line by line, so that a failure names the line that kept its bar.
    for (int id : kLineIds) {
        EXPECT_FALSE(HearLine(Control(id)).busy) << "line " << id << " after the retrieval";
        EXPECT_EQ(Control<ThreadLine>(id)->value(), 0) << id;
    }
}

}  // namespace
}  // namespace kvx::ui::test

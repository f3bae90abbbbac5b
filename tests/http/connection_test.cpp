// The connection over real loopback sockets, against small scripted peers.
#include "http/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/tls.h"
#include "platform/sync.h"
#include "support/loopback_peer.h"

namespace kvx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LoopbackPeer;
using test::PeerLink;

// Long enough for a loaded machine, short enough that a broken wait fails the test quickly.
constexpr int32_t kTestTimeoutMs = 10000;

// Rounds down to whole milliseconds. The steady clock keeps measured waits unaffected by changes
// to the system time.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Returns void because gtest's ASSERT macros need that in a helper. The time-out is set after
// Connect, so it governs the later reads and sends, not the connection attempt itself.
void ConnectTo(CHTTPConnection& connection, uint16_t port) {
    ASSERT_TRUE(connection.Connect("127.0.0.1", port));
    connection.socket->timeoutMs = kTestTimeoutMs;
}

// Writes the abort the way the watchdog does: under the global lock, after a delay.
std::thread AbortLater(CHTTPConnection& connection, std::chrono::milliseconds delay,
                       Clock::time_point& abortedAt) {
    // The thread holds references to both arguments, so the caller must keep them alive until it
    // has joined. It must also join before reading abortedAt, which it reads without taking the
    // lock.
    return std::thread([&connection, delay, &abortedAt] {
        std::this_thread::sleep_for(delay);
        // Taken after the sleep, so the lock is not held during the delay and cannot hold up the
        // code under test.
        GlobalLockGuard lock(GlobalLock());
        if (connection.socket) connection.socket->timeoutMs = ConnectionSocket::kAbortTimeout;
        // Stamped after the write, so a measured lag leaves out the time this thread spent waiting
        // for the lock.
        abortedAt = Clock::now();
    });
}

std::string Pattern(size_t length) {
    // Not periodic in any small power of two, so a reordered or repeated piece shows.
    std::string bytes(length, '\0');
    // The fixed seed gives the same bytes on each run, and a shorter pattern is a prefix of a
    // longer one.
    uint32_t state = 12345;
    for (char& c : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state = state * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat quickly; the lowest
        // one merely alternates.
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Returns the length of the common prefix: "abcd" against "abxd" gives 2, and equal strings give
// their size. A string against its own prefix gives the prefix's length, so callers check the
// sizes as well. A failure then prints two numbers instead of thousands of random bytes.
size_t FirstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

// Sends the pieces with a pause between them, so each tends to arrive as its own receive.
LoopbackPeer::Script SendPieces(std::vector<std::string> pieces) {
    // The closure owns the pieces because it runs after this function has returned. Several tests
    // count on the peer closing the connection once the script ends.
    return [pieces = std::move(pieces)](PeerLink& link) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) link.Pause(100ms);
            if (!link.Send(pieces[i])) return;
        }
    };
}

// Both kernel buffers are asked to be 4096 bytes, so 512 KiB cannot be handed over in one go. Send
// has to wait for room and carry on from the first unsent byte.
TEST(ConnectionSend, ContinuesPartialSendsInOrder) {
    const std::string payload = Pattern(512 * 1024);
    std::string received;
    // The script writes received, so the string is declared before the peer and not read until
    // WaitFinished has returned.
    LoopbackPeer peer([&received](PeerLink& link) { received = link.ReadUntilClosed(2048, 1ms); },
                      LoopbackPeer::Options{.backlog = 8, .receiveBuffer = 4096});

    CHTTPConnection connection;
    ConnectTo(connection, peer.port());
    int small = 4096;
    ASSERT_EQ(setsockopt(connection.socket->handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small),
              0);

    EXPECT_TRUE(connection.socket->Send(payload.data(), payload.size()));
    // Closing this end is what lets ReadUntilClosed return, so it has to come before WaitFinished.
    EXPECT_TRUE(connection.Disconnect());
    ASSERT_TRUE(peer.WaitFinished());
    EXPECT_EQ(received.size(), payload.size());
    // A result below the payload's size is the position of the first byte that was lost, repeated
    // or moved.
    EXPECT_EQ(FirstDifference(received, payload), payload.size()) << "bytes differ from there on";
}

// Each operation blocks against a peer that sends nothing, so the abort is what should end it. The
// lambdas capture nothing, which lets them convert to a plain function pointer.
TEST(ConnectionAbort, WriteFromAnotherThreadEndsEveryWaitWithinASecond) {
    struct Case {
        const char* name;
        bool (*operation)(CHTTPConnection&);
    };
    const Case cases[] = {
        {"ReadLine",
         [](CHTTPConnection& c) {
             char line[4096];
             return c.ReadLine(line, sizeof line);
         }},
        {"ReadBytes",
         [](CHTTPConnection& c) {
             char body[4096];
             int32_t count = 0;
             return c.ReadBytes(body, count, sizeof body);
         }},
        {"Send into a window that never opens",
         [](CHTTPConnection& c) {
             int small = 4096;
             setsockopt(c.socket->handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
             // 16 MiB is far more than the two shrunken socket buffers can absorb, so Send is left
             // waiting for room.
             const std::string lots(16 * 1024 * 1024, 'x');
             return c.socket->Send(lots.data(), lots.size());
         }},
        {"TLS handshake with a server that never answers",
         [](CHTTPConnection& c) {
             std::string error;
             std::shared_ptr<TlsContext> context = TlsContext::Create({}, error);
             return context != nullptr && c.socket->StartTls(context, "127.0.0.1", 443);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        LoopbackPeer peer([](PeerLink& link) { link.HoldUntilStopped(); },
                          LoopbackPeer::Options{.backlog = 8, .receiveBuffer = 4096});
        CHTTPConnection connection;
        ConnectTo(connection, peer.port());
        // Raises the 10 seconds set by ConnectTo to 60, so a wait that misses the abort overshoots
        // the lag limit by a wide margin.
        connection.socket->timeoutMs = 60000;

        Clock::time_point abortedAt;
        std::thread aborter = AbortLater(connection, 300ms, abortedAt);
        const bool result = each.operation(connection);
        const auto endedAt = Clock::now();
        // Joining first makes abortedAt final and visible to this thread before the lag is
        // computed.
        aborter.join();

        EXPECT_FALSE(result);
        const auto lag =
            std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - abortedAt).count();
        // Waits run in one-second slices, so an abort may go unseen for about 1000 ms. The other
        // 500 ms allow for scheduling.
        EXPECT_LT(lag, 1500) << "the wait went on for " << lag << " ms after the abort";
    }
}

TEST(ConnectionAbort, AbortWrittenBeforeTheCallFailsAtOnce) {
    LoopbackPeer peer(SendPieces({"HTTP/1.0 200 OK\r\n"}));
    CHTTPConnection connection;
    ConnectTo(connection, peer.port());
    std::this_thread::sleep_for(100ms);  // let the reply arrive: only the abort may fail these
    // Written without the global lock because no other thread uses this connection.
    connection.socket->timeoutMs = ConnectionSocket::kAbortTimeout;

    char bytes[256];
    int32_t count = 0;
    struct Case {
        const char* name;
        // A std::function is needed here because these lambdas capture the connection and the
        // buffers.
        std::function<bool()> operation;
    };
    const Case cases[] = {
        {"Send", [&] { return connection.socket->Send("GET", 3); }},
        {"Receive",
         [&] {
             // count goes in as the room available, so it is set just before the call.
             count = sizeof bytes;
             return connection.socket->Receive(bytes, count);
         }},
        {"WaitReady",
         [&] { return connection.socket->WaitReady(ConnectionSocket::kWaitReadable); }},
        {"ReadLine", [&] { return connection.ReadLine(bytes, sizeof bytes); }},
        {"ReadBytes", [&] { return connection.ReadBytes(bytes, count, sizeof bytes); }},
    };
    for (const Case& each : cases) {
        const auto start = Clock::now();
        EXPECT_FALSE(each.operation()) << each.name;
        // 200 ms is well under a one-second slice, so an operation that waits first and looks for
        // the abort afterwards fails here.
        EXPECT_LT(MillisecondsSince(start), 200) << each.name;
    }
}

// The socket receives up to kReceiveAhead bytes per system call and hands them out in the
// connection's 1024-byte reads; an abort must still end a transfer whose bytes are all held.
TEST(ConnectionAbort, AbortEndsATransferWhoseBytesAreAlreadyHeld) {
    // 3000 bytes make two full reads of 1024 and leave 952 for a third.
    const std::string body = Pattern(3000);
    LoopbackPeer peer(SendPieces({body}));
    CHTTPConnection connection;
    ConnectTo(connection, peer.port());
    std::this_thread::sleep_for(100ms);  // the whole body arrives before the first read

    char block[CProtocolConnection::kBufferSize];
    int32_t count = 0;
    ASSERT_TRUE(connection.ReadBytes(block, count, sizeof block));
    ASSERT_EQ(count, CProtocolConnection::kBufferSize);
    EXPECT_EQ(std::string(block, 1024), body.substr(0, 1024));
    ASSERT_TRUE(connection.ReadBytes(block, count, sizeof block));
    // Comparing with a full 1024 bytes also checks count, since a short read would give a shorter
    // string.
    EXPECT_EQ(std::string(block, static_cast<size_t>(count)), body.substr(1024, 1024));

    connection.socket->timeoutMs = ConnectionSocket::kAbortTimeout;
    // Without the abort this read would have the remaining 952 bytes to return.
    EXPECT_FALSE(connection.ReadBytes(block, count, sizeof block));
}

TEST(ConnectionWait, TimeOutAllowsOneSecondSlicesRoundedUp) {
    struct Case {
        int32_t timeoutMs;
        long long atLeastMs;
        long long belowMs;
    };
    // A time-out of 0 still gets one slice, about 1000 ms, and 1001 rounds up to two, about 2000
    // ms. The limits allow 100 ms early and 600 ms late, so one slice too many or too few cannot
    // pass.
    const Case cases[] = {{0, 900, 1600}, {1001, 1900, 2600}};
    LoopbackPeer peer([](PeerLink& link) { link.HoldUntilStopped(); });
    CHTTPConnection connection;
    ConnectTo(connection, peer.port());
    // One connection serves both cases, so the second also shows that a timed-out wait leaves the
    // socket fit for another.
    for (const Case& each : cases) {
        connection.socket->timeoutMs = each.timeoutMs;
        const auto start = Clock::now();
        EXPECT_FALSE(connection.socket->WaitReady(ConnectionSocket::kWaitReadable));
        const long long took = MillisecondsSince(start);
        EXPECT_GE(took, each.atLeastMs) << "time-out " << each.timeoutMs;
        EXPECT_LT(took, each.belowMs) << "time-out " << each.timeoutMs;
    }
}

// destinationSize counts the terminating NUL, so at most destinationSize - 1 characters of a line
// are kept. lines holds what is expected before the close; the test checks the end of the stream
// separately.
struct LineCase {
    const char* name;
    std::vector<std::string> pieces;
    int32_t destinationSize;
    std::vector<std::string> lines;
};

// CR LF and LF CR each count as one line end, even when split across packets, while the same
// character twice encloses an empty line. Text beyond the destination is dropped up to the line's
// end: 300 characters into 256 bytes leave 255, the other 45 vanish, and the next read returns
// "5".
TEST(ConnectionReadLine, TerminatorsAndLengthsThenEndOfStream) {
    const std::string a300(300, 'a');
    const std::string x3000 = std::string(3000, 'x');
    // With a CR behind them, 1023 characters fill the connection's 1024-byte buffer exactly. The
    // reader must then remember the CR until the next packet: an LF there belongs to it, while
    // another CR ends an empty line.
    const std::string x1023(1023, 'x');
    const LineCase cases[] = {
        {"LF", {"one\ntwo\n"}, 4096, {"one", "two"}},
        {"CR LF", {"one\r\ntwo\r\n"}, 4096, {"one", "two"}},
        {"LF CR", {"one\n\rtwo\n\r"}, 4096, {"one", "two"}},
        {"lone CR", {"one\rtwo\r"}, 4096, {"one", "two"}},
        {"CR CR is two line ends", {"one\r\rtwo\r\n"}, 4096, {"one", "", "two"}},
        {"LF LF is two line ends", {"one\n\ntwo\n"}, 4096, {"one", "", "two"}},
        {"CR at a packet's end, LF in the next", {"one\r", "\ntwo\r\n"}, 4096, {"one", "two"}},
        {"LF at a packet's end, CR in the next", {"one\n", "\rtwo\n"}, 4096, {"one", "two"}},
        {"line spread over packets", {"o", "ne", "\r", "\n"}, 4096, {"one"}},
        {"empty line after the header",
         {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n"},
         4096,
         {"HTTP/1.0 200 OK", "A: b", ""}},
        {"last line ended by the close", {"one\r\ntail"}, 4096, {"one", "tail"}},
        {"line of exactly size - 1", {std::string(255, 'b') + "\n"}, 256, {std::string(255, 'b')}},
        {"300-character chunk line into 256 bytes",
         {a300 + "\r\n5\r\n"},
         256,
         {std::string(255, 'a'), "5"}},
        {"line longer than the buffer, room for it",
         {x3000 + "\r\nnext\r\n"},
         4096,
         {x3000, "next"}},
        {"line longer than the buffer, cut",
         {x3000 + "\r\nnext\r\n"},
         256,
         {std::string(255, 'x'), "next"}},
        {"full buffer ending in CR, LF in the next packet",
         {x1023 + "\r", "\nnext\n"},
         4096,
         {x1023, "next"}},
        {"full buffer ending in CR, CR in the next packet",
         {x1023 + "\r", "\rnext\n"},
         4096,
         {x1023, "", "next"}},
        {"line longer than the buffer ended by the close", {x3000}, 4096, {x3000}},
    };
    for (const LineCase& each : cases) {
        SCOPED_TRACE(each.name);
        LoopbackPeer peer(SendPieces(each.pieces));
        CHTTPConnection connection;
        ConnectTo(connection, peer.port());

        // The filler is not zero, so bytes that happen to be NUL cannot stand in for a terminator
        // ReadLine failed to write.
        std::vector<char> line(static_cast<size_t>(each.destinationSize), '#');
        for (size_t i = 0; i < each.lines.size(); ++i) {
            ASSERT_TRUE(connection.ReadLine(line.data(), each.destinationSize)) << "line " << i;
            EXPECT_EQ(std::string(line.data()), each.lines[i]) << "line " << i;
        }
        // Nothing more, and the peer closes: an empty line, then an empty block.
        ASSERT_TRUE(connection.ReadLine(line.data(), each.destinationSize));
        EXPECT_EQ(std::string(line.data()), "");
        // An empty line and the end of the stream both return true with empty text; this flag
        // tells them apart.
        EXPECT_TRUE(connection.endOfStream);
        char body[64];
        // Starts at -1 so that the 0 checked below must have been written by the call.
        int32_t count = -1;
        EXPECT_TRUE(connection.ReadBytes(body, count, sizeof body));
        EXPECT_EQ(count, 0);
    }
}

TEST(ConnectionReadBytes, BodyAfterHeaderAccountsForEveryByte) {
    const std::string body = Pattern(5000);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
    // The header and the body's start share a packet, so the body begins in the read-ahead.
    LoopbackPeer peer(
        SendPieces({head + body.substr(0, 700), body.substr(700, 1500), body.substr(2200)}));
    CHTTPConnection connection;
    ConnectTo(connection, peer.port());

    char line[4096];
    // The empty third line is the end of the header, and the body starts with the byte after it.
    for (const char* expected : {"HTTP/1.1 200 OK", "Content-Length: 5000", ""}) {
        ASSERT_TRUE(connection.ReadLine(line, sizeof line));
        EXPECT_STREQ(line, expected);
    }
    // The job's own 4096-byte buffer, each call asking for the room left in it.
    char chunk[4096];
    int32_t used = 0;
    std::string got;
    // The bound ends the test if the reader never reports the end of the stream.
    for (int calls = 0; calls < 100; ++calls) {
        int32_t count = 0;
        ASSERT_TRUE(connection.ReadBytes(chunk + used, count, sizeof chunk - used));
        if (count == 0) break;
        EXPECT_LE(count, CProtocolConnection::kBufferSize);
        EXPECT_LE(count, static_cast<int32_t>(sizeof chunk) - used);
        used += count;
        // Emptying the buffer as soon as it is full keeps the requested room above zero, since
        // ReadBytes fails when asked for none. With 5000 bytes this happens once, at 4096, and
        // leaves 904 for the append after the loop.
        if (used == sizeof chunk) {
            got.append(chunk, static_cast<size_t>(used));
            used = 0;
        }
    }
    got.append(chunk, static_cast<size_t>(used));
    EXPECT_EQ(got.size(), body.size());
    EXPECT_EQ(FirstDifference(got, body), body.size());
}

TEST(ConnectionReadBytes, ChunkedBodyAlternatesLinesAndBlocks) {
    LoopbackPeer peer(SendPieces({"5\r\nhel", "lo\r\n3;ext=1\r\nabc\r\n0\r\n\r\n"}));
    CHTTPConnection connection;
    ConnectTo(connection, peer.port());

    char line[256];
    std::string data;
    for (int chunks = 0; chunks < 10; ++chunks) {
        ASSERT_TRUE(connection.ReadLine(line, sizeof line));
        // strtol stops at the semicolon, so "3;ext=1" gives 3 and the chunk extension is ignored.
        const int32_t size = static_cast<int32_t>(std::strtol(line, nullptr, 16));
        if (size == 0) break;
        for (int32_t left = size; left > 0;) {
            char block[64];
            int32_t count = 0;
            // Asking for no more than left keeps the read out of the CR LF and the next size line.
            // The first chunk is sent as "hel" and "lo", so it may take two passes.
            ASSERT_TRUE(connection.ReadBytes(block, count, left));
            // A count of 0 would mean the stream has ended; left would stop shrinking and the loop
            // would never finish.
            ASSERT_GT(count, 0);
            data.append(block, static_cast<size_t>(count));
            left -= count;
        }
        // The CR LF that closes the chunk's data reads as an empty line.
        ASSERT_TRUE(connection.ReadLine(line, sizeof line));
        EXPECT_STREQ(line, "");
    }
    EXPECT_EQ(data, "helloabc");
    // The loop leaves at the "0" line, so the blank line that ends the chunked body is still
    // unread.
    ASSERT_TRUE(connection.ReadLine(line, sizeof line));
    EXPECT_STREQ(line, "");
}

// A size of 0 leaves no room even for the terminator. Both calls must fail without consuming
// anything, which the complete "abc" afterwards shows.
TEST(ConnectionReadLine, DestinationWithoutRoomFailsAndLeavesTheStream) {
    LoopbackPeer peer(SendPieces({"abc\r\n"}));
    CHTTPConnection connection;
    ConnectTo(connection, peer.port());

    char line[256];
    int32_t count = -1;
    EXPECT_FALSE(connection.ReadLine(line, 0));
    EXPECT_FALSE(connection.ReadBytes(line, count, 0));
    ASSERT_TRUE(connection.ReadLine(line, sizeof line));
    EXPECT_STREQ(line, "abc");
}

TEST(ConnectionConnect, FailuresLeaveTheObjectClosedAndReusable) {
    test::RefusingPort refusing;
    struct Case {
        const char* name;
        // A std::string carries its length, here 14, so the bytes behind the NUL reach Connect; a
        // plain C string would end at 127.0.0.1.
        std::string host;
        uint16_t port;
    };
    const Case cases[] = {
        {"empty host", "", refusing.port()},
        {"host with a NUL inside", std::string("127.0.0.1\0evil", 14), refusing.port()},
        {"refused port", "127.0.0.1", refusing.port()},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        CHTTPConnection connection;
        const auto start = Clock::now();
        EXPECT_FALSE(connection.Connect(each.host, each.port));
        EXPECT_LT(MillisecondsSince(start), 1000);
        // The socket object outlives a failed Connect, with its handle at -1, until Disconnect
        // drops it. The second Disconnect finds nothing left to close and must still succeed.
        ASSERT_NE(connection.socket, nullptr);
        EXPECT_FALSE(connection.socket->connected);
        EXPECT_EQ(connection.socket->handle, -1) << "no TCP socket stays open";
        EXPECT_TRUE(connection.Disconnect());
        EXPECT_TRUE(connection.Disconnect());
        EXPECT_EQ(connection.socket, nullptr);
    }
    CHTTPConnection neverConnected;
    EXPECT_TRUE(neverConnected.Disconnect());
}

TEST(ConnectionConnect, ReconnectReplacesTheEarlierConnection) {
    LoopbackPeer first(SendPieces({"first\r\n"}));
    LoopbackPeer second(SendPieces({"second\r\n"}));
    CHTTPConnection connection;
    ConnectTo(connection, first.port());
    char line[64];
    ASSERT_TRUE(connection.ReadLine(line, sizeof line));
    ASSERT_TRUE(connection.ReadLine(line, sizeof line));  // the first peer's close
    ASSERT_TRUE(connection.endOfStream);

    // Connects again without a Disconnect in between. Neither endOfStream nor buffered bytes of
    // the first peer may carry over, or the next read would not return "second".
    ConnectTo(connection, second.port());
    ASSERT_TRUE(connection.ReadLine(line, sizeof line));
    EXPECT_STREQ(line, "second");
    EXPECT_TRUE(first.WaitFinished());
}

TEST(ConnectionConnect, PendingConnectionTimesOutOrIsAborted) {
    test::StalledListener stalled;
    test::RefusingPort refusing;

    // A failed Connect leaves the socket object, whose time-out then governs the next attempt.
    CHTTPConnection timingOut;
    ASSERT_FALSE(timingOut.Connect("127.0.0.1", refusing.port()));
    // Zero still allows one slice of a second, hence the limits of 900 and 1600 ms below.
    timingOut.socket->timeoutMs = 0;
    auto start = Clock::now();
    EXPECT_FALSE(timingOut.Connect("127.0.0.1", stalled.port()));
    const long long took = MillisecondsSince(start);
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 1600);
    EXPECT_FALSE(timingOut.socket->connected);

    CHTTPConnection aborted;
    ASSERT_FALSE(aborted.Connect("127.0.0.1", refusing.port()));
    // Far longer than the 300 ms delay plus the 1500 ms limit, so the attempt's own time-out
    // cannot pass for the abort.
    aborted.socket->timeoutMs = 20000;
    Clock::time_point abortedAt;
    // The socket object already exists from the failed attempt; without it the thread's null check
    // could skip the abort.
    std::thread aborter = AbortLater(aborted, 300ms, abortedAt);
    const bool connected = aborted.Connect("127.0.0.1", stalled.port());
    const auto endedAt = Clock::now();
    aborter.join();
    EXPECT_FALSE(connected);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - abortedAt).count(),
              1500);
}

}  // namespace
}  // namespace kvx

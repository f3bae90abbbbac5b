// ReadLine and ReadBytes over a byte stream cut into pieces chosen by the input, with receive
// failures and would-block answers mixed in. After every call the bytes delivered plus the bytes
// still held (by the connection and by its socket) must be exactly the bytes received: none
// invented, none lost except the line ends the line rules drop.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "readable_handle.h"
#include "http/connection.h"

namespace {

struct Feed {
    const uint8_t* stream = nullptr;
    size_t size = 0;
    size_t offset = 0;  // bytes handed to the connection so far
    FuzzedDataProvider* choices = nullptr;
    int errors = 0;  // failures the receive reported
};

Feed feed;

ssize_t ScriptedReceive(int, void* destination, size_t room, int) {
    const uint8_t choice = feed.choices->ConsumeIntegral<uint8_t>();
    if (choice == 0xFF || choice == 0xFE) {
        // Would block (answered by a wait and a second try) or a broken connection.
        errno = choice == 0xFF ? EAGAIN : ECONNRESET;
        ++feed.errors;
        return -1;
    }
    // 0, also what an exhausted input gives, means as much as there is room for.
    size_t piece = choice == 0 ? room : choice * 5u;
    piece = std::min({piece, room, feed.size - feed.offset});
    std::memcpy(destination, feed.stream + feed.offset, piece);
    feed.offset += piece;
    return static_cast<ssize_t>(piece);
}

bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }

void Check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const size_t length = provider.ConsumeIntegralInRange<size_t>(0, 12000);
    const std::vector<uint8_t> stream = provider.ConsumeBytes<uint8_t>(length);
    feed = Feed{stream.data(), stream.size(), 0, &provider, 0};

    kvx::CHTTPConnection connection;
    connection.socket = std::make_unique<kvx::ConnectionSocket>();
    connection.socket->handle = kvx::fuzz::ReadableHandle();
    connection.socket->connected = true;
    connection.socket->receiveFunction = &ScriptedReceive;

    size_t delivered = 0;  // the caller's position in the stream
    for (int calls = 0; calls < 20000; ++calls) {
        const int errorsBefore = feed.errors;
        const uint8_t operation = provider.ConsumeIntegral<uint8_t>();
        const int32_t room = 1 + provider.ConsumeIntegral<uint16_t>() % 5000;
        // Exactly the room asked for, so that a write past it is caught.
        std::unique_ptr<char[]> destination(new char[static_cast<size_t>(room)]);
        std::memset(destination.get(), '#', static_cast<size_t>(room));

        if (operation & 1) {
            kvx::CProtocolConnection::LineRead read;
            // Sometimes a bound on how far one line is read.
            if (operation & 2) read.stopAfter = provider.ConsumeIntegral<uint16_t>();
            if (!connection.ReadLine(destination.get(), room, &read)) {
                Check(feed.errors > errorsBefore);
                break;
            }
            size_t end = delivered;
            while (end < stream.size() && !IsLineEnd(stream[end])) ++end;
            size_t terminator = 1;
            if (end + 1 < stream.size() && IsLineEnd(stream[end + 1]) &&
                stream[end + 1] != stream[end]) {
                terminator = 2;
            }
            const size_t shown =
                std::min(std::min(end - delivered, read.length), static_cast<size_t>(room) - 1);
            Check(std::memcmp(destination.get(), stream.data() + delivered, shown) == 0);
            Check(destination[shown] == '\0');
            if (read.length != end - delivered) {
                // Stopped inside the line, past its bound: the stream stands after the bytes
                // taken.
                Check(read.length > read.stopAfter && read.length < end - delivered);
                Check(!read.terminated);
                delivered += read.length;
            } else {
                Check(read.length == end - delivered);
                Check(read.terminated == (end < stream.size()));
                delivered = std::min(end + terminator, stream.size());
            }
        } else {
            int32_t count = -1;
            if (!connection.ReadBytes(destination.get(), count, room)) {
                Check(feed.errors > errorsBefore);
                break;
            }
            Check(count >= 0 && count <= room && count <= kvx::CProtocolConnection::kBufferSize);
            // Count 0 only when the whole stream has been delivered.
            Check((count == 0) == (delivered == stream.size()));
            Check(std::memcmp(destination.get(), stream.data() + delivered,
                              static_cast<size_t>(count)) == 0);
            delivered += static_cast<size_t>(count);
        }
        // What the connection and its socket hold is exactly what was received and not yet
        // delivered; the connection's part comes first.
        const size_t held = static_cast<size_t>(connection.bufferedCount);
        Check(delivered + held + connection.socket->HeldBytes() == feed.offset);
        Check(std::memcmp(connection.buffer, stream.data() + delivered, held) == 0);
        if (delivered == stream.size() && connection.endOfStream) break;
    }

    // The descriptor is shared between runs; the connection must not close it.
    connection.socket->connected = false;
    connection.socket->handle = -1;
    return 0;
}

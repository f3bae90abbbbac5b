// A reply's header section read from a byte stream cut into pieces chosen by the input: the
// reader must stay within its bounds, skip interim replies and take every field it keeps whole,
// exactly as it stands in the stream, never cut.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readable_handle.h"
#include "http/connection.h"
#include "http/reply.h"
#include "http/reply_header.h"

namespace {

struct Feed {
    std::string stream;
    size_t offset = 0;
    FuzzedDataProvider* choices = nullptr;
};

Feed feed;

ssize_t ScriptedReceive(int, void* destination, size_t room, int) {
    const uint8_t choice = feed.choices->ConsumeIntegral<uint8_t>();
    if (choice == 0xFF) {
        errno = EAGAIN;
        return -1;
    }
    size_t piece = choice == 0 ? room : choice * 7u;
    piece = std::min({piece, room, feed.stream.size() - feed.offset});
    std::memcpy(destination, feed.stream.data() + feed.offset, piece);
    feed.offset += piece;
    return static_cast<ssize_t>(piece);
}

void Check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    // Short inputs grow into long lines and many of them, so that the bounds are reached.
    const uint8_t repeat = provider.ConsumeIntegral<uint8_t>();
    const std::string unit = provider.ConsumeRandomLengthString(64);
    const size_t times = repeat < 0x80 ? 1 : static_cast<size_t>(repeat - 0x7F) * 997u;
    std::string stream = provider.ConsumeRandomLengthString(4096);
    for (size_t i = 0; i < times && !unit.empty(); ++i) stream += unit;
    stream += provider.ConsumeRandomLengthString(4096);
    feed = Feed{stream, 0, &provider};

    kvx::CHTTPConnection connection;
    connection.socket = std::make_unique<kvx::ConnectionSocket>();
    connection.socket->handle = kvx::fuzz::ReadableHandle();
    connection.socket->connected = true;
    connection.socket->receiveFunction = &ScriptedReceive;

    kvx::ReplyHeader header;
    const kvx::HeaderRead result = kvx::ReadReplyHeader(connection, header);
    Check(header.lineBytes <= kvx::kMaxHeaderBytes + kvx::CProtocolConnection::kBufferSize);
    Check(header.fields.size() + static_cast<size_t>(header.interimReplies) <=
          static_cast<size_t>(kvx::kMaxHeaderLines));
    if (result == kvx::HeaderRead::Complete) {
        Check(!kvx::IsInterimStatus(kvx::ReplyStatusCode(header.statusLine)));
    }
    // NUL bytes reach the fields as spaces.
    std::string seen = stream;
    std::replace(seen.begin(), seen.end(), '\0', ' ');
    for (const std::string& field : header.fields) {
        Check(!field.empty() && field.size() <= kvx::kMaxHeaderLineBytes);
        Check(field.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        // Whole: the field stands in the stream as a line of its own.
        bool whole = false;
        for (size_t at = seen.find(field); at != std::string::npos && !whole;
             at = seen.find(field, at + 1)) {
            const size_t end = at + field.size();
            whole = (at == 0 || seen[at - 1] == '\r' || seen[at - 1] == '\n') &&
                    end < seen.size() && (seen[end] == '\r' || seen[end] == '\n');
        }
        Check(whole);
    }

    // The descriptor is shared between runs; the connection must not close it.
    connection.socket->connected = false;
    connection.socket->handle = -1;
    return 0;
}

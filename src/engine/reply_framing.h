#pragma once
// What one reply says its body is, checked against the request it answers: where the body
// ends (its Content-Length, the last chunk, or the close), whether a 206 continues the file
// at the offset that was asked for, and whether a 416 proves an earlier file whole. Every
// attempt judges its body by its own reply, never by an earlier attempt's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvx {

struct ReplyInfo;

// A Content-Range value: "bytes FIRST-LAST/TOTAL", "bytes FIRST-LAST/*" or "bytes */TOTAL".
struct ByteRange {
    int64_t first = -1;  // -1 with last: the unsatisfied form "*/TOTAL"
    int64_t last = -1;
    int64_t total = -1;  // -1: "*", not known
};

// Nothing when the value is none of the three forms (a number too large for 63 bits included).
std::optional<ByteRange> ParseByteRange(std::string_view value);

struct BodyFraming {
    // The reply contradicts itself or the request; problem says how. Its body is not read.
    bool broken = false;
    std::string problem;
    // A 206 that continues the file at the offset asked for.
    bool resumes = false;
    // The body ends at a known length: the file then holds `expected` bytes, the part resumed
    // included. Without it (no Content-Length, or one too large) the close ends the body.
    bool lengthKnown = false;
    int32_t expected = 0;
};

// statusCode: the reply's (200 or 206); rangeAsked: the offset of the request's Range, 0 when
// it sent none. A chunked body's length is its chunks', not known here.
BodyFraming FrameBody(int32_t statusCode, const ReplyInfo& info, uint32_t rangeAsked);

// A 416 to a request for the bytes from fileSize on proves the file whole only when it names
// that very size as the picture's length.
bool RangeProvesFileWhole(const ReplyInfo& info, uint32_t fileSize);

}  // namespace kvx

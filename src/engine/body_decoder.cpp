#include "engine/body_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/ascii.h"

namespace kvx {

namespace {

// zlib counts in uInt: keep every call's sizes below its range.
constexpr size_t kMaxStep = 1u << 30;

}  // namespace

ContentCoding ContentCodingOf(const std::string& value) {
    size_t begin = value.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return ContentCoding::Identity;
    size_t end = value.find_last_not_of(" \t\r");
    std::string word;
    for (size_t i = begin; i <= end; ++i) word += LowerAscii(value[i]);
    if (word == "identity") return ContentCoding::Identity;
    if (word == "gzip" || word == "x-gzip") return ContentCoding::Gzip;
    if (word == "deflate") return ContentCoding::Deflate;
    return ContentCoding::Unsupported;
}

struct BodyDecoder::State {
    ContentCoding coding;
    z_stream z{};
    bool started = false;  // inflateInit2 succeeded
    bool ended = false;
    bool memberEnded = false;  // gzip: the last member so far is complete
    bool nextMemberBegun = false;  // gzip: bytes of a further member arrived, none decoded yet
    bool failed = false;
    // Deflate: the first two bytes decide between the zlib wrapper and a raw stream.
    unsigned char head[2] = {};
    size_t headCount = 0;
    bool headFed = false;

    ~State() {
        if (started) inflateEnd(&z);
    }

    bool Start(int windowBits) {
        if (inflateInit2(&z, windowBits) != Z_OK) return false;
        started = true;
        return true;
    }

    // One inflate step over [in, in + size); returns the result and advances.
    Result Inflate(const unsigned char*& in, size_t& size, char* out, size_t room,
                   size_t& produced) {
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = static_cast<uInt>(std::min(size, kMaxStep));
        z.next_out = reinterpret_cast<unsigned char*>(out);
        z.avail_out = static_cast<uInt>(std::min(room, kMaxStep));
        const uInt inBefore = z.avail_in;
        const uInt outBefore = z.avail_out;
        int rc = inflate(&z, Z_NO_FLUSH);
        size_t consumed = inBefore - z.avail_in;
        produced = outBefore - z.avail_out;
        in += consumed;
        size -= consumed;
        if (rc == Z_STREAM_END) {
            if (coding == ContentCoding::Gzip) {
                // Gzip bodies may hold several members one after the other.
                if (inflateReset(&z) != Z_OK) return Fail();
                memberEnded = true;
                nextMemberBegun = false;
                return size > 0 ? Result::Progress : Result::NeedInput;
            }
            ended = true;
            return Result::End;
        }
        if (rc == Z_OK || rc == Z_BUF_ERROR) {
            if (produced > 0) {
                memberEnded = false;
            } else if (consumed > 0 && memberEnded) {
                // A body cut inside the next member's header is not complete.
                nextMemberBegun = true;
            }
            if (rc == Z_BUF_ERROR) return Result::NeedInput;
            return consumed || produced ? Result::Progress : Result::NeedInput;
        }
        if (memberEnded) {
            // Padding after a complete member is no part of the body.
            ended = true;
            in += size;
            size = 0;
            return Result::End;
        }
        return Fail();
    }

    Result Fail() {
        failed = true;
        return Result::Error;
    }
};

BodyDecoder::BodyDecoder(ContentCoding coding) : state_(std::make_unique<State>()) {
    state_->coding = coding;
    if (coding == ContentCoding::Gzip && !state_->Start(16 + MAX_WBITS)) state_->failed = true;
}

BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::Complete() const {
    const State& s = *state_;
    if (s.coding == ContentCoding::Gzip) return s.ended || (s.memberEnded && !s.nextMemberBegun);
    if (s.coding == ContentCoding::Deflate) return s.ended;
    return true;
}

BodyDecoder::Result BodyDecoder::Decode(const unsigned char*& input, size_t& inputSize,
                                        char* output, size_t room, size_t& produced) {
    State& s = *state_;
    produced = 0;
    if (s.failed) return Result::Error;
    if (s.coding != ContentCoding::Gzip && s.coding != ContentCoding::Deflate) {
        size_t n = std::min(inputSize, room);
        if (n > 0) std::memcpy(output, input, n);
        input += n;
        inputSize -= n;
        produced = n;
        return n > 0 ? Result::Progress : Result::NeedInput;
    }
    if (s.ended) {
        // Bytes after the end of the stream are no part of the body.
        input += inputSize;
        inputSize = 0;
        return Result::End;
    }

    if (s.coding == ContentCoding::Deflate && !s.started) {
        while (s.headCount < 2 && inputSize > 0) {
            s.head[s.headCount++] = *input++;
            --inputSize;
        }
        if (s.headCount < 2) return Result::NeedInput;
        // RFC 1950: method 8, window at most 32K, header check a multiple of 31.
        const unsigned cmf = s.head[0], flg = s.head[1];
        const bool wrapped = (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
        if (!s.Start(wrapped ? MAX_WBITS : -MAX_WBITS)) return s.Fail();
    }
    if (s.coding == ContentCoding::Deflate && !s.headFed) {
        const unsigned char* head = s.head + (2 - s.headCount);
        size_t headSize = s.headCount;
        Result r = s.Inflate(head, headSize, output, room, produced);
        s.headCount = headSize;
        if (headSize == 0) s.headFed = true;
        if (r == Result::Error || r == Result::End) return r;
        return Result::Progress;
    }
    return s.Inflate(input, inputSize, output, room, produced);
}

bool ParseChunkSize(const char* line, int32_t& size) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    uint32_t value = 0;
    bool any = false;
    for (;; ++p) {
        int hex = HexDigitValue(*p);
        if (hex < 0) break;
        auto digit = static_cast<uint32_t>(hex);
        if (value > (static_cast<uint32_t>(INT32_MAX) - digit) / 16) return false;
        value = value * 16 + digit;
        any = true;
    }
    if (!any) return false;
    size = static_cast<int32_t>(value);
    return true;
}

}  // namespace kvx

#pragma once
// Undoing the content coding of a reply body ("Content-Encoding: gzip" or "deflate") before the
// bytes reach the picture file or the link scanner, and reading the size line of a chunk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kvx {

enum class ContentCoding { Identity, Gzip, Deflate, Unsupported };

// The coding a "Content-Encoding:" value names: empty and "identity" are Identity, "gzip" and
// "x-gzip" Gzip, "deflate" Deflate (any letter case, blanks around); anything else, a list of
// codings included, is Unsupported.
ContentCoding ContentCodingOf(const std::string& value);

// A streaming decoder for one body. Gzip accepts concatenated members; deflate accepts both the
// zlib-wrapped stream that the standard names and the raw stream that some servers send.
class BodyDecoder {
public:
    enum class Result {
        Progress,   // consumed input or produced output; call again
        NeedInput,  // everything given was consumed and no output is pending
        End,        // the coded stream is complete; later input is ignored
        Error,      // the bytes are not a valid stream of the coding
    };

    explicit BodyDecoder(ContentCoding coding);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    // Decodes from input (advanced past what was consumed, inputSize lowered) into output (room
    // bytes); produced receives the count written.
    Result Decode(const unsigned char*& input, size_t& inputSize, char* output, size_t room,
                  size_t& produced);

    // The coded stream ended properly (an identity body always has).
    bool Complete() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A coded body may decode to at most the larger of these: a fixed floor, and a ratio over the
// coded bytes received so far. Ordinary pictures and pages stay far below both, while a small
// body that inflates to gigabytes (a decompression bomb) is cut off early.
inline constexpr uint64_t kDecodedSizeFloor = 16u * 1024 * 1024;
inline constexpr uint64_t kDecodedRatioLimit = 100;

constexpr bool DecodedSizeAllowed(uint64_t codedBytes, uint64_t decodedBytes) {
    const uint64_t byRatio = codedBytes * kDecodedRatioLimit;
    return decodedBytes <= (byRatio > kDecodedSizeFloor ? byRatio : kDecodedSizeFloor);
}

// Reads the hexadecimal chunk size at the start of a chunk-size line (blanks before it allowed,
// extensions after it ignored). False when no digit starts it or the size exceeds 2^31 - 1.
bool ParseChunkSize(const char* line, int32_t& size);

}  // namespace kvx

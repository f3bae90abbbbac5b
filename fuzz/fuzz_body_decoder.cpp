// The body decoder over arbitrary bytes, fed in pieces and into output room chosen by the input,
// for every coding; and the chunk-size reader over arbitrary lines. Decoding must never write
// past the room it is given nor report more consumed input than it had.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/body_decoder.h"

using kvx::BodyDecoder;
using kvx::ContentCoding;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    static const ContentCoding kCodings[] = {ContentCoding::Identity, ContentCoding::Gzip,
                                             ContentCoding::Deflate, ContentCoding::Unsupported};
    const ContentCoding coding = kCodings[input.ConsumeIntegralInRange<int>(0, 3)];
    const size_t feed = input.ConsumeIntegralInRange<size_t>(1, 2048);
    const size_t room = input.ConsumeIntegralInRange<size_t>(1, 4096);

    std::string line = input.ConsumeRandomLengthString(300);
    int32_t chunkSize = -1;
    if (kvx::ParseChunkSize(line.c_str(), chunkSize) && chunkSize < 0) std::abort();

    const std::vector<uint8_t> coded = input.ConsumeRemainingBytes<uint8_t>();
    BodyDecoder decoder(coding);
    std::vector<char> output(room);
    for (size_t at = 0; at < coded.size(); at += feed) {
        // A fresh copy of exactly the piece, so reading past it is caught.
        size_t pieceSize = std::min(feed, coded.size() - at);
        std::vector<unsigned char> piece(coded.begin() + static_cast<long>(at),
                                         coded.begin() + static_cast<long>(at + pieceSize));
        const unsigned char* in = piece.data();
        size_t left = piece.size();
        for (int guard = 0; guard < 100000; ++guard) {
            size_t before = left, produced = 0;
            BodyDecoder::Result r = decoder.Decode(in, left, output.data(), room, produced);
            if (produced > room || left > before || in != piece.data() + (piece.size() - left)) {
                std::abort();
            }
            if (r == BodyDecoder::Result::Error) return 0;
            if (r != BodyDecoder::Result::Progress) break;
            if (produced == 0 && left == before) break;
        }
    }
    (void)decoder.Complete();
    return 0;
}

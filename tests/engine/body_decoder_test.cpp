/*
 * Tests the decoding of compressed HTTP bodies and the parsing of chunk size lines. DecodeAll
 * plays the part of the network: it cuts the coded bytes into pieces, drains the decoder into a
 * small buffer and reports both errors and completeness. The tests vary the piece and buffer
 * sizes, because results must not depend on where a read happens to end.
 */
#include "engine/body_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/compress.h"

#include <string>

namespace kvx {
namespace {

using test::Compress;

// Feeds coded in pieces of feed bytes into an output of room bytes; false on a decode error.
bool DecodeAll(ContentCoding coding, const std::string& coded, size_t feed, size_t room,
               std::string& out, bool& complete) {
    // One decoder serves all pieces, since a header, block or trailer may be split between two of
    // them.
    BodyDecoder decoder(coding);
    std::string buffer(room, '\0');
    for (size_t at = 0; at < coded.size(); at += feed) {
        const unsigned char* in = reinterpret_cast<const unsigned char*>(coded.data()) + at;
        size_t left = std::min(feed, coded.size() - at);
        // One piece can decode to far more than room bytes, so Decode is called until it stops
        // reporting progress. The guard only bounds the loop should that never happen.
        for (int guard = 0; guard < 1000000; ++guard) {
            size_t before = left, produced = 0;
            auto r = decoder.Decode(in, left, buffer.data(), room, produced);
            if (r == BodyDecoder::Result::Error) return false;
            out.append(buffer.data(), produced);
            // Leaves this piece only. The outer loop goes on, so bytes after the end of a stream
            // are also handed to the decoder.
            if (r != BodyDecoder::Result::Progress) break;
            // Nothing was consumed and nothing produced, so another call with the same input would
            // change nothing; the next piece is needed.
            if (produced == 0 && left == before) break;
        }
    }
    // Asked after the last piece, as only then is it known that no more input comes. On an error
    // return, complete keeps the caller's value.
    complete = decoder.Complete();
    return true;
}

TEST(BodyDecoder, CodingNames) {
    // Letter case and surrounding white space, including a stray carriage return, do not matter. A
    // list of codings is unsupported even if it begins with a known one.
    struct Case {
        const char* value;
        ContentCoding coding;
    } cases[] = {{"", ContentCoding::Identity},           {" identity ", ContentCoding::Identity},
                 {"gzip", ContentCoding::Gzip},           {"X-GZIP\r", ContentCoding::Gzip},
                 {"Deflate", ContentCoding::Deflate},     {"br", ContentCoding::Unsupported},
                 {"gzip, br", ContentCoding::Unsupported}};
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(ContentCodingOf(c.value)), static_cast<int>(c.coding))
            << "value '" << c.value << "'";
    }
}

TEST(BodyDecoder, DecodesEveryFormInAnyPieces) {
    std::string plain;
    // Gives "0,919,838," and so on: varied enough to compress into real data, yet the same on
    // every run.
    for (int i = 0; i < 5000; ++i) plain += std::to_string(i * 7919 % 1000) + ",";
    // In zlib's window bits, adding 16 asks for a gzip wrapper, the plain value for a zlib wrapper
    // and a negative one for raw deflate.
    const std::string gz = Compress(plain, 16 + MAX_WBITS);
    struct Case {
        const char* name;
        ContentCoding coding;
        std::string coded;
        std::string expected;
    } cases[] = {
        {"gzip", ContentCoding::Gzip, gz, plain},
        {"two gzip members", ContentCoding::Gzip, gz + Compress("tail", 16 + MAX_WBITS),
         plain + "tail"},
        {"zlib-wrapped deflate", ContentCoding::Deflate, Compress(plain, MAX_WBITS), plain},
        {"raw deflate", ContentCoding::Deflate, Compress(plain, -MAX_WBITS), plain},
        {"bytes after the end", ContentCoding::Deflate, Compress(plain, MAX_WBITS) + "junk", plain},
        {"padding after a gzip member", ContentCoding::Gzip, gz + std::string(8, '\0'), plain},
    };
    for (const Case& c : cases) {
        // A feed of 1 splits the input at every possible place, and the last size gives it all at
        // once. A room of 1 forces many calls for the same piece.
        for (size_t feed : {size_t(1), size_t(7), size_t(1024), c.coded.size()}) {
            for (size_t room : {size_t(1), size_t(100), size_t(4096)}) {
                std::string out;
                bool complete = false;
                ASSERT_TRUE(DecodeAll(c.coding, c.coded, feed, room, out, complete))
                    << c.name << " feed " << feed << " room " << room;
                EXPECT_EQ(out, c.expected) << c.name << " feed " << feed << " room " << room;
                EXPECT_TRUE(complete) << c.name;
            }
        }
    }
}

TEST(BodyDecoder, CutAndCorruptStreams) {
    const std::string gz = Compress(std::string(10000, 'q') + "end", 16 + MAX_WBITS);
    std::string out;
    bool complete = true;
    // The gzip trailer is 8 bytes long, so losing 3 cuts the checksum and length, not the data.
    // That counts as incomplete, not as a decode error.
    ASSERT_TRUE(
        DecodeAll(ContentCoding::Gzip, gz.substr(0, gz.size() - 3), 64, 512, out, complete));
    EXPECT_FALSE(complete) << "a cut stream is not complete";

    // A second member cut inside its header leaves the body incomplete, in one read or many.
    const std::string first = Compress("first member", 16 + MAX_WBITS);
    const std::string cut = first + Compress("second member", 16 + MAX_WBITS).substr(0, 10);
    for (size_t feed : {size_t{1}, size_t{7}, cut.size()}) {
        out.clear();
        // Set to true again, so that the false expected below has to come from this round.
        complete = true;
        ASSERT_TRUE(DecodeAll(ContentCoding::Gzip, cut, feed, 512, out, complete));
        EXPECT_EQ(out, "first member");
        EXPECT_FALSE(complete) << "feed " << feed;
    }
    // Zero padding after a complete member ends the body, whatever the reads.
    for (size_t feed : {size_t{1}, size_t{3}}) {
        out.clear();
        ASSERT_TRUE(DecodeAll(ContentCoding::Gzip, first + std::string(4, '\0'), feed, 512, out,
                              complete));
        EXPECT_TRUE(complete) << "feed " << feed;
    }

    out.clear();
    EXPECT_FALSE(DecodeAll(ContentCoding::Gzip, "not gzip at all", 4, 64, out, complete));
    out.clear();
    // The first two bytes are a valid zlib header. The 0xff after them announces block type 3,
    // which deflate reserves, so the failure comes from the data behind a good header.
    EXPECT_FALSE(DecodeAll(ContentCoding::Deflate, std::string("\x78\x9c\xff\xff\xff", 5), 1, 64,
                           out, complete));
}

TEST(ChunkSize, Lines) {
    // Sizes are hexadecimal: "10" is 16, with leading blanks skipped and the extension after the
    // semicolon ignored. 7fffffff is the largest that fits int32_t, and 80000000 is one too many.
    struct Case {
        const char* line;
        bool ok;
        int32_t size;
    } cases[] = {{"5", true, 5},           {"1A3f", true, 0x1a3f},
                 {"  10;ext=1", true, 16}, {"0", true, 0},
                 {"", false, -1},          {"zz", false, -1},
                 {"-5", false, -1},        {"7fffffff", true, 0x7fffffff},
                 {"80000000", false, -1},  {"ffffffffffffffff1", false, -1}};
    for (const Case& c : cases) {
        // Starts at -1, the value the failing rows expect, so a refused line must not leave a
        // partial number behind.
        int32_t size = -1;
        EXPECT_EQ(ParseChunkSize(c.line, size), c.ok) << "line '" << c.line << "'";
        EXPECT_EQ(size, c.size) << "line '" << c.line << "'";
    }
}

}  // namespace
}  // namespace kvx

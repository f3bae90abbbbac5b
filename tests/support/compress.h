#pragma once
// Compresses test bodies with zlib: windowBits as for deflateInit2 (16 + MAX_WBITS gzip,
// MAX_WBITS zlib-wrapped deflate, -MAX_WBITS raw deflate).

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace kvx::test {

inline std::string Compress(const std::string& data, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace kvx::test

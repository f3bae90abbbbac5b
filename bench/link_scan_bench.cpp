// Throughput of the page scan over a large generated gallery page, fed in network-sized reads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/link_extraction.h"

namespace kvx {
namespace {

// Builds one HTML page in memory and times ScanPageLinks finding the links in it while the bytes
// arrive piecemeal. Each iteration walks the same page from its start with an empty buffer, and
// pending carries the count of bytes held there from one scan to the next.
std::string GalleryPage(size_t bytes) {
    std::string page = "<html><head><title>Gallery</title></head><body>\n";
    for (int i = 0; page.size() < bytes; ++i) {
        page += "<p class=\"caption\">Picture number " + std::to_string(i) +
                " of the series, taken in December.</p>\n<a href=\"big/p" + std::to_string(i) +
                ".jpg\"><img src=\"thumbs/t" + std::to_string(i) +
                ".jpg\" width=\"120\" height=\"90\" alt=\"thumbnail\"></a>\n"
                "<a href=\"page" + std::to_string(i) + ".html\">next</a>\n";
    }
    return page;
}

void BM_ScanPage(benchmark::State& state) {
    const std::string page = GalleryPage(8 << 20);
    const size_t readSize = 1460;
    size_t links = 0;
    for (auto _ : state) {
        char buffer[kBodyBufferSize];
        int32_t pending = 0;
        for (size_t offset = 0; offset < page.size();) {
            // The room left in the buffer bounds each read, so the copy stays inside it. With a
            // full buffer n would be 0 and offset would stand still, so the loop counts on the
            // scan to lower pending.
            size_t n = std::min({readSize, static_cast<size_t>(kBodyBufferSize - pending),
                                 page.size() - offset});
            std::memcpy(buffer + pending, page.data() + offset, n);
            pending += static_cast<int32_t>(n);
            offset += n;
            ScanPageLinks(buffer, pending, [&](const std::string&) { ++links; });
        }
    }
    benchmark::DoNotOptimize(links);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ScanPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx

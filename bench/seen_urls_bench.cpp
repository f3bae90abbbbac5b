// The seen-URL set of a retrieval: look-up cost and memory per URL at one million URLs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/seen_urls.h"

namespace kvx {
namespace {

std::vector<std::string> Urls(int count, const char* prefix) {
    std::vector<std::string> urls;
    urls.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        urls.push_back(std::string(prefix) + std::to_string(i / 1000) + "/picture-" +
                       std::to_string(i) + ".webp");
    }
    return urls;
}

// Inserts count distinct URLs, then looks every one up again; reports bytes per URL.
void BM_SeenUrlsMillion(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<std::string> urls = Urls(count, "https://cdn.example.com/gallery/");
    size_t bytes = 0, seen = 0;
    for (auto _ : state) {
        SeenUrlSet set;
        for (const std::string& url : urls) benchmark::DoNotOptimize(set.Insert(url));
        for (const std::string& url : urls) seen += set.Contains(url);
        bytes = set.Bytes();
    }
    state.counters["bytes_per_url"] = static_cast<double>(bytes) / count;
    state.counters["ns_per_op"] = benchmark::Counter(
        static_cast<double>(2 * count) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_SeenUrlsMillion)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx

// Queue growth and mask matching: the costs that run under the global lock.
#include <benchmark/benchmark.h>

#include <string>

#include "model/masks.h"
#include "model/queue.h"
#include "model/project.h"

namespace kvx {
namespace {

// One million distinct links into one queue with the duplicate rule on.
void BM_QueueAddMillion(benchmark::State& state) {
    CurrentProject = Project{};
    CurrentProject.NoDuplicateUrls = true;
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QueueClear();
        MasksClear();
        state.ResumeTiming();
        for (int i = 0; i < count; ++i) {
            QueueAdd("pics/p" + std::to_string(i) + ".jpg", "http://www.example.com/gallery/",
                     ItemKind::Picture, 0);
        }
        // Every link a second time: each is a duplicate.
        for (int i = 0; i < count; i += 10) {
            QueueAdd("pics/p" + std::to_string(i) + ".jpg", "http://www.example.com/gallery/",
                     ItemKind::Picture, 0);
        }
        benchmark::DoNotOptimize(QueueCount());
    }
    state.SetItemsProcessed(state.iterations() * (count + count / 10));
    QueueClear();
}
BENCHMARK(BM_QueueAddMillion)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A mask that sends a backtracking search into exponential time.
void BM_MatchMaskHostile(benchmark::State& state) {
    std::string url(1000, 'a');
    std::string mask = "*a*a*a*a*a*a*a*a*b";
    for (auto _ : state) benchmark::DoNotOptimize(MatchMask(url, mask));
}
BENCHMARK(BM_MatchMaskHostile)->Unit(benchmark::kMicrosecond);

void BM_MatchMaskTypical(benchmark::State& state) {
    std::string url = "http://www.example.com/gallery/2026/december/pictures/pic0042.jpg";
    for (auto _ : state) benchmark::DoNotOptimize(MatchMask(url, "*thumb*.jpg"));
}
BENCHMARK(BM_MatchMaskTypical);

}  // namespace
}  // namespace kvx

// Opening the Retrieval Queue page over a long queue: the snapshot, the model reset and the
// first layout of the visible rows, on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <cstdlib>
#include <string>

#include "model/queue.h"
#include "model/project.h"
#include "ui/project_settings_dialog.h"

namespace kvx {
namespace {

// Fills the queue once with distinct links, then times each switch of a settings frame to the
// queue tab together with a forced layout, a scroll to the end and one round of event processing.
// The switch back to page 0 runs with the timer paused, so the next iteration has to change pages
// again. The program's entry point creates the QApplication first, because the benchmark builds
// widgets.
constexpr int kQueueTab = 5;

void BM_OpenQueuePage(benchmark::State& state) {
    NewProject();
    CurrentProject.NoDuplicateUrls = false;
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        QueueAdd("pics/p" + std::to_string(i) + ".jpg", "http://www.example.com/gallery/",
                 ItemKind::Picture, 0);
    }
    ui::SettingsFrame frame(220, ui::FrameTitle::WithProject, ui::ProjectSettingsPages());
    frame.show();
    for (auto _ : state) {
        frame.SelectPage(kQueueTab);
        auto* list = frame.findChild<QListView*>(QStringLiteral("queueList"));
        list->doItemsLayout();
        list->scrollToBottom();
        QApplication::processEvents();
        state.PauseTiming();
        frame.SelectPage(0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    NewProject();
}
BENCHMARK(BM_OpenQueuePage)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvx

int main(int argc, char** argv) {
    // The final 0 keeps a platform already set in the environment, so the benchmark can also run
    // on another one.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

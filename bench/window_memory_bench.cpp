// Memory of a long retrieval through the window (offscreen): starts the window's retrieval of a
// counter series from an outside server (an nginx location that serves one small file for every
// name, `try_files /one.jpg =404;`, keeps the server's memory out of the figures) and prints, every
// tenth of the way, the pictures stored, the heap in use and the resident size, so that growth
// per picture shows as the difference between lines. What the run must keep is the seen-URL set
// (about 17 bytes a URL); everything else should stay flat.
//
//   bench_window_memory URL-WITH-@ PICTURES TARGET-FOLDER [--keep-alive]
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/dispatcher.h"
#include "engine/kept_connection.h"
#include "platform/sync.h"
#include "model/project.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"
#include "ui/qt_front_end.h"

namespace {

// Heap in use (small blocks and mapped ones) and the resident size, in KiB.
void PrintMemory(uint32_t pictures) {
    const struct mallinfo2 heap = mallinfo2();
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    const long kib = resident * (sysconf(_SC_PAGESIZE) / 1024);
    std::printf("%8u pictures  heap %8zu KiB  resident %8ld KiB\n", pictures,
                (heap.uordblks + heap.hblkhd) / 1024, kib);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_window_memory URL-WITH-@ PICTURES TARGET [--keep-alive]\n");
        return 2;
    }
    const std::string url = argv[1];
    const long pictures = std::atol(argv[2]);
    const std::string target = argv[3];
    const bool keepAlive = argc > 4 && std::string(argv[4]) == "--keep-alive";
    if (pictures <= 0) return 2;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    kvx::ui::QtDialogs dialogs;
    dialogs.Install();

    using namespace kvx;
    using namespace kvx::ui;
    NewProject();
    SetKeepAliveForRun(keepAlive);
    QtFrontEnd frontEnd;
    frontEnd.Install();
    MainWindow window(frontEnd);
    window.show();
    auto type = [&](int id, const std::string& text) {
        window.findChild<QLineEdit*>(QStringLiteral("c%1").arg(id))->setText(QString::fromStdString(text));
    };
    type(1000, url);
    type(1012, std::string(std::to_string(pictures - 1).size(), '@'));
    type(1002, "0");
    type(1013, std::to_string(pictures));
    type(1003, target);
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.SiteUrlIsPicture = true;
        CurrentProject.RestoreDirectories = false;
        CurrentProject.NumThreads = 5;
        CurrentProject.AutosaveMinutes = 0;
        CurrentProject.FileName = target + ".kvx";
    }
    window.findChild<QCheckBox*>(QStringLiteral("c1164"))->setChecked(false);

    PrintMemory(0);
    uint32_t next = static_cast<uint32_t>(pictures / 10);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const uint32_t stored = ReadStat(CurrentProject.SessionPictures);
        if (stored >= next) {
            PrintMemory(stored);
            next += static_cast<uint32_t>(pictures / 10);
        }
        if (!RetrievalManagerActive()) loop.quit();
    });
    window.findChild<QPushButton*>(QStringLiteral("c1009"))->click();
    poll.start();
    loop.exec();
    JoinRetrievalManager(std::chrono::seconds(10));
    JoinWatchdog();
    QApplication::processEvents();
    PrintMemory(ReadStat(CurrentProject.SessionPictures));
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != &window) w->close();
    }
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = false;
    }
    window.close();
    return ReadStat(CurrentProject.SessionPictures) == static_cast<uint32_t>(pictures) ? 0 : 1;
}

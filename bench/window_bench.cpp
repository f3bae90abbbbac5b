// A retrieval of many small pictures through the window (offscreen) against the same retrieval
// with korvexambler-cli, both from one loopback server in this process, so the server's costs
// are the same for both. Prints the best wall time of each, the ratio, and how late the window's
// event loop answered during the retrieval (a 10 ms timer's worst delay).
//
//   bench_window [--cli PATH] [--pictures N] [--bytes N] [--rounds N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "platform/sync.h"
#include "model/project.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/qt_dialogs.h"
#include "ui/qt_front_end.h"

// Times one picture series fetched by two clients from a server that lives in this process: a
// spawned command-line program and a main window driven by setting its fields and clicking its
// button. Each turn writes to its own folder, and the files in it are counted before the next turn
// starts. The fastest time of each client is kept, but the slowest timer answer of the window.
// Both clients must be given the same series, folder layout and thread count, or the ratio means
// nothing.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Options {
    std::string cli;
    int pictures = 2000;
    int bytes = 20 * 1024;
    int rounds = 3;
};

std::string DefaultCli(const char* argv0) {
    // Beside this program's build tree: build/<preset>/bench/bench_window.
    fs::path self = fs::weakly_canonical(fs::path(argv0));
    // The two parent_path calls drop the program's name and its folder, so
    // build/x/bench/bench_window leads to build/x/src/cli/korvexambler-cli.
    fs::path cli = self.parent_path().parent_path() / "src/cli/korvexambler-cli";
    return cli.string();
}

size_t CountFiles(const std::string& folder) {
    size_t n = 0;
    std::error_code ec;
    // With the error_code forms a folder that was never created counts as 0 files instead of
    // throwing, and main then reports the shortfall.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file()) ++n;
    }
    return n;
}

double RunCli(const Options& o, const std::string& url, const std::string& out) {
    const std::string stop = std::to_string(o.pictures);
    std::vector<std::string> args{o.cli,      "run",       "--url",     url,     "--template",
                                  "@@@@",     "--counter", "0",         "--stop", stop,
                                  "--pictures", "--threads", "5",       "--flat", "--no-proxy",
                                  "--target", out,         "--quiet"};
    std::vector<char*> argv;
    // These pointers refer to the strings in args, so args must stay alive and unchanged until the
    // spawn; the list must end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected, so error messages of the child still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const auto start = Clock::now();
    if (posix_spawn(&pid, o.cli.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "bench_window: cannot start %s\n", o.cli.c_str());
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The clock runs from before the spawn until the child has been reaped, so process start and
    // exit are part of this time.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    // A run that was killed or failed could look very fast, so it ends the benchmark instead of
    // entering the best time.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_window: the command line ended with status %d\n", status);
        std::exit(2);
    }
    return seconds;
}

struct WindowRun {
    double seconds = 0;
    double worstTimerDelayMs = 0;
};

WindowRun RunWindow(const Options& o, const std::string& url, const std::string& out,
                    const std::string& projectFile) {
    using namespace kvx;
    using namespace kvx::ui;
    NewProject();
    QtFrontEnd frontEnd;
    frontEnd.Install();
    MainWindow window(frontEnd);
    window.show();
    // Fields are found by object name, the letter c and the number: 1000 gives c1000. Each id used
    // here must belong to a line edit of the window.
    auto type = [&](int id, const std::string& text) {
        window.findChild<QLineEdit*>(QStringLiteral("c%1").arg(id))->setText(QString::fromStdString(text));
    };
    // These five fields mirror --url, --template, --counter, --stop and --target in RunCli; change
    // both places together.
    type(1000, url);
    type(1012, "@@@@");
    type(1002, "0");
    type(1013, std::to_string(o.pictures));
    type(1003, out);
    {
        // What the Project Settings dialog would set: the URL names pictures, all in one folder.
        GlobalLockGuard lock(GlobalLock());
        // The counterparts of --pictures, --flat and --threads 5 in RunCli.
        CurrentProject.SiteUrlIsPicture = true;
        CurrentProject.RestoreDirectories = false;
        CurrentProject.NumThreads = 5;
        CurrentProject.FileName = projectFile;
    }
    window.findChild<QCheckBox*>(QStringLiteral("c1164"))->setChecked(false);

    // The window's answer to input: a 10 ms timer, and how late it fires at worst.
    QElapsedTimer sinceTick;
    double worst = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The lateness is the time since the previous tick less the 10 ms interval: a tick after
        // 34 ms counts as 24 ms. Since worst starts at 0, an early tick never shows as a negative
        // delay.
        worst = std::max(worst, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6 - 10.0);
        sinceTick.restart();
    });

    QEventLoop loop;
    QTimer done;
    done.setInterval(1);
    QObject::connect(&done, &QTimer::timeout, [&] {
        // The end is noticed by polling every millisecond, so the measured time includes the wait
        // for the next poll.
        if (!RetrievalManagerActive()) loop.quit();
    });

    const auto start = Clock::now();
    // The click must leave the manager active by the time the first poll fires, or the loop would
    // quit at once. Its handler counts towards the run's seconds but not towards the timer delay,
    // as sinceTick starts after it returns.
    window.findChild<QPushButton*>(QStringLiteral("c1009"))->click();
    sinceTick.start();
    probe.start();
    done.start();
    loop.exec();
    WindowRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.worstTimerDelayMs = worst;
    // Joined after the time is taken, so waiting for the threads to finish does not count.
    JoinRetrievalManager(std::chrono::seconds(10));
    JoinWatchdog();
    // The end message, shown without blocking.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != &window) w->close();
    }
    {
        GlobalLockGuard lock(GlobalLock());
        CurrentProject.Modified = false;  // the counter moved; nothing to ask about
    }
    window.close();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Options o;
    o.cli = DefaultCli(argv[0]);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--cli") o.cli = argv[i + 1];
        else if (a == "--pictures") o.pictures = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--bytes") o.bytes = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--rounds") o.rounds = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: bench_window [--cli PATH] [--pictures N] [--bytes N] [--rounds N]\n");
            return 2;
        }
    }
    kvx::test::ScopedConfigHome config;  // neither run reads or writes the user's settings
    QApplication app(argc, argv);
    // Each window turn closes its window while more turns may follow; the application must not
    // take that as its end.
    QApplication::setQuitOnLastWindowClosed(false);
    kvx::ui::QtDialogs dialogs;
    dialogs.Install();

    kvx::test::HttpTestServer server;
    // A fixed seed gives the same picture bytes in every run of the program with the same options.
    std::mt19937 random(12);
    for (int i = 0; i < o.pictures; ++i) {
        std::string body(static_cast<size_t>(o.bytes), '\0');
        for (char& c : body) c = static_cast<char>(random());
        char name[32];
        // The names must be those the "@@@@" template asks for when counting from 0: picture 7 is
        // /a/0007.jpg.
        std::snprintf(name, sizeof name, "/a/%04d.jpg", i);
        server.Script(name, {kvx::test::ScriptedReply::Ok(body)});
    }
    const std::string url = server.Url("/a/@.jpg");
    kvx::test::TempDir work;

    double bestCli = 1e9, bestWindow = 1e9, worstDelay = 0;
    for (int round = 0; round < o.rounds; ++round) {
        // Alternate who goes first, so neither always meets a cold or a warm machine.
        for (int turn = 0; turn < 2; ++turn) {
            // Round 0 runs the command line and then the window, round 1 the window and then the
            // command line.
            const bool cliTurn = (round + turn) % 2 == 0;
            const std::string out = work.File((cliTurn ? "cli-" : "window-") + std::to_string(round));
            if (cliTurn) {
                bestCli = std::min(bestCli, RunCli(o, url, out));
            } else {
                WindowRun run = RunWindow(o, url, out, work.File("w" + std::to_string(round) + ".kvx"));
                bestWindow = std::min(bestWindow, run.seconds);
                worstDelay = std::max(worstDelay, run.worstTimerDelayMs);
            }
            // A turn that stored too few or too many files makes the times incomparable, so the
            // program stops with 1 and prints no result.
            if (CountFiles(out) != static_cast<size_t>(o.pictures)) {
                std::fprintf(stderr, "bench_window: %s stored %zu of %d pictures\n", out.c_str(),
                             CountFiles(out), o.pictures);
                return 1;
            }
        }
    }
    std::printf("%d pictures of %d bytes, best of %d\n", o.pictures, o.bytes, o.rounds);
    std::printf("korvexambler-cli: %.3f s\n", bestCli);
    std::printf("window (offscreen): %.3f s\n", bestWindow);
    // Above 1 the window is the slower one: 1.5 s against 1.2 s prints 1.25.
    std::printf("ratio window / cli: %.2f\n", bestWindow / bestCli);
    std::printf("worst delay of a 10 ms timer during the window's retrieval: %.1f ms\n", worstDelay);
    return 0;
}

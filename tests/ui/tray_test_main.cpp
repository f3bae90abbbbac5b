// The notification-area tests run on a real X server with a tray host: an Xvfb of their own on
// a free display, with tint2's system tray on it. Where either program is missing or does not
// come up, every test is skipped. Both are ended by their PIDs when the tests are done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tray_host.h"

// Under ThreadSanitizer the X11 stack (Xlib, Xrender, Xfixes, ... none of them instrumented)
// locks in one library and unlocks in another, which the sanitizer reports as bad unlocks: the
// tray tests run in the other builds.
#if defined(__SANITIZE_THREAD__)
#define KVX_TRAY_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVX_TRAY_UNDER_TSAN 1
#endif
#endif
#ifndef KVX_TRAY_UNDER_TSAN
#define KVX_TRAY_UNDER_TSAN 0
#endif

namespace kvx::ui::test {

bool TrayHostRunning = false;

namespace {

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

pid_t Spawn(std::vector<std::string> args, int keepFd = -1) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Ended with the tests even when they crash.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The child: its output stays out of the test's, except the one descriptor it reports on.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) ::close(fd);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

void End(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Xvfb writes the display it took to the descriptor -displayfd names, once it accepts clients.
std::string StartXvfb(pid_t& pid) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp"},
                fds[1]);
    ::close(fds[1]);
    std::string display;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd p{fds[0], POLLIN, 0};
    char buffer[32];
    while (std::chrono::steady_clock::now() < deadline && display.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        display.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (display.find('\n') == std::string::npos) return {};
    return ":" + display.substr(0, display.find('\n'));
}

}  // namespace
}  // namespace kvx::ui::test

int main(int argc, char** argv) {
    using namespace kvx::ui::test;
    ::testing::InitGoogleTest(&argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    kvx::test::ScopedConfigHome sandbox;
    kvx::test::TempDir dir;

    // Listing the tests (CTest does it at build time) starts nothing.
    const bool listing = GTEST_FLAG_GET(list_tests);
    pid_t xvfb = -1, tint2 = -1;
    std::string display;
    if (!listing && !KVX_TRAY_UNDER_TSAN && OnPath("Xvfb") && OnPath("tint2")) display = StartXvfb(xvfb);
    if (!display.empty()) {
        // A panel with nothing but its system tray. tint2 takes its tray only after it has
        // waited for a window manager, which Xvfb does not have: about 15 seconds.
        const std::string config = dir.File("tint2rc");
        kvx::test::WriteFileBytes(config,
                                  "panel_items = S\npanel_size = 100% 30\npanel_monitor = all\n"
                                  "panel_position = bottom center horizontal\npanel_layer = top\n"
                                  "systray_padding = 0 4 2\nsystray_icon_size = 24\nsystray_monitor = 1\n");
        setenv("DISPLAY", display.c_str(), 1);
        tint2 = Spawn({"tint2", "-c", config});
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int status;
    {
        QApplication app(argc, argv);
        if (tint2 > 0) {
            TrayHostRunning = QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 40000);
        }
        if (!listing && !TrayHostRunning) {
            std::fprintf(stderr, "tray tests: no tray host (display \"%s\", tint2 %s)\n",
                         display.c_str(), tint2 > 0 ? "started" : "not started");
        }
        status = RUN_ALL_TESTS();
    }
    End(tint2);
    End(xvfb);
    return status;
}

/*
 * Starts a server program as a child process, waits until its port answers and ends it with its
 * whole process group. StartOnFreePort picks a port and calls the caller's start function, which
 * is expected to use SpawnServer and then AwaitServerStart. The caller's pid variable carries the
 * ownership: a positive value is a child still to be reaped, and -1 means there is nothing left to
 * stop. An ended child is first only observed and stays a zombie until Reap, which keeps its group
 * ID valid for the final kill.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/temp_dir.h"

namespace kvx::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// True when the child has ended. It stays a zombie, so its PID and group ID cannot be taken by
// another process until Reap.
bool HasEnded(pid_t pid) {
    // Zeroed because waitid with WNOHANG also returns 0 while the child is still running; si_pid
    // then stays 0 and the comparison below fails.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Ends what is left of the group (workers that outlive their master) and reaps the leader.
void Reap(pid_t& pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A later StopServer then returns at once instead of signalling a number the system may have
    // given to another process.
    pid = -1;
}

}  // namespace

uint16_t FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // Binding to port 0 makes the kernel choose a free port, which getsockname then reads back.
    sockaddr_in addr = Loopback(0);
    socklen_t length = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

bool AcceptsOnLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr = Loopback(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::optional<Credentials> NobodyCredentials() {
    const passwd* user = ::getpwnam("nobody");
    const group* grp = ::getgrnam("nogroup");
    if (user == nullptr || grp == nullptr) return std::nullopt;
    return Credentials{user->pw_uid, grp->gr_gid};
}

pid_t SpawnServer(const std::string& binary, const std::vector<std::string>& argv,
                  const std::string& logPath, std::optional<Credentials> runAs) {
    // Everything the child touches is prepared here: after fork only async-signal-safe calls.
    std::vector<char*> args;
    // execv wants pointers to non-const char but does not change the strings; they stay owned by
    // argv, which outlives the fork.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before the fork, since a child whose parent has died would see only its new parent.
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::setpgid(0, 0);
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // Status 126 marks a failure here, 127 a failed exec.
        if (runAs && (::setgroups(0, nullptr) != 0 || ::setgid(runAs->gid) != 0 ||
                      ::setuid(runAs->uid) != 0)) {
            ::_exit(126);
        }
        // After the change of user, which would clear it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the line above took effect.
        if (::getppid() != parent) ::_exit(1);
        // Opened after the change of user, so a new log belongs to the user the server runs as.
        // O_CLOEXEC closes these descriptors at exec, while the copies made by dup2 stay open.
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log >= 0) {
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
        }
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::execv(binary.c_str(), args.data());
        ::_exit(127);
    }
    // Both sides set the group, so that a kill of the group works whichever runs first.
    ::setpgid(pid, pid);
    // A valid pid says only that the fork worked. A failed exec shows up later, as a child that
    // has ended.
    return pid;
}

bool StartOnFreePort(uint16_t& port, const std::function<bool(std::string&)>& startOnce,
                     const std::function<std::string()>& log, std::string_view inUse,
                     std::string& error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = FreeLoopbackPort();
        if (port == 0) {
            error = "no free loopback port";
            return false;
        }
        if (startOnce(error)) return true;
        // Only a lost port is worth another attempt; other failures would repeat. The log is read
        // after the attempt, so startOnce must begin with a fresh one, or an old message would
        // cause a needless retry.
        if (log().find(inUse) == std::string::npos) return false;
    }
    // error still holds the text of the third attempt.
    return false;
}

bool AwaitServerStart(const std::string& name, pid_t& pid, uint16_t port,
                      const std::function<std::string()>& log, std::string& error) {
    // Checked first because WaitForServer skips its test for an ended child when there is no pid,
    // and would go on probing the port until the limit.
    if (pid < 0) {
        error = "could not start " + name;
        return false;
    }
    switch (WaitForServer(pid, port, std::chrono::seconds(15))) {
        case ServerWait::Accepting:
            return true;
        case ServerWait::Ended:
            error = name + " ended at start-up:\n" + log();
            return false;
        case ServerWait::TimedOut:
            break;
    }
    // Stopped before the log is read, so the message includes what the server wrote while shutting
    // down.
    StopServer(pid);
    error = name + " did not accept connections within 15 s:\n" + log();
    return false;
}

ServerWait WaitForServer(pid_t& pid, uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        // The child is checked before the port: if it ended because another process holds the
        // port, that process would answer the connection in its place.
        if (pid > 0 && HasEnded(pid)) {
            Reap(pid);
            return ServerWait::Ended;
        }
        if (AcceptsOnLoopback(port)) return ServerWait::Accepting;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The child is still running and pid is unchanged, so the caller has to stop it.
    return ServerWait::TimedOut;
}

void StopServer(pid_t& pid, std::chrono::milliseconds grace) {
    // Zero and negative values address whole groups of processes in kill, and -1 every process the
    // caller may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline && !HasEnded(pid)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Needed even when the leader ended within the grace period, as its workers may still be
    // running.
    Reap(pid);
}

void WriteWorldReadable(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFileBytes(path, bytes);
    ::chmod(path.c_str(), 0644);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kvx::test

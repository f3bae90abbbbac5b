/*
 * Gives the command-line tests two ways to run the program. RunCliWith calls RunCli in this
 * process with string streams, while RunProgram and SpawnProgram start a real binary with
 * posix_spawn. RunProgram waits for the child and gathers its output from temporary files;
 * SpawnProgram returns at once and leaves the child to the caller.
 */
#include "cli/cli_test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "cli/cli_app.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kvx::test {

CliResult RunCliWith(const std::vector<std::string>& args, const std::string& input) {
    // The pointers borrow from args, which outlives the RunCli call. The program name comes first
    // and is counted in argc.
    std::vector<const char*> argv{"korvexambler-cli"};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    std::istringstream in(input);
    std::ostringstream out, err;
    kvx::cli::CliStreams io{in, out, err, false, false};
    CliResult result;
    result.status = kvx::cli::RunCli(static_cast<int>(argv.size()), argv.data(), io);
    result.out = out.str();
    result.err = err.str();
    return result;
}

CliResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& stdoutPath) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    for (const std::string& change : env) {
        const std::string name = change.substr(0, change.find('='));
        // The old entry goes first so that a name never appears twice. Comparing with "NAME="
        // keeps a change of HOME from removing HOMEDIR.
        std::erase_if(environment,
                      [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
        // A change without "=" is all name, so the removal above was its whole effect.
        if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    std::vector<std::string> argvText{binary};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // Pointers are taken only once argvText is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling. The same holds for environment and envp.
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    TempDir dir;
    const std::string outPath = stdoutPath.empty() ? dir.File("out") : stdoutPath;
    const std::string errPath = dir.File("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    CliResult result;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number; the result then keeps status -1 and empty texts.
    if (spawned != 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // With WNOHANG, waitpid gives 0 while the child still runs, so this polls every 10 ms until it
    // ends or the minute is over.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // Marks the timeout, so that the exit status is not decoded below. A child ended by a
            // signal also keeps -1, as WIFEXITED is false for it.
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (stdoutPath.empty()) result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    return result;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line feed adds no empty line, but an empty line in the middle is kept: "a\n\nb"
    // gives "a", "" and "b", and empty text gives no lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

pid_t SpawnProgram(const std::string& binary, const std::vector<std::string>& args,
                   const std::string& stderrPath) {
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t child = -1;
    // The PID is set back to -1 on failure, since posix_spawn need not leave child unchanged then.
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

}  // namespace kvx::test

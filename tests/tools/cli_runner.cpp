// posix_spawn of the program with two pipes read together (so neither can fill up and stall the
// child), a time limit that kills a program that hangs, and the exit status.
#include "tests/tools/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

// Starts a child process with its output on two pipes, collects both streams until they close or
// the time limit passes, then reaps the child. RunCli only puts the program's path in front and
// hands over to RunProgram, which gets its environment from ChildEnvironment and its C-style
// arrays from Pointers. The strings behind those arrays must outlive the spawn call, and the
// parent has to drop its write ends before reading, or end of file would not arrive.
extern char** environ;

namespace quillpost::test {
namespace {

constexpr std::chrono::seconds kLimit{60};

// Copies the parent's variables except those that extra names, then appends extra, so a name is
// not left with both an old and a new value. QUILLPOST_PASSWORD is dropped even when extra lacks
// it, which keeps a developer's own setting out of the tests.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = name == "QUILLPOST_PASSWORD";
        for (const auto& [extraName, value] : extra) replaced = replaced || extraName == name;
        if (!replaced) result.push_back(variable);
    }
    for (const auto& [name, value] : extra) result.push_back(name + "=" + value);
    return result;
}

// Returns pointers into the strings of texts, closed by the null that exec-style arrays need. They
// are valid only while texts lives and is not changed, hence the reference parameter.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

CliResult RunProgram(const std::vector<std::string>& programArgv,
                     const std::vector<std::pair<std::string, std::string>>& environment) {
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the original descriptors out of the child; the dup2 copies on stdout and
    // stderr do not inherit the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    // A copy, because posix_spawn takes pointers to non-const characters.
    std::vector<std::string> argv = programArgv;
    std::vector<std::string> env = ChildEnvironment(environment);
    auto argvPointers = Pointers(argv);
    auto envPointers = Pointers(env);
    pid_t pid = -1;
    const int status = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child holds its own copies now. If these stayed open, read would not report end of file
    // after the child ends.
    close(outPipe[1]);
    close(errPipe[1]);
    // posix_spawn returns the error number itself instead of setting errno, so strerror gets
    // status.
    if (status != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(status));
    }

    CliResult result;
    pollfd watch[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is computed anew on each round, so steady output cannot extend the
        // limit. When poll times out it returns 0, no stream is ready, and the next round comes
        // here with nothing left.
        if (left.count() <= 0 || poll(watch, 2, static_cast<int>(left.count())) < 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR count as ready too, since the read that follows is what detects
            // the end of the stream.
            if (watch[i].fd < 0 || !(watch[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = read(watch[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(watch[i].fd);
                // poll ignores negative descriptors, so the finished stream drops out while the
                // other is still read.
                watch[i].fd = -1;
                --open;
            }
        }
    }
    // Only streams still open after a kill are left to close here; finished ones are already -1.
    for (const auto& item : watch)
        if (item.fd >= 0) close(item.fd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child ended by a signal, including the kill above, keeps the default exitCode of -1.
    if (WIFEXITED(wstatus)) result.exitCode = WEXITSTATUS(wstatus);
    return result;
}

CliResult RunCli(const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<std::string> argv{QUILLPOST_CLI};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, environment);
}

}  // namespace quillpost::test

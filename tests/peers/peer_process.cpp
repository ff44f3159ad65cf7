// Starting, reading and stopping a peer program; loopback port helpers; running a shell command.
#include "tests/peers/peer_process.h"

#include "tests/peers/tcp_sockets.h"
#include "tests/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillpost::test {
namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// The child writes its standard output into a pipe that ReadLine reads. Both pipe ends are
// close-on-exec, so the child keeps only the copy made by dup2, which doesn't inherit that flag.
PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn call; the list must end
    // with a null pointer.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // args[0] has to be a path, since posix_spawn doesn't search PATH. Errors come back as the
    // return value, not in errno.
    const int status = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, read would never report the end of output after the
    // child exits.
    close(pipeFds[1]);
    stdout_ = pipeFds[0];
    if (status != 0) {
        // The destructor doesn't run when a constructor throws, so the read end is closed here.
        close(stdout_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(status));
    }
}

PeerProcess::~PeerProcess() {
    Stop();
    if (stdout_ >= 0) close(stdout_);
}

// Bytes after the first line feed stay in pending_ for the next call: after reading "A\nB", it
// returns "A" and keeps "B". The deadline is set once, so output arriving in pieces doesn't extend
// it.
std::string PeerProcess::ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const size_t lineFeed = pending_.find('\n');
        if (lineFeed != std::string::npos) {
            std::string line = pending_.substr(0, lineFeed);
            pending_.erase(0, lineFeed + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("peer wrote no line in time");
        pollfd watch{stdout_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the check above decides whether
        // time is up.
        if (poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        const ssize_t got = read(stdout_, buffer, sizeof buffer);
        if (got <= 0) throw std::runtime_error("peer ended before writing a line");
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

// Also reaps the child once it has ended. pid_ then becomes -1, so no later signal can reach
// another process that was given the same number.
bool PeerProcess::Running() {
    if (pid_ <= 0) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

bool PeerProcess::WaitUntilListening(int port, std::chrono::milliseconds limit) {
    // The wait also ends when the process dies, which saves sitting out the limit; the second
    // Running() tells that case from a real listener.
    return WaitUntil([&] { return !Running() || HoldsListener(pid_, port); }, limit) && Running();
}

// Allows about 3 seconds, 300 checks 10 ms apart, for an orderly end before SIGKILL. Calling it
// again does nothing.
void PeerProcess::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (!Running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
}

void PeerProcess::Kill() {
    // kill treats zero and negative numbers as groups of processes, so a cleared pid_ must never
    // reach it.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Waits without a limit, since SIGKILL can't be ignored, and leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads. The socket
// never listens, so connections to the port are refused while the object holds it.
ClosedPort::ClosedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot reserve a loopback port");
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) close(fd_);
}

// The number is copied before reserved is destroyed, which releases the port for the server that
// is to use it.
int FreeLoopbackPort() {
    const ClosedPort reserved;
    return reserved.port();
}

CommandResult Shell(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace quillpost::test

// A peer program run by a test: started with posix_spawn, its first stdout line read with a time
// limit, stopped with SIGTERM and reaped when the object goes. Knows nothing of any protocol.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quillpost::test {

class PeerProcess {
public:
    // argv[0] is the program path. Throws std::runtime_error when it can't be started.
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The next line the program writes to stdout, without its line end. Throws when the program
    // ends or stays silent for longer than the limit.
    std::string ReadLine(std::chrono::milliseconds limit);
    bool Running();
    // Whether the program itself holds a socket listening on the TCP port, trying until the limit
    // or its end: on a port picked free beforehand, another program's listener does not count.
    bool WaitUntilListening(int port, std::chrono::milliseconds limit);
    void Stop();  // SIGTERM, then a reap; SIGKILL when it does not end within a few seconds
    void Kill();  // SIGKILL at once, as a crash, then a reap
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int stdout_ = -1;
    std::string pending_;
};

// A TCP port on 127.0.0.1 that nothing listens on: bound without listening, held for the
// object's life, so a connect to it is refused.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Runs a shell command to its end: its exit status and its output (stdout and stderr).
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult Shell(const std::string& command);

// A free port on 127.0.0.1 at the time of the call.
int FreeLoopbackPort();

}  // namespace quillpost::test

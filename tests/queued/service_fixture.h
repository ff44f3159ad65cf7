// The real quillpost-queued for the tests: started in the foreground on a socket, spool and pickup
// folder of its own (under a temporary folder), its log kept in a file, stopped (or killed, as a
// crash) by the test. Restarting keeps the folders.
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/test_support.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillpost::test {

class QueuedService {
public:
    explicit QueuedService(std::vector<std::string> options) : options_(std::move(options)) {
        std::filesystem::create_directories(dir_.path() / "pickup");
        std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
        Start();
    }
    void Start() {
        std::string command = "exec '" QUILLPOST_QUEUED "' --foreground --socket '" + socket() + "' --spool '" +
                              spool().string() + "' --pickup '" + pickup().string() + "'";
        for (const std::string& option : options_) command += " '" + option + "'";
        command += " 2>>'" + (dir_.path() / "log").string() + "'";
        process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"/bin/sh", "-c", command});
        if (process_->ReadLine(std::chrono::seconds(20)).rfind("listening on ", 0) != 0)
            throw std::runtime_error("quillpost-queued did not start");
    }
    void Stop() { process_.reset(); }
    void Kill() { process_->Kill(); }
    int pid() const { return process_->pid(); }
    void Restart(std::vector<std::string> options) {
        process_.reset();
        options_ = std::move(options);
        Start();
    }

    std::string socket() const { return (dir_.path() / "queue.sock").string(); }
    std::filesystem::path spool() const { return dir_.path() / "spool"; }
    std::filesystem::path pickup() const { return dir_.path() / "pickup"; }
    std::filesystem::path folder() const { return dir_.path(); }
    std::string log() const { return ReadFile(dir_.path() / "log"); }

private:
    TempDir dir_;
    std::vector<std::string> options_;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace quillpost::test

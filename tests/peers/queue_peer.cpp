// Starting the scripted queue service and reading its records.
#include "tests/peers/queue_peer.h"

#include <chrono>
#include <filesystem>
#include <sstream>

namespace quillpost::test {

// Runs queue_peer.py with its socket and its records in one temporary folder and waits for its
// "READY" line. Requests reads the numbered record files afresh on each call.
QueuePeer::QueuePeer(const std::string& mode) : socketPath_((dir_.path() / "queue.sock").string()) {
    std::filesystem::create_directory(dir_.path() / "records");
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        kSystemPython, SourcePath("tests/peers/queue_peer.py").string(), "--socket", socketPath_, "--out",
        (dir_.path() / "records").string(), "--mode", mode});
    if (process_->ReadLine(std::chrono::seconds(20)) != "READY") throw std::runtime_error("queue peer did not start");
}

std::vector<QueueRequest> QueuePeer::Requests() const {
    std::vector<QueueRequest> requests;
    for (int n = 1;; ++n) {
        char stem[16];
        std::snprintf(stem, sizeof stem, "%04d", n);
        const auto bytes = dir_.path() / "records" / (std::string(stem) + ".bytes");
        // The first missing number ends the list, so numbering must have no gaps: with 0001.bytes
        // and 0002.bytes present, the result has two requests.
        if (!std::filesystem::exists(bytes)) return requests;
        QueueRequest request;
        request.bytes = ReadFile(bytes);
        std::istringstream sizes(ReadFile(dir_.path() / "records" / (std::string(stem) + ".sizes")));
        // Sizes are separated by white space; reading stops at the end of the text or at anything
        // that is not a number.
        for (size_t size; sizes >> size;) request.messageSizes.push_back(size);
        requests.push_back(std::move(request));
    }
}

}  // namespace quillpost::test

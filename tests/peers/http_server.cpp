// Starting the HTTP peer and naming its URLs.
#include "tests/peers/http_server.h"

#include "tests/test_support.h"

#include <sstream>
#include <stdexcept>

namespace quillpost::test {

// Runs http_peer.py as a child process and builds URLs from the port it reports. Construction
// blocks for up to 15 seconds until the peer prints "READY", a host and a port, so a finished
// object already has its port.
HttpServer::HttpServer(const std::filesystem::path& root) {
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        kSystemPython, SourcePath("tests/peers/http_peer.py").string(), "--root", root.string()});
    std::istringstream ready(process_->ReadLine(std::chrono::seconds(15)));
    std::string word, host;
    ready >> word >> host >> port_;
    if (word != "READY" || port_ <= 0) throw std::runtime_error("http_peer.py did not report READY");
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace quillpost::test

// Starting the HTTP peer and naming its URLs.
#include "tests/peers/http_server.h"

#include "tests/test_support.h"

#include <sstream>
#include <stdexcept>

namespace quillpost::test {
namespace {

int StartedPort(PeerProcess& process) {
    std::istringstream ready(process.ReadLine(std::chrono::seconds(15)));
    std::string word, host;
    int port = 0;
    ready >> word >> host >> port;
    if (word != "READY" || port <= 0) throw std::runtime_error("http_peer.py did not report READY");
    return port;
}

}  // namespace

// The port is read back from the READY line even though the caller chose it, so the constructor
// returns only after the peer has reported.
HttpServer::HttpServer(const std::filesystem::path& root, const std::string& host, int port,
                       const std::string& certFile, const std::string& keyFile) {
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        kSystemPython, SourcePath("tests/peers/http_peer.py").string(), "--root", root.string(), "--host", host,
        "--port", std::to_string(port), "--cert", certFile, "--key", keyFile, "--by-host"});
    port_ = StartedPort(*process_);
}

// Passes no --port; the peer's READY line is the only source of the number that port() and Url()
// use.
HttpServer::HttpServer(const std::filesystem::path& root, const std::string& host) {
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        kSystemPython, SourcePath("tests/peers/http_peer.py").string(), "--root", root.string(), "--host", host});
    port_ = StartedPort(*process_);
}

// Uses the IPv4 loopback address whatever host was given, and appends path unchanged, without
// escaping.
std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace quillpost::test

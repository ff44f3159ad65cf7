// A real HTTP server for URL sources: tests/peers/http_peer.py (Python's http.server) on 127.0.0.1,
// serving a folder, with paths that answer 404, nothing, too little, too slowly or without end.
#pragma once

#include "tests/peers/peer_process.h"

#include <filesystem>
#include <memory>
#include <string>

namespace quillpost::test {

class HttpServer {
public:
    // host is the address to listen on; "::" takes every IPv6 and IPv4 address.
    explicit HttpServer(const std::filesystem::path& root, const std::string& host = "127.0.0.1");
    // HTTPS on host:port, each request served from root/HOST (HOST the request's Host name).
    HttpServer(const std::filesystem::path& root, const std::string& host, int port, const std::string& certFile,
               const std::string& keyFile);
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by path (which starts with "/").
    std::string Url(const std::string& path) const;

private:
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
};

}  // namespace quillpost::test

// A scripted SMTP peer for the replies no real server sends on purpose (a 554 greeting, replies
// split across segments, a NUL byte, an endless line, silence). It listens on 127.0.0.1, accepts
// one client, plays its script step by step and records every line the client sent, including
// anything the client sends after the script has ended, until the client closes.
#pragma once

#include "tests/peers/peer_tls.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillpost::test {

// How the peer's bytes reach the client: in one write, one write per line, or one write per byte
// (with a short pause between writes, so that each arrives in a read of its own).
enum class Delivery { kWhole, kPerLine, kPerByte };

class ScriptedPeer {
public:
    struct Step {
        enum class Kind { kSend, kExpectLine, kExpectData, kExpectBytes, kPause, kClose, kStartTls, kKeyUpdates } kind;
        std::string bytes;
        std::chrono::milliseconds pause{0};
        size_t count = 0;
        std::string keyFile{};
        int tlsMaxVersion = 0;  // e.g. TLS1_2_VERSION; 0 for the library's newest
    };
    static Step Send(std::string bytes) { return {Step::Kind::kSend, std::move(bytes)}; }
    static Step ExpectLine() { return {Step::Kind::kExpectLine, {}}; }   // one line, up to its LF
    static Step ExpectData() { return {Step::Kind::kExpectData, {}}; }   // lines up to "." CR LF
    // Exactly count bytes, whatever they hold (binary requests such as a proxy's).
    static Step ExpectBytes(size_t count) { return {Step::Kind::kExpectBytes, {}, {}, count}; }
    static Step Silence(std::chrono::milliseconds time) { return {Step::Kind::kPause, {}, time}; }
    static Step Close() { return {Step::Kind::kClose, {}}; }  // under TLS with a closing alert first
    // The server side of a TLS handshake; every later step goes through TLS. The handshake's last
    // flight leaves together with the peer's next bytes.
    static Step StartTls(std::string certFile, std::string keyFile, int maxVersion = 0) {
        return {Step::Kind::kStartTls, std::move(certFile), {}, 0, std::move(keyFile), maxVersion};
    }
    // Under TLS 1.3: count records that carry no application data (key updates), in one write.
    static Step KeyUpdates(size_t count) { return {Step::Kind::kKeyUpdates, {}, {}, count}; }

    explicit ScriptedPeer(std::vector<Step> script, Delivery delivery = Delivery::kWhole);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    std::string entry() const { return "127.0.0.1 " + std::to_string(port_); }

    // What the client sent, one entry per line (an ExpectData block is one entry). Waits until the
    // client has closed the connection (or a time limit has passed).
    std::vector<std::string> Transcript();
    // The server name (SNI) the client sent in its TLS handshake; empty when it sent none.
    std::string TlsServerName();
    // The lines the client sent up to now.
    std::vector<std::string> ReceivedSoFar();

private:
    void Run();
    bool Wait(int fd, int limitMs);
    bool Pause(std::chrono::milliseconds time);
    bool ReadLine(int fd, std::string& line);
    bool ReadBytes(int fd, size_t count, std::string& bytes);
    void Write(int fd, std::string_view bytes);
    void Record(std::string line);

    std::vector<Step> script_;
    Delivery delivery_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};  // written to when the peer must stop
    int port_ = 0;
    std::string buffered_;
    std::unique_ptr<PeerTls> tls_;
    std::string serverName_;
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace quillpost::test

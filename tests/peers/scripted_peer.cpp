// The scripted peer: one client, one script, a transcript of what the client sent.
#include "tests/peers/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace quillpost::test {
namespace {

// No client of a test takes longer than this between two lines.
constexpr int kReadLimitMs = 15000;
// The pause between two pieces of a split send, which gives the client a chance to see them as
// separate reads.
constexpr auto kSegmentGap = std::chrono::milliseconds(3);

// Stops quietly when the client is gone, leaving a later read step to notice it. MSG_NOSIGNAL
// keeps a closed connection from raising SIGPIPE, which would end the whole test process.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

}  // namespace

// Waits for fd to become readable; false when the time runs out or the peer is told to stop.
bool ScriptedPeer::Wait(int fd, int limitMs) {
    pollfd watch[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    // The stop signal wins even when fd is readable too. Its byte is never taken out of the pipe,
    // so once it is written each later Wait and Pause returns false as well.
    return poll(watch, 2, limitMs) > 0 && watch[0].revents == 0;
}

// Sleeps; false when the peer is told to stop meanwhile.
bool ScriptedPeer::Pause(std::chrono::milliseconds time) {
    pollfd watch{wake_[0], POLLIN, 0};
    // Zero from poll means that the full time passed without a stop.
    return poll(&watch, 1, static_cast<int>(time.count())) == 0;
}

ScriptedPeer::ScriptedPeer(std::vector<Step> script, Delivery delivery)
    : script_(std::move(script)), delivery_(delivery) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("scripted peer cannot listen");
    port_ = ntohs(address.sin_port);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("scripted peer cannot make a pipe");
    // The thread starts last because Run uses the listener and the pipe. The socket is already
    // listening, so a client may connect at once and is queued until Run accepts it.
    thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
    const char stop = 1;
    // The byte wakes a thread blocked in poll; shutting down the listener is the fallback when it
    // cannot be written.
    if (write(wake_[1], &stop, 1) != 1) shutdown(listener_, SHUT_RDWR);
    // The join comes before the closes because the thread may still be using these descriptors.
    if (thread_.joinable()) thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

void ScriptedPeer::Record(std::string line) {
    const std::lock_guard lock(mutex_);
    received_.push_back(std::move(line));
}

// Returns the line with its line feed and keeps anything after it in buffered_ for the next step.
bool ScriptedPeer::ReadLine(int fd, std::string& line) {
    for (;;) {
        const size_t lineFeed = buffered_.find('\n');
        if (lineFeed != std::string::npos) {
            line = buffered_.substr(0, lineFeed + 1);
            buffered_.erase(0, lineFeed + 1);
            return true;
        }
        const PeerTls::WaitFor waitForData = [this](int watched) { return Wait(watched, kReadLimitMs); };
        // Only plain connections wait here. Under TLS, decrypted bytes may already sit in the
        // session while the socket has nothing to read, so PeerTls::Read waits only when it needs
        // more input.
        if (!tls_ && !Wait(fd, kReadLimitMs)) return false;
        char chunk[65536];
        const ssize_t got = tls_ ? static_cast<ssize_t>(tls_->Read(fd, chunk, sizeof chunk, waitForData))
                                 : recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            // An unfinished last line still reaches the transcript: "QUIT" without a line feed,
            // followed by a close, is recorded as "QUIT".
            if (!buffered_.empty()) Record(std::exchange(buffered_, {}));
            return false;
        }
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

bool ScriptedPeer::ReadBytes(int fd, size_t count, std::string& bytes) {
    while (buffered_.size() < count) {
        if (!Wait(fd, kReadLimitMs)) return false;
        char chunk[65536];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffered_.append(chunk, static_cast<size_t>(got));
    }
    // Surplus bytes stay buffered: with count 4 and "abcdef" received, the step gets "abcd" and
    // "ef" is left for the next one.
    bytes = buffered_.substr(0, count);
    buffered_.erase(0, count);
    return true;
}

void ScriptedPeer::Write(int fd, std::string_view bytes) {
    if (tls_) {
        tls_->Write(fd, bytes);
    } else {
        WriteAll(fd, bytes);
    }
}

// The body of the peer's thread: it accepts one client and plays the steps in order. The flag open
// turns false when a read, pause or TLS step fails or the script closes, and this skips both the
// remaining steps and the final reading loop. Without a client within the read limit it returns
// with an empty transcript.
void ScriptedPeer::Run() {
    if (!Wait(listener_, kReadLimitMs)) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int on = 1;
    // Without TCP_NODELAY the kernel could hold back small pieces and merge them, undoing the
    // split deliveries.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string line;
    bool open = true;
    for (const Step& step : script_) {
        if (!open) break;
        switch (step.kind) {
            case Step::Kind::kSend:
                if (delivery_ == Delivery::kWhole) {
                    Write(fd, step.bytes);
                    break;
                }
                for (size_t pos = 0; pos < step.bytes.size();) {
                    size_t end = pos + 1;
                    // Per line, "a\r\nb" goes out as "a\r\n" and then "b"; in the remaining mode
                    // each piece is a single byte.
                    if (delivery_ == Delivery::kPerLine) {
                        const size_t lineFeed = step.bytes.find('\n', pos);
                        end = lineFeed == std::string::npos ? step.bytes.size() : lineFeed + 1;
                    }
                    Write(fd, std::string_view(step.bytes).substr(pos, end - pos));
                    pos = end;
                    std::this_thread::sleep_for(kSegmentGap);
                }
                break;
            case Step::Kind::kExpectLine:
                open = ReadLine(fd, line);
                if (open) Record(line);
                break;
            case Step::Kind::kExpectData: {
                std::string block;
                // The closing ".\r\n" is part of the recorded block. When the client stops early,
                // the lines received so far are recorded all the same.
                while ((open = ReadLine(fd, line))) {
                    block += line;
                    if (line == ".\r\n") break;
                }
                Record(block);
                break;
            }
            case Step::Kind::kExpectBytes:
                open = ReadBytes(fd, step.count, line);
                if (open) Record(line);
                break;
            case Step::Kind::kPause:
                open = Pause(step.pause);
                break;
            case Step::Kind::kClose:
                if (tls_) tls_->Close(fd);
                open = false;
                break;
            case Step::Kind::kKeyUpdates:
                open = tls_ && tls_->KeyUpdates(fd, step.count);
                break;
            case Step::Kind::kStartTls:
                try {
                    // For this step, bytes holds the path of the certificate file rather than data
                    // to send.
                    tls_ = std::make_unique<PeerTls>(step.bytes, step.keyFile, step.tlsMaxVersion);
                } catch (const std::exception&) {
                    // An exception leaving the thread function would terminate the process, so a
                    // failed load just ends the script.
                    open = false;
                    break;
                }
                open = tls_->Handshake(fd, [this](int watched) { return Wait(watched, kReadLimitMs); });
                if (open) {
                    // The name is written on the peer's thread and read by the test's, hence the
                    // lock.
                    const std::lock_guard lock(mutex_);
                    serverName_ = tls_->ServerName();
                }
                break;
        }
    }
    // Whatever the client sends after the script belongs to the transcript as well.
    while (open && ReadLine(fd, line)) Record(line);
    close(fd);
}

std::vector<std::string> ScriptedPeer::Transcript() {
    // Waits until the script and the reading after it are over, so the client should have closed
    // or finished by then; otherwise this blocks until a read limit runs out. After the first call
    // the thread is no longer joinable and the list is returned directly.
    if (thread_.joinable()) thread_.join();
    return ReceivedSoFar();
}

std::string ScriptedPeer::TlsServerName() {
    const std::lock_guard lock(mutex_);
    return serverName_;
}

std::vector<std::string> ScriptedPeer::ReceivedSoFar() {
    const std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace quillpost::test

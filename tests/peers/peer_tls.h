// The server side of TLS for the scripted peer: an OpenSSL session over memory BIOs on the peer's
// connection, so that the peer decides when its records leave. The handshake's last flight is held
// back and leaves together with the next bytes the peer writes (or before it next waits to read).
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillpost::test {

class PeerTls {
public:
    // Throws std::runtime_error when the certificate or key can't be loaded.
    // maxVersion limits the protocol (e.g. TLS1_2_VERSION); 0 allows the library's newest.
    PeerTls(const std::string& certFile, const std::string& keyFile, int maxVersion);
    ~PeerTls();
    PeerTls(const PeerTls&) = delete;
    PeerTls& operator=(const PeerTls&) = delete;

    // wait(fd) blocks until fd is readable and is false when the peer must give up.
    using WaitFor = std::function<bool(int fd)>;
    bool Handshake(int fd, const WaitFor& wait);
    bool Write(int fd, std::string_view bytes);
    // Decrypted bytes into chunk: the count, or 0 when the client closed or failed.
    size_t Read(int fd, char* chunk, size_t capacity, const WaitFor& wait);
    // count key updates, sent together.
    bool KeyUpdates(int fd, size_t count);
    // The name the client sent (SNI), empty without one.
    std::string ServerName() const;
    // The closing alert, sent at once.
    void Close(int fd);

private:
    bool Flush(int fd);
    bool Receive(int fd, const WaitFor& wait);

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
    std::unique_ptr<SSL, void (*)(SSL*)> session_;
    BIO* incoming_ = nullptr;
    BIO* outgoing_ = nullptr;
};

}  // namespace quillpost::test

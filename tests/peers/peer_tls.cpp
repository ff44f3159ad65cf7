// The scripted peer's TLS session.
#include "tests/peers/peer_tls.h"

#include <sys/socket.h>

#include <stdexcept>

namespace quillpost::test {

// Runs an OpenSSL server session between two memory BIOs: bytes from the socket go into incoming_,
// and records to be sent gather in outgoing_ until Flush. Handshake and Read repeat their OpenSSL
// call for as long as it asks for more input, which Receive fetches. The caller passes the
// descriptor to each call and keeps ownership of it.
PeerTls::PeerTls(const std::string& certFile, const std::string& keyFile, int maxVersion)
    : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free), session_(nullptr, SSL_free) {
    if (!context_ || SSL_CTX_use_certificate_chain_file(context_.get(), certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("scripted peer cannot load " + certFile);
    if (maxVersion != 0) SSL_CTX_set_max_proto_version(context_.get(), maxVersion);
    session_.reset(SSL_new(context_.get()));
    incoming_ = BIO_new(BIO_s_mem());
    outgoing_ = BIO_new(BIO_s_mem());
    // The session takes ownership of both BIOs here, so the raw pointers are not freed separately
    // and are valid only as long as session_.
    SSL_set_bio(session_.get(), incoming_, outgoing_);
    SSL_set_accept_state(session_.get());
}

PeerTls::~PeerTls() = default;

bool PeerTls::Flush(int fd) {
    char buffer[16384];
    while (BIO_ctrl_pending(outgoing_) > 0) {
        const int length = BIO_read(outgoing_, buffer, sizeof buffer);
        for (int sent = 0; sent < length;) {
            const ssize_t n = send(fd, buffer + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<int>(n);
        }
    }
    return true;
}

bool PeerTls::Receive(int fd, const WaitFor& wait) {
    // Pending output has to leave before the wait, or the client could be waiting for it while the
    // peer waits for the client.
    if (!Flush(fd) || !wait(fd)) return false;
    char buffer[16384];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    return got > 0 && BIO_write(incoming_, buffer, static_cast<int>(got)) == got;
}

bool PeerTls::Handshake(int fd, const WaitFor& wait) {
    for (;;) {
        const int result = SSL_do_handshake(session_.get());
        if (result == 1) return true;  // the last flight stays in outgoing_
        if (SSL_get_error(session_.get(), result) != SSL_ERROR_WANT_READ || !Receive(fd, wait)) {
            Flush(fd);  // the alert, if any
            return false;
        }
    }
}

bool PeerTls::Write(int fd, std::string_view bytes) {
    size_t written = 0;
    // An empty write skips OpenSSL but still flushes, so it can push out a held handshake flight
    // on its own.
    return (bytes.empty() || SSL_write_ex(session_.get(), bytes.data(), bytes.size(), &written) == 1) && Flush(fd);
}

size_t PeerTls::Read(int fd, char* chunk, size_t capacity, const WaitFor& wait) {
    for (;;) {
        size_t got = 0;
        const int result = SSL_read_ex(session_.get(), chunk, capacity, &got);
        if (result == 1) return got;
        if (SSL_get_error(session_.get(), result) != SSL_ERROR_WANT_READ || !Receive(fd, wait)) return 0;
    }
}

bool PeerTls::KeyUpdates(int fd, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // SSL_key_update only schedules the message, and SSL_do_handshake writes it to outgoing_.
        // With count 3, three updates gather there before the single Flush below. NOT_REQUESTED
        // means that the client is not asked to update its own keys.
        if (SSL_key_update(session_.get(), SSL_KEY_UPDATE_NOT_REQUESTED) != 1 || SSL_do_handshake(session_.get()) != 1)
            return false;
    }
    return Flush(fd);
}

std::string PeerTls::ServerName() const {
    const char* name = SSL_get_servername(session_.get(), TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
}

void PeerTls::Close(int fd) {
    SSL_shutdown(session_.get());
    Flush(fd);
}

}  // namespace quillpost::test

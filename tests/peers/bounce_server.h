// A real mail server that bounces: Postfix's smtpd on 127.0.0.1, run by
// tests/peers/bounce_peer.sh from a config folder of its own, accepting every recipient and
// delivering its delivery status notifications to the VERP sender's Maildir. shop.test knows only
// ann (any other user bounces), sink.test is relayed to smtp-sink, which answers 550 after DATA,
// and bounces@lists.test (with any "+" extension) is the Maildir the bounces land in. Needs root
// and the postfix package.
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/test_support.h"

#include <filesystem>
#include <memory>
#include <string>

namespace quillpost::test {

class BounceServer {
public:
    // Why the server can't run here, or empty when it can.
    static std::string Unavailable();
    // Throws std::runtime_error when it does not start.
    BounceServer();
    BounceServer(const BounceServer&) = delete;
    BounceServer& operator=(const BounceServer&) = delete;

    int port() const { return smtpdPort_; }
    // The Maildir folder of bounces@lists.test.
    std::filesystem::path BounceMaildir() const;
    // The number of messages in that Maildir.
    size_t BounceCount() const;
    std::string MailLog() const;

private:
    TempDir dir_;
    int smtpdPort_ = 0;
    int sinkPort_ = 0;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace quillpost::test

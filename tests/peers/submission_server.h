// A real submission server for the tests: Postfix's smtpd with Dovecot SASL on 127.0.0.1, run by
// tests/peers/submission_peer.sh from a config folder of its own (Debian's /etc/postfix is only
// read). One user, ann with the password s3cret, and three listeners:
//   starttls  STARTTLS offered, AUTH PLAIN LOGIN CRAM-MD5 before TLS
//   implicit  TLS from the first byte, the same mechanisms
//   plain     no TLS at all, AUTH PLAIN LOGIN only
// The certificate is the test PKI's localhost one. Needs root and the postfix and dovecot-core
// packages.
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace quillpost::test {

class SubmissionServer {
public:
    // Why the server cannot run here (Postfix needs root), or empty when it can. Throws when Postfix
    // or Dovecot is not installed, naming the mail server package that kept them out.
    static std::string Unavailable();
    // Throws std::runtime_error when it does not start.
    SubmissionServer();
    SubmissionServer(const SubmissionServer&) = delete;
    SubmissionServer& operator=(const SubmissionServer&) = delete;

    int starttlsPort() const { return ports_[0]; }
    int implicitPort() const { return ports_[1]; }
    int plainPort() const { return ports_[2]; }
    static constexpr const char* kUser = "ann";
    static constexpr const char* kPassword = "s3cret";

    // The delivered messages, oldest first.
    std::vector<std::string> Messages() const;
    // Postfix's log: one line per session step, with the SASL method and the TLS of each session.
    // Postfix hands its lines to postlogd, which writes them a moment later, so the log is read once
    // it has stopped growing for a while (10 s at most).
    std::string MailLog() const;

private:
    TempDir dir_;
    int ports_[3] = {0, 0, 0};
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace quillpost::test

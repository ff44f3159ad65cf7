// Real SMTP servers for the tests, on 127.0.0.1 with ports of their own:
//   SmtpServer — tests/peers/smtp_peer.py (aiosmtpd), which records every accepted transaction;
//   SmtpSink   — Postfix's smtp-sink, which accepts everything quickly and records nothing.
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace quillpost::test {

// One accepted message as the server recorded it.
struct SmtpTransaction {
    std::string peer;  // "address port" of the client
    std::string helo;
    bool tls = false;
    std::string auth;  // user name ("DOMAIN\\user" for NTLM), empty without AUTH
    std::string authMechanism;  // as the client named it in its AUTH command
    std::string mailFrom;
    std::vector<std::string> mailOptions;
    std::vector<std::string> rcptTos;
    std::vector<std::string> rcptOptions;  // upper-cased by the server
    std::string data;  // the message text, dots un-stuffed by the server
    std::string raw;   // the bytes after the 354 reply, end mark included, exactly as received
};

class SmtpServer {
public:
    // extraArgs are smtp_peer.py options, e.g. {"--advertise", "DSN", "--reject-rcpt", "x@y.test"}.
    explicit SmtpServer(const std::vector<std::string>& extraArgs = {});

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    std::string entry() const { return host_ + " " + std::to_string(port_); }  // a server-list entry
    // Every transaction accepted so far, in order.
    std::vector<SmtpTransaction> Transactions() const;
    // The client ("address port") of every QUIT so far, in order.
    std::vector<std::string> Quits() const;

private:
    TempDir records_;
    std::unique_ptr<PeerProcess> process_;
    std::string host_;
    int port_ = 0;
};

class SmtpSink {
public:
    // flags are smtp-sink options, e.g. {"-w", "3"} to hold the 354 reply for three seconds.
    explicit SmtpSink(const std::vector<std::string>& flags = {});
    int port() const { return port_; }
    std::string entry() const { return "127.0.0.1 " + std::to_string(port_); }
    int pid() const { return process_->pid(); }

private:
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
};

}  // namespace quillpost::test

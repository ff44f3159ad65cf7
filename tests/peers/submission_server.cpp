// Starting and stopping Postfix and Dovecot through submission_peer.sh, and reading what they
// delivered and logged.
#include "tests/peers/submission_server.h"

#include "tests/peers/mail_server_programs.h"
#include "tests/peers/test_pki.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace quillpost::test {
namespace {

// Postfix checks its folders on its first start, which takes a few seconds on a busy machine.
constexpr std::chrono::seconds kStartLimit{60};
// The log counts as written once it has not grown for kLogQuiet.
constexpr std::chrono::milliseconds kLogQuiet{300};
constexpr std::chrono::seconds kLogSettleLimit{10};

}  // namespace

std::string SubmissionServer::Unavailable() {
    if (geteuid() != 0) return "Postfix's master needs root";
    // A missing program is no reason to skip: it throws, naming the mail server that kept it out.
    for (const char* program : {"/usr/sbin/postfix", "/usr/sbin/dovecot"}) MailServerProgram(program);
    return {};
}

SubmissionServer::SubmissionServer() {
    const TestPki& pki = TestPki::Shared();
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    std::vector<std::string> argv{"/bin/bash", SourcePath("tests/peers/submission_peer.sh").string(),
                                  (dir_.path() / "d").string(), pki.certFile(ServerCertificate::kLocalhost),
                                  pki.keyFile(ServerCertificate::kLocalhost)};
    for (int& port : ports_) {
        // Three free ports at once: each is taken before the next is asked for.
        do port = FreeLoopbackPort();
        while (std::count(std::begin(ports_), std::end(ports_), port) > 1);
        argv.push_back(std::to_string(port));
    }
    process_ = std::make_unique<PeerProcess>(argv);
    const std::string ready = process_->ReadLine(kStartLimit);
    if (ready != "READY") throw std::runtime_error("Postfix and Dovecot did not start: " + ready);
}

std::vector<std::string> SubmissionServer::Messages() const {
    const auto folder = dir_.path() / "d" / "mail" / "box" / "new";
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(folder))
        for (const auto& item : std::filesystem::directory_iterator(folder)) files.push_back(item.path());
    // Maildir names begin with the delivery time in seconds, then a counter.
    std::sort(files.begin(), files.end());
    std::vector<std::string> messages;
    for (const auto& file : files) messages.push_back(ReadFile(file));
    return messages;
}

std::string SubmissionServer::MailLog() const {
    using Clock = std::chrono::steady_clock;
    const auto path = dir_.path() / "d" / "maillog";
    const auto read = [&] { return std::filesystem::exists(path) ? ReadFile(path) : std::string(); };
    std::string log = read();
    const auto deadline = Clock::now() + kLogSettleLimit;
    for (auto quietSince = Clock::now(); Clock::now() - quietSince < kLogQuiet && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::string now = read(); now.size() != log.size()) {
            log = std::move(now);
            quietSince = Clock::now();
        }
    }
    return log;
}

}  // namespace quillpost::test

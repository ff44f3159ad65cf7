// Starting and stopping the bouncing Postfix through bounce_peer.sh, and looking into the Maildir
// its bounces land in.
#include "tests/peers/bounce_server.h"

#include "tests/peers/mail_server_programs.h"

#include <unistd.h>

#include <stdexcept>

namespace quillpost::test {
namespace {

// Postfix checks its folders on its first start, which takes a few seconds on a busy machine.
constexpr std::chrono::seconds kStartLimit{60};

}  // namespace

std::string BounceServer::Unavailable() {
    if (geteuid() != 0) return "Postfix's master needs root";
    for (const char* program : {"/usr/sbin/postfix", "/usr/sbin/smtp-sink"}) MailServerProgram(program);
    return {};
}

BounceServer::BounceServer() {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    smtpdPort_ = FreeLoopbackPort();
    do sinkPort_ = FreeLoopbackPort();
    while (sinkPort_ == smtpdPort_);
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        "/bin/bash", SourcePath("tests/peers/bounce_peer.sh").string(), (dir_.path() / "d").string(),
        std::to_string(smtpdPort_), std::to_string(sinkPort_)});
    const std::string ready = process_->ReadLine(kStartLimit);
    if (ready != "READY") throw std::runtime_error("Postfix did not start: " + ready);
}

std::filesystem::path BounceServer::BounceMaildir() const {
    return dir_.path() / "d" / "mail" / "box";
}

size_t BounceServer::BounceCount() const {
    const auto folder = BounceMaildir() / "new";
    std::error_code error;
    size_t count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
    return count;
}

std::string BounceServer::MailLog() const {
    const auto path = dir_.path() / "d" / "maillog";
    return std::filesystem::exists(path) ? ReadFile(path) : std::string();
}

}  // namespace quillpost::test

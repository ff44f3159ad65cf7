// Starting the aiosmtpd peer and smtp-sink, and reading the peer's transaction records.
#include "tests/peers/smtp_server.h"

#include "tests/peers/mail_server_programs.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace quillpost::test {
namespace {

// Limits the wait for the aiosmtpd peer's READY line and each single attempt to start smtp-sink.
constexpr std::chrono::seconds kStartLimit{15};

// A final line end adds no empty entry: "a\nb\n" gives two lines and an empty text gives none.
// Blank lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

SmtpServer::SmtpServer(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv{kSystemPython, SourcePath("tests/peers/smtp_peer.py").string(), "--host",
                                  "127.0.0.1", "--port", "0", "--out", records_.path().string()};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<PeerProcess>(argv);
    std::istringstream ready(process_->ReadLine(kStartLimit));
    std::string word;
    ready >> word >> host_ >> port_;
    // A missing or unreadable port number leaves port_ at 0, so this check catches a cut-off line
    // too.
    if (word != "READY" || port_ <= 0) throw std::runtime_error("smtp_peer.py did not report READY");
}

std::vector<SmtpTransaction> SmtpServer::Transactions() const {
    std::vector<std::filesystem::path> folders;
    for (const auto& item : std::filesystem::directory_iterator(records_.path()))
        if (item.is_directory() && item.path().filename().string()[0] != '.') folders.push_back(item.path());
    // Directory iteration has no set order, so the order of the result rests on the folder names
    // sorting in the order of acceptance.
    std::sort(folders.begin(), folders.end());
    std::vector<SmtpTransaction> result;
    for (const auto& folder : folders) {
        SmtpTransaction t;
        t.peer = ReadFile(folder / "peer");
        t.helo = ReadFile(folder / "helo");
        // The comparison is exact: a line end after the 1 would read as no TLS.
        t.tls = ReadFile(folder / "tls") == "1";
        t.auth = ReadFile(folder / "auth");
        t.authMechanism = ReadFile(folder / "auth_mechanism");
        t.mailFrom = ReadFile(folder / "mail_from");
        t.mailOptions = Lines(ReadFile(folder / "mail_options"));
        t.rcptTos = Lines(ReadFile(folder / "rcpt_tos"));
        t.rcptOptions = Lines(ReadFile(folder / "rcpt_options"));
        t.data = ReadFile(folder / "data");
        t.raw = ReadFile(folder / "raw");
        result.push_back(std::move(t));
    }
    return result;
}

// Without a quits file the list is empty. That file sits beside the transaction folders, and
// Transactions passes over it because it is not a directory.
std::vector<std::string> SmtpServer::Quits() const {
    const std::filesystem::path file = records_.path() / "quits";
    return std::filesystem::exists(file) ? Lines(ReadFile(file)) : std::vector<std::string>();
}

// smtp-sink can't report an ephemeral port, so a free one is picked first; another program may
// take it in between, hence the few tries, each good only when smtp-sink itself holds the listener.
SmtpSink::SmtpSink(const std::vector<std::string>& flags) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        std::vector<std::string> argv{MailServerProgram("/usr/sbin/smtp-sink")};
        // smtp-sink requires a user to switch to when it is started as root.
        if (geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
        argv.insert(argv.end(), flags.begin(), flags.end());
        // The address and the listen backlog (256) are positional arguments, so they follow the
        // options.
        argv.insert(argv.end(), {"127.0.0.1:" + std::to_string(port_), "256"});
        process_ = std::make_unique<PeerProcess>(argv);
        if (process_->WaitUntilListening(port_, kStartLimit)) return;
        process_.reset();
    }
    throw std::runtime_error("smtp-sink did not start");
}

}  // namespace quillpost::test

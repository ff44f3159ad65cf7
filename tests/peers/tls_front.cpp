// Starting stunnel4: a configuration of its own in a temporary folder, a free port picked first
// (stunnel can't report an ephemeral one), ready once stunnel itself holds the listening socket;
// when another program took the port in between, another is tried.
#include "tests/peers/tls_front.h"

#include <stdexcept>

namespace quillpost::test {

TlsFront::TlsFront(int backendPort, const std::string& certFile, const std::string& keyFile, Options options) {
    const std::string folder = dir_.path().string();
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        std::string config = "foreground = yes\npid = " + folder + "/stunnel.pid\nsyslog = no\noutput = " + folder +
                             "/stunnel.log\ndebug = warning\n";
        if (options.tls12Only) config += "sslVersionMax = TLSv1.2\n";
        if (options.noTickets) config += "sessionResume = no\n";
        config += "[smtps]\naccept = 127.0.0.1:" + std::to_string(port_) + "\nconnect = 127.0.0.1:" +
                  std::to_string(backendPort) + "\ncert = " + certFile + "\nkey = " + keyFile + "\n";
        WriteFile(dir_.path() / "stunnel.conf", config);
        process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"/usr/bin/stunnel4", folder + "/stunnel.conf"});
        if (process_->WaitUntilListening(port_, std::chrono::seconds(15))) return;
        process_.reset();
    }
    throw std::runtime_error("stunnel4 did not start");
}

}  // namespace quillpost::test

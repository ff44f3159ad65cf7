// Starting stunnel4: a configuration of its own in a temporary folder, a free port picked first
// (stunnel can't report an ephemeral one), ready once its pid file exists, which it writes after
// binding.
#include "tests/peers/tls_front.h"

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace quillpost::test {

TlsFront::TlsFront(int backendPort, const std::string& certFile, const std::string& keyFile, Options options) {
    const std::string folder = dir_.path().string();
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        std::string config = "foreground = yes\npid = " + folder + "/stunnel.pid\nsyslog = no\noutput = " + folder +
                             "/stunnel.log\ndebug = warning\n";
        if (options.tls12Only) config += "sslVersionMax = TLSv1.2\n";
        if (options.noTickets) config += "options = NO_TICKET\n";
        config += "[smtps]\naccept = 127.0.0.1:" + std::to_string(port_) + "\nconnect = 127.0.0.1:" +
                  std::to_string(backendPort) + "\ncert = " + certFile + "\nkey = " + keyFile + "\n";
        WriteFile(dir_.path() / "stunnel.conf", config);
        process_ = std::make_unique<PeerProcess>(std::vector<std::string>{"/usr/bin/stunnel4", folder + "/stunnel.conf"});
        for (int wait = 0; wait < 1500 && process_->Running(); ++wait) {
            if (std::filesystem::exists(dir_.path() / "stunnel.pid")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        process_.reset();
    }
    throw std::runtime_error("stunnel4 did not start");
}

}  // namespace quillpost::test

// The TLS floor: a server that speaks only TLS 1.0 or 1.1 (openssl s_server) is refused with a text
// that names the version it lacks (OpenSSL's server refuses a client's list of versions without
// saying its own), even when the OpenSSL configuration the program runs under
// (OPENSSL_CONF) lowers the library's own floor and security level to let it through.
#include "tests/peers/peer_process.h"
#include "tests/peers/test_pki.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* kPermissiveConfig =
    "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_sect\n[ssl_sect]\n"
    "system_default = system_default_sect\n[system_default_sect]\nMinProtocol = TLSv1\n"
    "CipherString = DEFAULT@SECLEVEL=0\n";

TEST(CliTlsFloor, ServerBelowTls12IsRefusedByName) {
    TempDir dir;
    const std::string config = (dir.path() / "permissive.cnf").string();
    WriteFile(config, kPermissiveConfig);
    const TestPki& pki = TestPki::Shared();
    for (const char* option : {"-tls1", "-tls1_1"}) {
        SCOPED_TRACE(option);
        const int port = FreeLoopbackPort();
        PeerProcess server({"/usr/bin/env", "OPENSSL_CONF=" + config, "/usr/bin/openssl", "s_server", "-quiet",
                            "-accept", "127.0.0.1:" + std::to_string(port), option, "-cipher", "DEFAULT@SECLEVEL=0",
                            "-cert", pki.certFile(ServerCertificate::kLocalhost), "-key",
                            pki.keyFile(ServerCertificate::kLocalhost)});
        ASSERT_TRUE(server.WaitUntilListening(port, std::chrono::seconds(10)));
        const CliResult run = RunCli({"send", "--server", "127.0.0.1:" + std::to_string(port), "--tls", "implicit",
                                      "--cafile", pki.caFile(), "--timeout", "3", "--from", "a@x.test", "--to",
                                      "b@y.test", "--body", "hi"},
                                     {{"OPENSSL_CONF", config}});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.err, HasSubstr("stage 0 (connecting to the server)"));
        EXPECT_THAT(run.err, HasSubstr("client handshake failed: the server offers only a version older than TLS 1.2, "
                                       "and this client speaks TLS 1.2 or newer"));
    }
}

}  // namespace
}  // namespace quillpost::test

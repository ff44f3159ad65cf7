// `quillpost send --tls/--cafile/--insecure` against aiosmtpd with implicit TLS and with STARTTLS,
// its certificate made for the test by the openssl program, and the options' usage errors.
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Server options for a mode, with a certificate issued to localhost. The shared PKI also supplies
// the CA file that clients need in order to accept it.
std::vector<std::string> TlsArgs(const char* mode) {
    const TestPki& pki = TestPki::Shared();
    return {"--tls", mode, "--cert", pki.certFile(ServerCertificate::kLocalhost), "--key",
            pki.keyFile(ServerCertificate::kLocalhost)};
}

std::vector<std::string> Send(const SmtpServer& server, std::vector<std::string> options) {
    std::vector<std::string> args{"send", "--server", "localhost:" + std::to_string(server.port()), "--from",
                                  "a@quillpost.test", "--to", "b@example.test", "--subject", "tls", "--body", "hello"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

TEST(CliTls, DeliversOverImplicitTlsAndStartTls) {
    const std::string ca = TestPki::Shared().caFile();
    for (const char* mode : {"implicit", "starttls"}) {
        // The mode names are the same for the peer and for --tls, so one loop variable sets both
        // sides. A server per mode keeps the count at one.
        SmtpServer server(TlsArgs(mode));
        const CliResult run = RunCli(Send(server, {"--tls", mode, "--cafile", ca}));
        EXPECT_EQ(run.exitCode, 0) << mode << ": " << run.err;
        EXPECT_THAT(run.err, IsEmpty());
        ASSERT_EQ(server.Transactions().size(), 1u) << mode;
        // What the server recorded, so a silent fall back to plain text would fail here.
        EXPECT_TRUE(server.Transactions()[0].tls) << mode;
    }
}

TEST(CliTls, UntrustedCertificateFailsUnlessInsecure) {
    SmtpServer server(TlsArgs("implicit"));
    // Without --cafile the test's own CA is unknown to the program.
    const CliResult refused = RunCli(Send(server, {"--tls", "implicit"}));  // the system's store
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err, HasSubstr("stage 0 (connecting to the server)"));
    // Hexadecimal 14 is 20, OpenSSL's verification code for the missing issuer named in the next
    // check.
    EXPECT_THAT(refused.err, HasSubstr("[SSL]server certificate error: 0x00000014"));
    EXPECT_THAT(refused.err, HasSubstr("unable to get local issuer certificate"));
    // Must be checked before the second run, which delivers to this same server.
    EXPECT_TRUE(server.Transactions().empty());

    const CliResult insecure = RunCli(Send(server, {"--tls", "implicit", "--insecure"}));
    EXPECT_EQ(insecure.exitCode, 0) << insecure.err;
    // The run succeeds, yet stderr is not empty: switching verification off is always announced
    // here.
    EXPECT_THAT(insecure.err, HasSubstr("warning: --insecure"));
    EXPECT_EQ(server.Transactions().size(), 1u);
}

// auto on other ports: STARTTLS where the server offers it (--cafile and --insecure go with it),
// plain text where it does not.
TEST(CliTls, AutoIsOpportunisticOnOtherPorts) {
    // Started without a certificate, so it has no STARTTLS to offer.
    SmtpServer plain;
    const CliResult run = RunCli(Send(plain, {}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(plain.Transactions().size(), 1u);
    EXPECT_FALSE(plain.Transactions()[0].tls);

    SmtpServer starttls(TlsArgs("starttls"));
    const CliResult trusted = RunCli(Send(starttls, {"--cafile", TestPki::Shared().caFile()}));
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    const CliResult insecure = RunCli(Send(starttls, {"--insecure"}));
    EXPECT_EQ(insecure.exitCode, 0) << insecure.err;
    // Read once after both runs; the two entries are the --cafile and the --insecure delivery, in
    // that order.
    const auto received = starttls.Transactions();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0].tls && received[1].tls);
}

TEST(CliTls, UsageErrors) {
    struct Case {
        std::vector<std::string> options;
        std::string named;
    };
    // Covers an unknown mode, options that make no sense with TLS off, a CA file that is not
    // there, and a value given to a plain switch.
    for (const Case& c : {Case{{"--tls", "ssl"}, "expected auto, starttls, implicit or off"},
                          Case{{"--tls", "off", "--insecure"}, "--insecure needs TLS"},
                          Case{{"--tls", "off", "--cafile", TestPki::Shared().caFile()}, "--cafile needs TLS"},
                          Case{{"--tls", "implicit", "--cafile", "/nonexistent/ca.pem"}, "cannot read"},
                          Case{{"--tls", "implicit", "--insecure=yes"}, "takes no value"}}) {
        // The host "h" is never contacted: exit 2 means the options were turned down first, while
        // a failed connection gives 1.
        std::vector<std::string> args{"send", "--server", "h:25", "--from", "a@x.test", "--to", "b@y.test"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliResult run = RunCli(args);
        EXPECT_EQ(run.exitCode, 2) << c.named;
        EXPECT_THAT(run.err, HasSubstr(c.named));
    }
}

}  // namespace
}  // namespace quillpost::test

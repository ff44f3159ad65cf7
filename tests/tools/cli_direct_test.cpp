// The quillpost program without a server: `send` delivers to the recipient's exchanger and the
// generic mode answers GetAllEmailServers, with dnsmasq and an aiosmtpd exchanger on port 25 in
// the test's own network namespace (the program inherits it). With --tls auto an exchanger's
// certificate that no DANE record or MTA-STS policy vouches for does not stop the mail.
#include "tests/peers/dns_server.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(CliDirect, SendWithoutServerDeliversToTheExchanger) {
    const DnsServer dns;
    const SmtpServer exchanger({"--host", "127.0.0.22", "--port", "25"});
    const CliResult run = RunCli({"send", "--from", "demo@quillpost.test", "--to", "ada@example.test", "--subject",
                                  "direct", "--body", "Hello"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto transactions = exchanger.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_THAT(transactions[0].rcptTos, ElementsAre("ada@example.test"));

    const CliResult failed = RunCli({"send", "--from", "demo@quillpost.test", "--to", "ada@nothere.example.test"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_THAT(failed.err, HasSubstr("stage 7 (mail exchanger lookup)"));
    EXPECT_THAT(failed.err, HasSubstr("DNS name does not exist."));
}

// The exchanger's certificate names localhost and comes from the test's own CA.
TEST(CliDirect, AutoTlsTakesAnExchangersCertificateThatNothingVouchesFor) {
    const DnsServer dns;
    const TestPki& pki = TestPki::Shared();
    const SmtpServer exchanger({"--host", "127.0.0.22", "--port", "25", "--tls", "starttls", "--cert",
                                pki.certFile(ServerCertificate::kLocalhost), "--key",
                                pki.keyFile(ServerCertificate::kLocalhost)});
    const std::vector<std::string> send{"send", "--from", "demo@quillpost.test", "--to", "ada@example.test",
                                        "--subject", "direct", "--body", "Hello"};
    struct Case {
        std::vector<std::string> options;
        bool delivered;
        std::string said;  // on stderr; the dialogue shows why the exchanger was or was not used
    };
    for (const Case& c : {Case{{}, true, ""}, Case{{"--verbose"}, true, "ignore server certificate error"},
                          Case{{"--cafile", pki.caFile(), "--verbose"}, false, "server certificate error"},
                          Case{{"--tls", "starttls", "--verbose"}, false, "server certificate error"}}) {
        std::vector<std::string> arguments = send;
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const size_t before = exchanger.Transactions().size();
        const CliResult run = RunCli(arguments);
        const std::string name = c.options.empty() ? "auto" : c.options.front();
        if (!c.said.empty()) {
            EXPECT_THAT(run.err, HasSubstr(c.said)) << name;
        }
        if (!c.delivered) {
            // The other exchangers are tried too, and the last one's failure is the one reported.
            EXPECT_EQ(run.exitCode, 1) << name;
            EXPECT_EQ(exchanger.Transactions().size(), before) << name;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
        const auto transactions = exchanger.Transactions();
        ASSERT_EQ(transactions.size(), before + 1) << name;
        EXPECT_TRUE(transactions.back().tls) << name;
    }
}

TEST(CliDirect, SendWithoutServerDeliversEachDomainToItsOwnExchanger) {
    const DnsServer dns;
    const SmtpServer mxb({"--host", "127.0.0.22", "--port", "25", "--reject-rcpt", "no@nomx.example.test"});
    const SmtpServer mx20({"--host", "127.0.0.20", "--port", "25"});
    // example.test's most preferred exchangers (mxa, mxb) are tried before mx20; nomx.example.test is
    // its own exchanger at mxb's address.
    const CliResult run = RunCli({"send", "--from", "demo@quillpost.test", "--to", "ada@example.test", "--to",
                                  "bo@nomx.example.test", "--subject", "two domains", "--body", "Hello"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto transactions = mxb.Transactions();
    ASSERT_EQ(transactions.size(), 2u);
    EXPECT_THAT(transactions[0].rcptTos, ElementsAre("ada@example.test"));
    EXPECT_THAT(transactions[1].rcptTos, ElementsAre("bo@nomx.example.test"));

    const CliResult partly = RunCli({"send", "--from", "demo@quillpost.test", "--to", "ada@example.test", "--to",
                                     "no@nomx.example.test", "--to", "cy@nothere.example.test", "--body", "Hi"});
    EXPECT_EQ(partly.exitCode, 1);
    EXPECT_THAT(partly.err, HasSubstr("stage 4 (envelope recipient (RCPT TO))"));
    EXPECT_THAT(partly.err, HasSubstr("\nnomx.example.test (no@nomx.example.test): Error with sending recipients;"
                                      "Server says: 550"));
    EXPECT_THAT(partly.err, HasSubstr("\nnothere.example.test (cy@nothere.example.test): Error with dns lookup;"));
    EXPECT_THAT(partly.err, HasSubstr("quillpost: delivered to ada@example.test\n"));
    EXPECT_EQ(mxb.Transactions().size(), 3u);
}

TEST(CliDirect, GenericModeListsTheExchangers) {
    const DnsServer dns;
    const CliResult run = RunCli({"--GetAllEmailServers", "example.test", "--GetEmailServer", "nomx.example.test"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "mxa.example.test;mxb.example.test;mx20.example.test\nnomx.example.test\n");
}

}  // namespace
}  // namespace quillpost::test

// The quillpost program without a server: `send` delivers to the recipient's exchanger and the
// generic mode answers GetAllEmailServers, with dnsmasq and an aiosmtpd exchanger on port 25 in
// the test's own network namespace (the program inherits it).
#include "tests/peers/dns_server.h"
#include "tests/peers/smtp_server.h"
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

TEST(CliDirect, GenericModeListsTheExchangers) {
    const DnsServer dns;
    const CliResult run = RunCli({"--GetAllEmailServers", "example.test", "--GetEmailServer", "nomx.example.test"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "mxa.example.test;mxb.example.test;mx20.example.test\nnomx.example.test\n");
}

}  // namespace
}  // namespace quillpost::test

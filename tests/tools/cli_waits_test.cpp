// Waiting from the command line: `quillpost send --timeout` bounds every wait, the exchanger lookup
// too (a scripted DNS server that answers UDP with TC and holds the TCP connection, in the test's
// own network namespace); the generic mode's --wait reports how an asynchronous send ended.
#include "tests/peers/dns_server.h"
#include "tests/peers/smtp_server.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

TEST(CliWaits, ExchangerLookupEndsAtTheTimeout) {
    const ScriptedDnsServer dns(kScriptedDnsAddress, "timeout:5 attempts:2");
    const auto start = std::chrono::steady_clock::now();
    const CliResult run = RunCli({"send", "--timeout", "2", "--from", "a@quillpost.test", "--to", "b@hold.test",
                                  "--body", "hi"});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("stage 7 (mail exchanger lookup)"));
    EXPECT_LT(waited, std::chrono::seconds(8));
}

// A failed asynchronous send ends --wait with exit 3 and its text, as a failed synchronous one ends
// its SendMail; a good one with 0.
TEST(CliWaits, WaitReportsTheAsynchronousOutcome) {
    SmtpServer server({"--reject-rcpt", "no@example.test"});
    for (const auto& [recipient, exitCode] : {std::pair{"no@example.test", 3}, std::pair{"yes@example.test", 0}}) {
        SCOPED_TRACE(recipient);
        const CliResult run = RunCli({"--ServerAddr", server.entry(), "--FromAddr", "a@quillpost.test", "--AddRecipient",
                                      "", recipient, "0", "--Asynchronous", "1", "--SendMail", "--wait"});
        EXPECT_EQ(run.exitCode, exitCode) << run.err;
        if (exitCode != 0) {
            EXPECT_THAT(run.err, HasSubstr("Error with sending recipients;Server says: 550"));
        }
    }
    EXPECT_EQ(server.Transactions().size(), 1u);
}

}  // namespace
}  // namespace quillpost::test

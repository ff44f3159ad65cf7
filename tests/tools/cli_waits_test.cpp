// `quillpost send --timeout` bounds every wait, the exchanger lookup too (a scripted DNS server that
// answers UDP with TC and holds the TCP connection, in the test's own network namespace).
#include "tests/peers/dns_server.h"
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

}  // namespace
}  // namespace quillpost::test

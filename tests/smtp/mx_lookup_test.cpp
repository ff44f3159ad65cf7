// QueryMx against dnsmasq (real records: order, fall-back, failures) and against the scripted DNS
// peer (truncation, silence, malformed packets, CNAME-only answers, bad names), each in the test's
// own network namespace.
#include "platform/system/error_text.h"
#include "smtp/mx_lookup.h"
#include "tests/peers/dns_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <chrono>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAreArray;
using namespace std::string_view_literals;

struct LookupCase {
    std::string_view address;
    bool found;
    std::vector<std::string> servers;
    uint32_t errorCode;
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.address)); }

void ExpectLookup(const LookupCase& c) {
    std::vector<std::string> servers{"left over"};
    uint32_t errorCode = 12345;
    EXPECT_EQ(QueryMx(c.address, servers, errorCode), c.found);
    EXPECT_THAT(servers, ElementsAreArray(c.servers));
    EXPECT_EQ(errorCode, c.errorCode);
}

const std::vector<std::string> kExampleExchangers{"mxa.example.test", "mxb.example.test", "mx20.example.test"};

// One DNS server per suite, started before its first test and stopped after its last.
template <class Server>
class MxLookup : public ::testing::TestWithParam<LookupCase> {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<Server>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<Server> server_;
};
using MxLookupReal = MxLookup<DnsServer>;
using MxLookupScripted = MxLookup<ScriptedDnsServer>;

TEST_P(MxLookupReal, Answers) { ExpectLookup(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Dnsmasq, MxLookupReal,
    ::testing::Values(
        // Sorted by preference; the two of preference 10 keep their answer order.
        LookupCase{"ann@example.test", true, kExampleExchangers, 0},
        LookupCase{"example.test", true, kExampleExchangers, 0},
        LookupCase{"\"a@b\"@example.test", true, kExampleExchangers, 0},
        LookupCase{"bob@nomx.example.test", true, {"nomx.example.test"}, win_error::kDnsNoRecords},
        LookupCase{"bob@noaddr.example.test", false, {}, win_error::kDnsNoRecords},
        LookupCase{"bob@nothere.example.test", false, {}, win_error::kDnsNameError},
        LookupCase{"bob@elsewhere.zone", false, {}, win_error::kDnsServerFailure},
        LookupCase{"bob@nullmx.example.test", false, {}, win_error::kDnsNullMx},
        LookupCase{"", false, {}, win_error::kInvalidParameter},
        LookupCase{"bob@", false, {}, win_error::kInvalidParameter},
        // A NUL would cut the name short; a label of 64 characters is no DNS name.
        LookupCase{"bob@example.test\0.elsewhere"sv, false, {}, win_error::kInvalidName},
        LookupCase{"bob@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.test", false, {},
                   win_error::kInvalidName}));

// Each call has its own resolver state: concurrent lookups of different names never get each
// other's answers.
TEST_F(MxLookupReal, ConcurrentLookupsKeepTheirOwnAnswers) {
    const LookupCase cases[] = {{"example.test", true, kExampleExchangers, 0},
                                {"nomx.example.test", true, {"nomx.example.test"}, win_error::kDnsNoRecords},
                                {"nothere.example.test", false, {}, win_error::kDnsNameError}};
    std::vector<std::thread> threads;
    std::vector<std::vector<std::string>> results(12);
    std::vector<uint32_t> codes(12);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) QueryMx(cases[i % 3].address, results[i], codes[i]);
        });
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_THAT(results[i], ElementsAreArray(cases[i % 3].servers)) << i;
        EXPECT_EQ(codes[i], cases[i % 3].errorCode) << i;
    }
}

TEST_P(MxLookupScripted, Answers) { ExpectLookup(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    DnsPeer, MxLookupScripted,
    ::testing::Values(
        // Truncated over UDP: the resolver asks again over TCP and gets the records.
        LookupCase{"tc.test", true, {"mx1.tc.test"}, 0},
        // ... but a TCP answer that never comes ends at the lookup's own deadline.
        LookupCase{"hold.test", false, {}, win_error::kTimeout},
        LookupCase{"silent.test", false, {}, win_error::kTimeout},
        LookupCase{"bad.test", false, {}, win_error::kDnsBadPacket},
        LookupCase{"junk.test", false, {}, win_error::kDnsBadPacket},
        // An answer holding no MX record counts as no records: the name's own address is used.
        LookupCase{"cname.test", true, {"cname.test"}, win_error::kDnsNoRecords},
        // A name with a control character or a ";" never becomes a server entry.
        LookupCase{"badnames.test", true, {"ok.badnames.test"}, 0},
        LookupCase{"allbad.test", false, {}, win_error::kDnsInvalidNameChar}));

// The owner's Timeout bounds the wait as it bounds every other: with the resolver's usual five
// seconds and two tries, a TCP answer that never comes would hold the lookup for 21 s.
TEST(MxLookupTimeout, HeldAnswerEndsAtTheOwnersTimeout) {
    const ScriptedDnsServer dns(kScriptedDnsAddress, "timeout:5 attempts:2");
    std::vector<std::string> servers;
    uint32_t errorCode = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(QueryMx("hold.test", servers, errorCode, nullptr, 2000));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(errorCode, win_error::kTimeout);
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(6));
}

}  // namespace
}  // namespace quillpost::test

// MTA-STS in a per-domain direct delivery: dnsmasq publishes the _mta-sts TXT records and the
// exchangers, an HTTPS peer (the test CA, trusted through SSL_CERT_FILE) serves each domain's
// policy at mta-sts.DOMAIN, and aiosmtpd exchangers with and without STARTTLS take the mail, all in
// the test's own network namespace.
#include "smtp/mta_sts.h"
#include "tests/mail/mail_fixture.h"
#include "tests/peers/dns_server.h"
#include "tests/peers/http_server.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/platform/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr const char* kPolicyHost = "127.0.0.40";

// one.test: enforce, its exchanger speaks STARTTLS with a valid certificate. two.test: enforce, its
// exchanger has no TLS. three.test: testing, and the policy does not name the exchanger. four.test:
// enforce, naming only *.elsewhere.test. five.test publishes no policy.
std::vector<std::string> Zone() {
    std::vector<std::string> lines = {"local=/test/"};
    const char* domains[] = {"one", "two", "three", "four", "five"};
    for (int i = 0; i < 5; ++i) {
        const std::string domain = std::string(domains[i]) + ".test";
        lines.push_back("mx-host=" + domain + ",mx." + domain + ",10");
        lines.push_back("host-record=mx." + domain + ",127.0.0." + std::to_string(31 + i));
        if (i < 4) {
            lines.push_back("txt-record=_mta-sts." + domain + ",\"v=STSv1; id=20270103T1;\"");
            lines.push_back("host-record=mta-sts." + domain + "," + kPolicyHost);
        }
    }
    return lines;
}

void WritePolicy(const TempDir& root, const std::string& domain, const std::string& mode, const std::string& mx) {
    const auto folder = root.path() / ("mta-sts." + domain) / ".well-known";
    std::filesystem::create_directories(folder);
    WriteFile(folder / "mta-sts.txt", "version: STSv1\r\nmode: " + mode + "\r\nmx: " + mx + "\r\nmax_age: 86400\r\n");
}

class MtaSts : public ::testing::Test {
protected:
    MtaSts() {
        ForgetStsPolicies();
        WritePolicy(policies, "one.test", "enforce", "mx.one.test");
        WritePolicy(policies, "two.test", "enforce", "*.two.test");
        WritePolicy(policies, "three.test", "testing", "mail.three.test");
        WritePolicy(policies, "four.test", "enforce", "*.elsewhere.test");
        Write(mail, &IMail::put_LogFileName, (logDir.path() / "mail.log").string());
    }
    ~MtaSts() override { ForgetStsPolicies(); }

    const TestPki& pki = TestPki::Shared();
    ScopedEnv trust{"SSL_CERT_FILE", pki.caFile().c_str()};
    TempDir policies;
    TempDir logDir;
    DnsServer dns{kTestDnsAddress, Zone()};
    HttpServer policyServer{policies.path(), kPolicyHost, 443, pki.certFile(ServerCertificate::kTestDomains),
                            pki.keyFile(ServerCertificate::kTestDomains)};
    SmtpServer one{{"--host", "127.0.0.31", "--port", "25", "--tls", "starttls", "--cert",
                    pki.certFile(ServerCertificate::kTestDomains), "--key", pki.keyFile(ServerCertificate::kTestDomains)}};
    SmtpServer two{{"--host", "127.0.0.32", "--port", "25"}};
    SmtpServer three{{"--host", "127.0.0.33", "--port", "25"}};
    SmtpServer four{{"--host", "127.0.0.34", "--port", "25"}};
    SmtpServer five{{"--host", "127.0.0.35", "--port", "25"}};
    ComPtr<TestMail> mail = PerDomainMail("Policy");
};

TEST_F(MtaSts, EnforcedDomainsGetTlsOrNothingTestingAndUnpublishedOnesAreDelivered) {
    for (const char* address : {"ann@one.test", "bob@two.test", "cy@three.test", "di@four.test", "ed@five.test"})
        AddTo(mail, "", address);
    EXPECT_EQ(Send(mail), 1);
    EXPECT_EQ(LastCode(mail), 0);
    const std::string text = LastText(mail);
    EXPECT_THAT(text, StartsWith("Error with connecting server;2 of 5 domains failed\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\ntwo.test (bob@two.test): Error with connecting server;"));
    EXPECT_THAT(text, HasSubstr("(the MTA-STS policy of two.test requires TLS with a certificate valid for the exchanger)"));
    EXPECT_THAT(text, HasSubstr("\r\nfour.test (di@four.test): Error with connecting server;the MTA-STS policy of "
                                "four.test (enforce) names none of its exchangers: mx.four.test\r\n"));
    EXPECT_EQ(Read(mail, &IMail::get_DeliveredRecipients), "ann@one.test;cy@three.test;ed@five.test;");

    ASSERT_EQ(one.Transactions().size(), 1u);
    EXPECT_TRUE(one.Transactions()[0].tls);
    EXPECT_THAT(two.Transactions(), IsEmpty());
    EXPECT_THAT(four.Transactions(), IsEmpty());
    ASSERT_EQ(three.Transactions().size(), 1u);
    EXPECT_FALSE(three.Transactions()[0].tls);
    EXPECT_EQ(five.Transactions().size(), 1u);
    EXPECT_THAT(LogOf(logDir), HasSubstr("the MTA-STS policy of three.test (testing) does not name mx.three.test\r\n"));
}

TEST_F(MtaSts, ACachedPolicyHoldsWhileItsIdIsPublishedAndAnUnfetchablePolicyDelivers) {
    AddTo(mail, "", "ann@one.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    // The policy file goes; the record's id is unchanged, so the cached policy still applies.
    std::filesystem::remove_all(policies.path() / "mta-sts.one.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    EXPECT_EQ(one.Transactions().size(), 2u);

    // A published record whose policy cannot be fetched counts as no policy (RFC 8461 5.1).
    ForgetStsPolicies();
    ASSERT_EQ(mail->ClearRecipient(), S_OK);
    AddTo(mail, "", "bob@two.test");
    std::filesystem::remove_all(policies.path() / "mta-sts.two.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    EXPECT_EQ(two.Transactions().size(), 1u);
    EXPECT_THAT(LogOf(logDir), HasSubstr("the MTA-STS policy of two.test could not be fetched from "
                                         "https://mta-sts.two.test/.well-known/mta-sts.txt: "));
}

// A service that keeps its policies in a folder still knows them after it restarts (its memory
// forgotten), while their max_age lasts, even when the policy host is gone.
TEST_F(MtaSts, PoliciesKeptInAFolderOutliveTheMemoryCache) {
    const TempDir folder;
    KeepStsPoliciesIn(folder.path().string());
    ASSERT_TRUE(LookUpStsPolicy("one.test", 5000, nullptr).policy);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "one.test.policy"));
    ForgetStsPolicies();
    std::filesystem::remove_all(policies.path() / "mta-sts.one.test");
    const StsLookup again = LookUpStsPolicy("one.test", 5000, nullptr);
    KeepStsPoliciesIn({});
    ASSERT_TRUE(again.policy);
    EXPECT_EQ(again.policy->mode, StsPolicy::Mode::kEnforce);
    EXPECT_EQ(again.policy->id, "20270103T1");
    EXPECT_EQ(again.note, "");
}

TEST(MtaStsPolicy, ParsesRecordsPoliciesAndPatterns) {
    const auto policy = ParseStsPolicy("version: STSv1\nmode: enforce\nmx: mail.example.com\nmx: *.example.net\n"
                                       "max_age: 604800\n");
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->mode, StsPolicy::Mode::kEnforce);
    EXPECT_EQ(policy->maxAgeSeconds, 604800);
    EXPECT_TRUE(ExchangerMatches("MAIL.example.com.", *policy));
    EXPECT_TRUE(ExchangerMatches("mx1.example.net", *policy));
    EXPECT_FALSE(ExchangerMatches("a.b.example.net", *policy));
    EXPECT_FALSE(ExchangerMatches("example.net", *policy));
    EXPECT_FALSE(ExchangerMatches("mail.example.com.evil.test", *policy));

    EXPECT_FALSE(ParseStsPolicy("mode: enforce\nmx: a.test\nmax_age: 1\n"));                   // no version
    EXPECT_FALSE(ParseStsPolicy("version: STSv1\nmode: strict\nmx: a.test\nmax_age: 1\n"));    // bad mode
    EXPECT_FALSE(ParseStsPolicy("version: STSv1\nmode: enforce\nmax_age: 1\n"));               // no mx
    EXPECT_FALSE(ParseStsPolicy("version: STSv1\nmode: enforce\nmx: a.test\nmax_age: -5\n"));  // bad max_age
    EXPECT_TRUE(ParseStsPolicy("version: STSv1\nmode: none\nmax_age: 0\n"));

    EXPECT_EQ(StsRecordId({"v=STSv1; id=20160831085700Z;"}), "20160831085700Z");
    EXPECT_EQ(StsRecordId({"v=spf1 -all", "v=STSv1;id=abc"}), "abc");
    EXPECT_FALSE(StsRecordId({"v=STSv1; id=a", "v=STSv1; id=b"}));  // two records: none counts
    EXPECT_FALSE(StsRecordId({"v=STSv1; id=not-alnum"}));
    EXPECT_FALSE(StsRecordId({}));
}

}  // namespace
}  // namespace quillpost::test

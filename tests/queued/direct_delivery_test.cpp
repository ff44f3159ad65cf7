// quillpost-queued without a relay or a client's server: each recipient domain's exchangers, from
// dnsmasq in the test's private network, with aiosmtpd as the exchanger on port 25.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/dns_server.h"
#include "tests/peers/http_server.h"
#include "tests/peers/test_pki.h"
#include "tests/peers/validating_dns.h"
#include "tests/peers/smtp_server.h"
#include "tests/platform/scoped_env.h"
#include "tests/queued/service_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Queues one message for three recipients in three domains, with no relay set, and follows it to
// its two possible ends. The service has to split the message by domain, deliver what it can and
// put the remainder into the dead folder with a written reason. The hand-over finishes before any
// delivery is checked, so the later steps poll the exchanger and the folder.
TEST(QueueDirect, EachDomainGoesToItsExchangersAndANonexistentOneIsDeadLettered) {
    const DnsServer dns;
    // example.test's first exchanger (127.0.0.21) refuses connections; its second and nomx's own
    // address are this server.
    const SmtpServer exchanger({"--host", "127.0.0.22", "--port", "25"});
    QueuedService service({"--no-pickup"});
    auto mail = NewMail();
    Write(mail, &IMail::put_FromAddr, "ann@x.test");
    Write(mail, &IMail::put_Subject, "direct");
    AddTo(mail, "", "ada@example.test");
    AddTo(mail, "", "bob@nomx.example.test");
    AddTo(mail, "", "cy@nothere.example.test");
    {
        ScopedEnv socket("QUILLPOST_QUEUE_SOCKET", service.socket().c_str());
        int32_t result = 1;
        // S_OK alone does not mean the message was taken; result must also be 0, and it starts at
        // 1 so that an unwritten value fails.
        ASSERT_EQ(mail->SendMailToQueue(&result), S_OK);
        ASSERT_EQ(result, 0) << LastText(mail);
    }
    const fs::path dead = service.spool() / "dead";
    ASSERT_TRUE(WaitUntil([&] { return !fs::is_empty(dead) && exchanger.Transactions().size() == 2; }));
    std::vector<std::string> recipients;
    for (const auto& transaction : exchanger.Transactions()) {
        // Both domains end at the same server, yet each gets a transaction of its own with a
        // single recipient.
        ASSERT_EQ(transaction.rcptTos.size(), 1u);
        recipients.push_back(transaction.rcptTos[0]);
        EXPECT_THAT(transaction.data, HasSubstr("Subject: direct"));
    }
    EXPECT_THAT(recipients, UnorderedElementsAre("ada@example.test", "bob@nomx.example.test"));
    ASSERT_TRUE(WaitUntil([&] {
        // A non-empty folder does not yet prove that the reason file exists, so this waits for
        // that extension.
        for (const auto& entry : fs::directory_iterator(dead))
            if (entry.path().extension() == ".reason") return true;
        return false;
    }));
    std::string reason;
    for (const auto& entry : fs::directory_iterator(dead))
        if (entry.path().extension() == ".reason") reason = ReadFile(entry.path());
    EXPECT_THAT(reason, HasSubstr("exchanger lookup for nothere.example.test"));
    EXPECT_THAT(reason, HasSubstr("9003"));
    // The reason also names the recipients already served, which tells them apart from the one
    // that failed.
    EXPECT_THAT(reason, HasSubstr("delivered already to ada@example.test bob@nomx.example.test"));
}

// One message for recipient, handed to the service.
void HandOff(const QueuedService& service, const std::string& recipient) {
    auto mail = NewMail();
    Write(mail, &IMail::put_FromAddr, "ann@x.test");
    AddTo(mail, "", recipient);
    ScopedEnv socket("QUILLPOST_QUEUE_SOCKET", service.socket().c_str());
    int32_t result = 1;
    ASSERT_EQ(mail->SendMailToQueue(&result), S_OK);
    ASSERT_EQ(result, 0) << LastText(mail);
}

// The state file of the one message in the spool (its attempts and last error), or nothing yet.
std::string StateText(const QueuedService& service) {
    for (const auto& entry : fs::directory_iterator(service.spool()))
        if (entry.path().extension() == ".state") return ReadFile(entry.path());
    return {};
}

// An enforced MTA-STS policy whose exchanger offers no TLS: the message waits in the spool with the
// policy as its reason, never dead-lettered for it.
TEST(QueueDirect, AnEnforcedMtaStsPolicyDefersInsteadOfSendingInPlain) {
    const TestPki& pki = TestPki::Shared();
    const TempDir policies;
    const auto folder = policies.path() / "mta-sts.one.test" / ".well-known";
    fs::create_directories(folder);
    WriteFile(folder / "mta-sts.txt", "version: STSv1\nmode: enforce\nmx: mx.one.test\nmax_age: 600\n");
    const DnsServer dns(kTestDnsAddress, {"local=/test/", "mx-host=one.test,mx.one.test,10",
                                          "host-record=mx.one.test,127.0.0.31",
                                          "txt-record=_mta-sts.one.test,\"v=STSv1; id=1\"",
                                          "host-record=mta-sts.one.test,127.0.0.40"});
    const HttpServer policyServer(policies.path(), "127.0.0.40", 443, pki.certFile(ServerCertificate::kTestDomains),
                                  pki.keyFile(ServerCertificate::kTestDomains));
    const SmtpServer plainExchanger({"--host", "127.0.0.31", "--port", "25"});
    const ScopedEnv trust("SSL_CERT_FILE", pki.caFile().c_str());
    QueuedService service({"--no-pickup"});
    HandOff(service, "ada@one.test");
    const auto stateText = [&] { return StateText(service); };
    ASSERT_TRUE(WaitUntil([&] { return stateText().find("MTA-STS") != std::string::npos; })) << service.log();
    EXPECT_THAT(stateText(), HasSubstr("(the MTA-STS policy of one.test requires TLS with a certificate valid for the "
                                       "exchanger)"));
    EXPECT_TRUE(plainExchanger.Transactions().empty());
    EXPECT_TRUE(fs::is_empty(service.spool() / "dead"));
}

// An exchanger whose authenticated TLSA record does not match its certificate never gets the
// message: it waits in the spool, with DANE as its reason.
TEST(QueueDirect, ADaneMismatchDefersInsteadOfDelivering) {
    const SelfSignedCertificate certificate;
    const ValidatingDnsServer dns("dane.test",
                                  {"bad IN MX 10 mx-bad", "mx-bad IN A 127.0.0.26",
                                   "_25._tcp.mx-bad IN TLSA 3 1 1 " + std::string(64, '0')},
                                  "open.test", {});
    const SmtpServer exchanger({"--host", "127.0.0.26", "--port", "25", "--tls", "starttls", "--cert",
                                certificate.cert(), "--key", certificate.key()});
    QueuedService service({"--no-pickup"});
    HandOff(service, "ada@bad.dane.test");
    const auto stateText = [&] { return StateText(service); };
    ASSERT_TRUE(WaitUntil([&] { return stateText().find("DANE") != std::string::npos; })) << service.log();
    EXPECT_THAT(stateText(), HasSubstr("(DANE: mx-bad.dane.test publishes TLSA records at _25._tcp.mx-bad.dane.test)"));
    EXPECT_TRUE(exchanger.Transactions().empty());
    EXPECT_TRUE(fs::is_empty(service.spool() / "dead"));
}

}  // namespace
}  // namespace quillpost::test

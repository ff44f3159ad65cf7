// DANE in a per-domain direct delivery: unbound validates a zone signed at test time and answers
// with the AD bit, which the resolver keeps because it runs on loopback; aiosmtpd exchangers with
// STARTTLS (a self-signed certificate that only DANE-EE vouches for, or the test CA's for DANE-TA)
// and one without TLS; an unsigned zone beside it, whose TLSA records must be ignored.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/peers/validating_dns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;


std::string FullChain(const TempDir& dir, const TestPki& pki) {
    const auto path = dir.path() / "chain.crt";
    WriteFile(path, ReadFile(pki.certFile(ServerCertificate::kTestDomains)) + ReadFile(pki.caFile()));
    return path.string();
}

class Dane : public ::testing::Test {
protected:
    std::vector<std::string> Records() const {
        const std::string good = KeyHash(selfSigned.cert());
        std::vector<std::string> records;
        const struct {
            const char* name;
            int address;
            std::string tlsa;
        } hosts[] = {{"ok", 25, "3 1 1 " + good},
                     {"bad", 26, "3 1 1 " + std::string(64, '0')},
                     {"notls", 27, "3 1 1 " + good},
                     {"pkix", 28, "1 1 1 " + good},
                     {"ta", 29, "2 1 1 " + KeyHash(pki.caFile())}};
        for (const auto& host : hosts) {
            const std::string mx = std::string("mx-") + host.name;
            records.push_back(std::string(host.name) + " IN MX 10 " + mx);
            records.push_back(mx + " IN A 127.0.0." + std::to_string(host.address));
            records.push_back("_25._tcp." + mx + " IN TLSA " + host.tlsa);
        }
        return records;
    }

    const TestPki& pki = TestPki::Shared();
    SelfSignedCertificate selfSigned;
    TempDir chainDir;
    ValidatingDnsServer dns{"dane.test", Records(), "open.test",
                            {"@ IN MX 10 mx", "mx IN A 127.0.0.30", "_25._tcp.mx IN TLSA 3 1 1 " + std::string(64, '0')}};
    SmtpServer ok{{"--host", "127.0.0.25", "--port", "25", "--tls", "starttls", "--cert", selfSigned.cert(), "--key",
                   selfSigned.key()}};
    SmtpServer bad{{"--host", "127.0.0.26", "--port", "25", "--tls", "starttls", "--cert", selfSigned.cert(), "--key",
                    selfSigned.key()}};
    SmtpServer notls{{"--host", "127.0.0.27", "--port", "25"}};
    SmtpServer pkix{{"--host", "127.0.0.28", "--port", "25", "--tls", "starttls", "--cert", selfSigned.cert(), "--key",
                     selfSigned.key()}};
    SmtpServer ta{{"--host", "127.0.0.29", "--port", "25", "--tls", "starttls", "--cert", FullChain(chainDir, pki),
                   "--key", pki.keyFile(ServerCertificate::kTestDomains)}};
    SmtpServer open{{"--host", "127.0.0.30", "--port", "25"}};
    ComPtr<TestMail> mail = PerDomainMail("DANE");
};

TEST_F(Dane, AuthenticatedTlsaRecordsDecideTheTlsOfEachExchanger) {
    for (const char* address : {"ann@ok.dane.test", "bob@bad.dane.test", "cy@notls.dane.test", "di@pkix.dane.test",
                                "ed@ta.dane.test", "fay@open.test"})
        AddTo(mail, "", address);
    EXPECT_EQ(Send(mail), 1);
    EXPECT_EQ(LastCode(mail), 0);
    const std::string text = LastText(mail);
    EXPECT_THAT(text, StartsWith("Error with connecting server;2 of 6 domains failed\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nbad.dane.test (bob@bad.dane.test): Error with connecting server;[SSL]server "
                                "certificate error: 0x00000041 DANE: the certificate matches none of the exchanger's "
                                "TLSA records (DANE: mx-bad.dane.test publishes TLSA records at "
                                "_25._tcp.mx-bad.dane.test)\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\nnotls.dane.test (cy@notls.dane.test): Error with connecting server;the exchanger "
                                "publishes DANE TLSA records but offers no STARTTLS"));
    EXPECT_EQ(Read(mail, &IMail::get_DeliveredRecipients),
              "ann@ok.dane.test;di@pkix.dane.test;ed@ta.dane.test;fay@open.test;");

    // DANE-EE vouches for a certificate no trust store holds; all-unusable records still mean TLS.
    for (const SmtpServer* server : {&ok, &pkix, &ta}) {
        ASSERT_EQ(server->Transactions().size(), 1u);
        EXPECT_TRUE(server->Transactions()[0].tls);
    }
    EXPECT_THAT(bad.Transactions(), IsEmpty());
    EXPECT_THAT(notls.Transactions(), IsEmpty());
    // The unsigned zone's records carry no AD bit: ignored, the exchanger gets the mail in plain.
    ASSERT_EQ(open.Transactions().size(), 1u);
    EXPECT_FALSE(open.Transactions()[0].tls);
}

}  // namespace
}  // namespace quillpost::test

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

#include <cstdio>
#include <cstdlib>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;


// The hex SHA-256 of a certificate's public key (the "x 1 1" association data).
std::string KeyHash(const std::string& certificate) {
    const std::string command = "openssl x509 -in '" + certificate +
                                "' -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("openssl did not run");
    char hex[65] = {};
    const size_t got = fread(hex, 1, 64, pipe);
    pclose(pipe);
    if (got != 64) throw std::runtime_error("no key hash for " + certificate);
    return hex;
}

// A self-signed certificate no trust store holds.
struct SelfSigned {
    SelfSigned() {
        const std::string command = "cd '" + dir.path().string() +
                                    "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                    "-keyout s.key -out s.crt -days 2 -subj /CN=mx.dane.test "
                                    "-addext subjectAltName=DNS:mx-ok.dane.test >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    }
    std::string cert() const { return (dir.path() / "s.crt").string(); }
    std::string key() const { return (dir.path() / "s.key").string(); }
    TempDir dir;
};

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
    SelfSigned selfSigned;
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

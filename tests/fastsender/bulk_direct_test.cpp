// Jobs without a server go to the exchangers of the first recipient's domain, found through
// dnsmasq in the test's own network; the sender's credentials never reach an exchanger.
#include "tests/fastsender/bulk_fixture.h"
#include "tests/peers/dns_server.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/validating_dns.h"

#include <gmock/gmock.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Queues three jobs on one sender, none naming a server: a Mail object with an empty server
// address, then one message file for two different domains. The recorder collects the reports as
// they arrive, and the test reads them only after three have come in and the threads are stopped.
// Two jobs must reach the exchanger; the third must end at the lookup.
TEST(BulkDirect, ExchangersGetTheMessageWithoutCredentialsAndLookupFailuresAreStageOne) {
    const DnsServer dns;
    // The account equals the user name and password set on the mail below, so an empty auth later
    // cannot be put down to mismatched credentials.
    const SmtpServer exchanger({"--host", "127.0.0.22", "--port", "25", "--user", "ann:secret"});
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
    ComPtr<IMail> mail = BulkMail("");
    SetRecipient(mail.get(), "ada@example.test");
    PutText(mail.get(), &IMail::put_UserName, "ann");
    PutText(mail.get(), &IMail::put_Password, "secret");
    SetJobKey(mail.get(), 1);
    int32_t queued = 1;
    ASSERT_EQ(sender->Send(mail.get(), 1, nullptr, &queued), S_OK);
    TempDir dir;
    WriteFile(dir.path() / "m.eml", "Subject: eml\r\nX-Job: 2\r\n\r\nbody\r\n");
    const Bstr file = MakeBstr((dir.path() / "m.eml").string());
    ASSERT_EQ(sender->SendEmlFile(file.get(), MakeBstr("b@quillpost.test").get(), MakeBstr("bea@nomx.example.test;").get(),
                                  2, nullptr, nullptr, &queued), S_OK);
    // The file still carries X-Job: 2 here; the key argument 3 is what separates this report from
    // the previous one.
    ASSERT_EQ(sender->SendEmlFile(file.get(), MakeBstr("b@quillpost.test").get(),
                                  MakeBstr("x@nothere.example.test;").get(), 3, nullptr, nullptr, &queued), S_OK);
    // This counts reports, not distinct keys; a key that never reported makes at() throw below.
    ASSERT_TRUE(recorder->WaitForSent(3));
    sender->StopAllThreads();

    const auto reports = recorder->Reports();
    EXPECT_EQ(reports.at(1).front().lRet, 0) << reports.at(1).front().description;
    EXPECT_EQ(reports.at(2).front().lRet, 0) << reports.at(2).front().description;
    EXPECT_EQ(reports.at(3).front().lRet, 1);
    EXPECT_THAT(reports.at(3).front().description, StartsWith("Error with dns lookup: x@nothere.example.test"));
    EXPECT_THAT(reports.at(3).front().description, HasSubstr("[QueryServer]"));
    for (const std::string& event : recorder->Events()) EXPECT_THAT(event, Not(StartsWith("authenticated")));

    const auto transactions = exchanger.Transactions();
    // Three jobs less the failed lookup leave two transactions.
    ASSERT_EQ(transactions.size(), 2u);
    for (const SmtpTransaction& transaction : transactions) {
        EXPECT_EQ(transaction.auth, "");
        EXPECT_THAT(transaction.data, StartsWith("Received: "));
    }
}

// With SpecialFlags 0x00080000 a job for several domains goes to each domain's exchangers in a
// transaction of its own, and is reported once: failed, naming the domain that failed.
TEST(BulkDirect, PerDomainJobsReachEveryDomainsExchangersAndReportOnce) {
    const DnsServer dns(kTestDnsAddress, {"local=/test/", "mx-host=one.test,mx.one.test,10",
                                          "host-record=mx.one.test,127.0.0.31", "mx-host=two.test,mx.two.test,10",
                                          "host-record=mx.two.test,127.0.0.32"});
    const SmtpServer one({"--host", "127.0.0.31", "--port", "25"});
    const SmtpServer two({"--host", "127.0.0.32", "--port", "25", "--reject-rcpt", "no@two.test"});
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
    ComPtr<IMail> mail = BulkMail("");
    mail->put_SpecialFlags(0x00080000);
    const auto queue = [&](int32_t key, std::initializer_list<const char*> recipients) {
        mail->ClearRecipient();
        for (const char* address : recipients) {
            int32_t added = 1;
            mail->AddRecipient(MakeBstr("").get(), MakeBstr(address).get(), 0, &added);
        }
        SetJobKey(mail.get(), key);
        int32_t queued = 1;
        ASSERT_EQ(sender->Send(mail.get(), key, nullptr, &queued), S_OK);
        ASSERT_EQ(queued, 0);
    };
    queue(1, {"ann@one.test", "bob@two.test", "cy@one.test"});
    queue(2, {"dee@one.test", "no@two.test"});
    ASSERT_TRUE(recorder->WaitForSent(2));
    sender->StopAllThreads();

    const auto reports = recorder->Reports();
    ASSERT_EQ(reports.at(1).size(), 1u);
    EXPECT_EQ(reports.at(1).front().lRet, 0) << reports.at(1).front().description;
    ASSERT_EQ(reports.at(2).size(), 1u);
    EXPECT_EQ(reports.at(2).front().lRet, 6);
    EXPECT_THAT(reports.at(2).front().description,
                StartsWith("1 of 2 domains failed\r\ntwo.test (no@two.test): Error with sending recipients;Server says: 550"));
    std::vector<std::vector<std::string>> atOne;
    for (const SmtpTransaction& transaction : one.Transactions()) atOne.push_back(transaction.rcptTos);
    EXPECT_THAT(atOne, ::testing::UnorderedElementsAre(std::vector<std::string>{"ann@one.test", "cy@one.test"},
                                                       std::vector<std::string>{"dee@one.test"}));
    ASSERT_EQ(two.Transactions().size(), 1u);
    EXPECT_EQ(two.Transactions()[0].rcptTos, std::vector<std::string>{"bob@two.test"});
}

// A per-domain job reaches each exchanger with the TLS its authenticated TLSA records demand: a
// mismatch fails the job at the connection, and the exchanger gets nothing.
TEST(BulkDirect, PerDomainJobsHonourDane) {
    const SelfSignedCertificate certificate;
    const ValidatingDnsServer dns("dane.test",
                                  {"ok IN MX 10 mx-ok", "mx-ok IN A 127.0.0.25",
                                   "_25._tcp.mx-ok IN TLSA 3 1 1 " + KeyHash(certificate.cert()), "bad IN MX 10 mx-bad",
                                   "mx-bad IN A 127.0.0.26", "_25._tcp.mx-bad IN TLSA 3 1 1 " + std::string(64, '0')},
                                  "open.test", {});
    const std::vector<std::string> tls = {"--port", "25", "--tls", "starttls", "--cert", certificate.cert(), "--key",
                                          certificate.key()};
    std::vector<std::string> okArguments = {"--host", "127.0.0.25"}, badArguments = {"--host", "127.0.0.26"};
    okArguments.insert(okArguments.end(), tls.begin(), tls.end());
    badArguments.insert(badArguments.end(), tls.begin(), tls.end());
    const SmtpServer ok(okArguments), bad(badArguments);
    ComPtr<IFastSender> sender = CreateFastSender();
    ComPtr<SentRecorder> recorder = AdviseRecorder(sender.get());
    ComPtr<IMail> mail = BulkMail("");
    mail->put_SpecialFlags(0x00080000);
    mail->put_Timeout(5);
    SetRecipient(mail.get(), "ada@ok.dane.test");
    int32_t added = 1;
    mail->AddRecipient(MakeBstr("").get(), MakeBstr("bo@bad.dane.test").get(), 0, &added);
    SetJobKey(mail.get(), 1);
    int32_t queued = 1;
    ASSERT_EQ(sender->Send(mail.get(), 1, nullptr, &queued), S_OK);
    ASSERT_TRUE(recorder->WaitForSent(1));
    sender->StopAllThreads();

    const auto reports = recorder->Reports();
    ASSERT_EQ(reports.at(1).size(), 1u);
    const auto& report = reports.at(1).front();
    EXPECT_EQ(report.lRet, 2);
    EXPECT_THAT(report.description, HasSubstr("bad.dane.test (bo@bad.dane.test): Error with connecting server;"));
    EXPECT_THAT(report.description, HasSubstr("(DANE: mx-bad.dane.test publishes TLSA records at _25._tcp.mx-bad.dane.test)"));
    ASSERT_EQ(ok.Transactions().size(), 1u);
    EXPECT_TRUE(ok.Transactions()[0].tls);
    EXPECT_TRUE(bad.Transactions().empty());
}

}  // namespace
}  // namespace quillpost::test

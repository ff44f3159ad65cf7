// Jobs without a server go to the exchangers of the first recipient's domain, found through
// dnsmasq in the test's own network; the sender's credentials never reach an exchanger.
#include "tests/fastsender/bulk_fixture.h"
#include "tests/peers/dns_server.h"
#include "tests/peers/smtp_server.h"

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

}  // namespace
}  // namespace quillpost::test

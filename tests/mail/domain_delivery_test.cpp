// Direct delivery with SpecialFlags 0x00080000: each recipient domain goes to its own exchangers in
// a transaction of its own, and the send succeeds only when every domain accepted. dnsmasq names
// the exchangers, aiosmtpd peers on port 25 of the test's own network namespace play them.
#include "tests/mail/event_recorder.h"
#include "tests/mail/mail_fixture.h"
#include "tests/peers/dns_server.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;


// one.test -> 127.0.0.31, two.test -> 127.0.0.32 (which refuses refused@two.test), gone.test does
// not exist, down.test -> 127.0.0.34 where nothing listens.
std::vector<std::string> Zone() {
    // The local line keeps dnsmasq from forwarding names under test, so gone.test, which has no
    // record here, fails in the lookup itself. down.test resolves fully and fails only at the
    // connection, which gives the tests two different failure stages.
    return {"local=/test/",
            "mx-host=one.test,mx.one.test,10",       "host-record=mx.one.test,127.0.0.31",
            "mx-host=two.test,mx.two.test,10",       "host-record=mx.two.test,127.0.0.32",
            "mx-host=down.test,mx.down.test,10",     "host-record=mx.down.test,127.0.0.34"};
}

// Members are built in declaration order and destroyed in reverse, so the name server and both
// exchangers are up before the mail object exists and outlive it.
class DomainDelivery : public ::testing::Test {
protected:
    DnsServer dns{kTestDnsAddress, Zone()};
    SmtpServer one{{"--host", "127.0.0.31", "--port", "25"}};
    SmtpServer two{{"--host", "127.0.0.32", "--port", "25", "--reject-rcpt", "refused@two.test"}};
    ComPtr<TestMail> mail = PerDomainMail("Per domain");
};

TEST_F(DomainDelivery, EachDomainGoesToItsOwnExchangers) {
    AddTo(mail, "Bob", "bob@one.test");
    // The upper-case domain must still match two.test in the lookup, while the address keeps its
    // spelling in RCPT TO and in the delivered list.
    AddTo(mail, "", "carol@TWO.test", 1);
    AddTo(mail, "", "dave@one.test", 2);
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    // The list is grouped by domain, in order of each domain's first recipient: dave, though added
    // last as Bcc, stands before carol because bob already opened one.test.
    EXPECT_EQ(Read(mail, &IMail::get_DeliveredRecipients), "bob@one.test;dave@one.test;carol@TWO.test;");

    const auto atOne = one.Transactions();
    ASSERT_EQ(atOne.size(), 1u);
    EXPECT_THAT(atOne[0].rcptTos, ElementsAre("bob@one.test", "dave@one.test"));
    const auto atTwo = two.Transactions();
    ASSERT_EQ(atTwo.size(), 1u);
    EXPECT_THAT(atTwo[0].rcptTos, ElementsAre("carol@TWO.test"));
    // Both got the same message, with the trace header of a direct delivery.
    EXPECT_THAT(atTwo[0].data, StartsWith("Received: from client.test"));
    EXPECT_THAT(atTwo[0].data, HasSubstr("Subject: Per domain"));
}

TEST_F(DomainDelivery, FailedDomainsAreNamedWithTheirRecipientsAndReplies) {
    AddTo(mail, "", "bob@one.test");
    AddTo(mail, "", "refused@two.test");
    AddTo(mail, "", "erin@gone.test");
    AddTo(mail, "", "fred@down.test");
    EXPECT_EQ(Send(mail), 1);
    // The first failed stage in recipient order gives the code.
    EXPECT_EQ(LastCode(mail), 4);
    const std::string text = LastText(mail);
    // Recipient order gives one.test delivered, then stage 4 for two.test, 7 for gone.test and 0
    // for down.test, so the summary line and the code both come from two.test.
    EXPECT_THAT(text, StartsWith("Error with sending recipients;3 of 4 domains failed\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\ntwo.test (refused@two.test): Error with sending recipients;Server says: 550 5.1.1 Recipient address rejected ; <refused@two.test>\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\ngone.test (erin@gone.test): Error with dns lookup;"));
    EXPECT_THAT(text, HasSubstr("\r\ndown.test (fred@down.test): Error with connecting server;"));
    // The line break before the name and the parenthesis after it tie the match to the start of a
    // domain's report line, so this proves that a delivered domain gets none.
    EXPECT_THAT(text, Not(HasSubstr("\r\none.test (")));
    EXPECT_EQ(Read(mail, &IMail::get_DeliveredRecipients), "bob@one.test;");
    ASSERT_EQ(one.Transactions().size(), 1u);
    EXPECT_THAT(two.Transactions(), IsEmpty());

    // A later send starts its list afresh.
    ASSERT_EQ(mail->ClearRecipient(), S_OK);
    AddTo(mail, "", "erin@gone.test");
    EXPECT_EQ(Send(mail), 1);
    EXPECT_EQ(LastCode(mail), 7);
    EXPECT_EQ(Read(mail, &IMail::get_DeliveredRecipients), "");
}

TEST_F(DomainDelivery, WithoutTheFlagEveryRecipientGoesToTheFirstDomainsExchanger) {
    Write(mail, &IMail::put_SpecialFlags, 0);
    AddTo(mail, "", "bob@one.test");
    AddTo(mail, "", "carol@two.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    EXPECT_EQ(Read(mail, &IMail::get_DeliveredRecipients), "bob@one.test;carol@two.test;");
    ASSERT_EQ(one.Transactions().size(), 1u);
    // carol's domain has its own exchanger, yet her address travels in bob's transaction, since
    // only the first recipient's domain is looked up.
    EXPECT_THAT(one.Transactions()[0].rcptTos, ElementsAre("bob@one.test", "carol@two.test"));
    EXPECT_THAT(two.Transactions(), IsEmpty());
}

TEST_F(DomainDelivery, AnAsynchronousSendConnectsPerDomainAndEndsOnce) {
    AddTo(mail, "", "bob@one.test");
    AddTo(mail, "", "refused@two.test");
    // carol would be accepted on her own; sharing a transaction with the refused address makes her
    // undelivered too, and the report names both.
    AddTo(mail, "", "carol@two.test");
    // The sink is attached before the send starts, so that no event of the worker is missed.
    const auto recorder = Advise(mail.get());
    ASSERT_TRUE(recorder);
    Write(mail, &IMail::put_Asynchronous, 1);
    int32_t result = 77;
    ASSERT_EQ(mail->SendMail(&result), S_OK);
    ASSERT_TRUE(recorder->WaitFor("OnClosed"));
    // OnClosed is raised from the worker while it still runs, so the results are read only after
    // it has ended.
    ASSERT_TRUE(mail->WaitForWorker(5000));
    // Each line is cut at its second space, so "OnError 4 text" becomes "OnError 4". For a line
    // without spaces, npos + 1 wraps to 0, the second search finds nothing either, and the whole
    // line stays.
    std::vector<std::string> shape;
    for (const std::string& line : recorder->Progress())
        if (line.rfind("OnSending", 0) != 0) shape.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    // Two connections, one per domain, but a single error and a single close for the whole send.
    EXPECT_THAT(shape, ElementsAre("OnConnected", "OnConnected", "OnError 4", "OnClosed"));
    EXPECT_EQ(Read(mail, &IMail::get_DeliveredRecipients), "bob@one.test;");
    EXPECT_THAT(LastText(mail), HasSubstr("two.test (refused@two.test, carol@two.test): "));
    EXPECT_THAT(two.Transactions(), IsEmpty());
}

}  // namespace
}  // namespace quillpost::test

// Direct delivery: a Mail object without ServerAddr sends to the exchangers that dnsmasq names for
// the first recipient's domain, aiosmtpd peers on port 25 of 127.0.0.20 and .22 (mxa, the most
// preferred, on 127.0.0.21 is down), all in the test's own network namespace. Also the lookup
// failures of the send sequence and the GetEmailServer and GetAllEmailServers methods.
#include "platform/system/error_text.h"
#include "tests/mail/mail_fixture.h"
#include "tests/peers/dns_server.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class DirectDelivery : public ::testing::Test {
protected:
    DirectDelivery() {
        Write(mail, &IMail::put_ComputerName, "client.test");
        Write(mail, &IMail::put_Timeout, 10);
        Write(mail, &IMail::put_FromAddr, "alice@sender.test");
        Write(mail, &IMail::put_Subject, "Direct");
        Write(mail, &IMail::put_BodyText, "Straight to the exchanger.\n");
    }

    DnsServer dns;
    SmtpServer mxb{{"--host", "127.0.0.22", "--port", "25", "--user", "alice:s3cret"}};
    SmtpServer mx20{{"--host", "127.0.0.20", "--port", "25"}};
    ComPtr<TestMail> mail = NewMail();
};

TEST_F(DirectDelivery, AllRecipientsGoToTheFirstExchangerThatAnswersWithoutCredentials) {
    AddTo(mail, "Bob", "bob@example.test");
    AddTo(mail, "", "carol@nomx.example.test", 1);
    // Meant for the user's own server: an exchanger that offers AUTH must not get them.
    Write(mail, &IMail::put_UserName, "alice");
    Write(mail, &IMail::put_Password, "s3cret");

    for (int send = 1; send <= 2; ++send) {
        ASSERT_EQ(Send(mail), 0) << LastText(mail);
        EXPECT_EQ(Read(mail, &IMail::get_ServerAddr), "");  // the next send looks up again
    }
    const auto received = mxb.Transactions();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& transaction : received) {
        EXPECT_EQ(transaction.auth, "");
        EXPECT_THAT(transaction.rcptTos, ElementsAre("bob@example.test", "carol@nomx.example.test"));
        EXPECT_THAT(transaction.data, StartsWith("Received: from client.test[127.0.0.1] by client.test[127.0.0.1]"));
    }
    EXPECT_THAT(mx20.Transactions(), IsEmpty());
}

TEST_F(DirectDelivery, OnlyTheMostPreferredExchangerWithoutTryAll) {
    Write(mail, &IMail::put_TryAllSmtpServers, 0);
    AddTo(mail, "", "bob@example.test");
    EXPECT_EQ(Send(mail), 1);
    EXPECT_EQ(LastCode(mail), 0);
    EXPECT_THAT(LastText(mail), StartsWith("Error with connecting server;"));
    EXPECT_EQ(Read(mail, &IMail::get_ServerAddr), "");
    EXPECT_THAT(mxb.Transactions(), IsEmpty());
    EXPECT_THAT(mx20.Transactions(), IsEmpty());
}

TEST_F(DirectDelivery, FirstRecipientIsToThenCcThenBcc) {
    // The Bcc recipient's domain decides only when To and Cc are empty; nomx.example.test is its
    // own exchanger (127.0.0.22).
    AddTo(mail, "", "dave@nomx.example.test", 2);
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    ASSERT_EQ(mxb.Transactions().size(), 1u);

    AddTo(mail, "", "erin@nothere.example.test", 1);
    EXPECT_EQ(Send(mail), 1);
    EXPECT_EQ(LastCode(mail), 7);
    EXPECT_EQ(mxb.Transactions().size(), 1u);
}

TEST_F(DirectDelivery, LookupFailuresAreStageSevenWithTheResolverStatus) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"bob@nothere.example.test", win_error::kDnsNameError},
        {"bob@noaddr.example.test", win_error::kDnsNoRecords},
        {"bob@elsewhere.zone", win_error::kDnsServerFailure},
        {"bob@nullmx.example.test", win_error::kDnsNullMx},
    };
    for (const auto& [address, status] : cases) {
        ASSERT_EQ(mail->ClearRecipient(), S_OK);
        AddTo(mail, "", address);
        EXPECT_EQ(Send(mail), 1) << address;
        EXPECT_EQ(LastCode(mail), 7) << address;
        EXPECT_EQ(LastText(mail), "Error with dns lookup;" + NativeErrorText(static_cast<int32_t>(status), "[QueryServer]"))
            << address;
    }
    EXPECT_THAT(LastText(mail), HasSubstr("accepts no mail"));
    EXPECT_THAT(mxb.Transactions(), IsEmpty());
}

// hold.test answers over UDP truncated and then holds the TCP connection: with the resolver's
// default time-outs the lookup would wait 21 s for its deadline, but Terminate, once the peer holds
// the TCP query, ends it.
TEST(DirectDeliveryAsync, TerminateEndsAWorkerWaitingForTheLookup) {
    ScriptedDnsServer dns(kScriptedDnsAddress, "timeout:5 attempts:2");
    ComPtr<TestMail> mail = NewMail();
    Write(mail, &IMail::put_FromAddr, "alice@sender.test");
    AddTo(mail, "", "bob@hold.test");
    Write(mail, &IMail::put_Asynchronous, 1);
    int32_t result = 77;
    ASSERT_EQ(mail->SendMail(&result), S_OK);
    ASSERT_TRUE(dns.HoldsAQuery(std::chrono::seconds(15)));  // the lookup waits on it now
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 0);
    EXPECT_EQ(mail->Terminate(), S_OK);
    EXPECT_TRUE(mail->WaitForWorker(5000));
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
}

// The method's answer for address; "kept" when it left its out argument alone.
std::string Exchangers(const ComPtr<TestMail>& mail, bool all, const std::string& address) {
    const Bstr kept = MakeBstr("kept");
    BSTR raw = kept.get();
    const Bstr query = MakeBstr(address);
    EXPECT_EQ(all ? mail->GetAllEmailServers(query.get(), &raw) : mail->GetEmailServer(query.get(), &raw), S_OK);
    const Bstr answer = Bstr::Attach(raw == kept.get() ? nullptr : raw);  // a new [out] string is ours
    return Utf8(raw);
}

TEST_F(DirectDelivery, GetEmailServerAndGetAllEmailServers) {
    EXPECT_EQ(Exchangers(mail, false, "ann@example.test"), "mxa.example.test");
    EXPECT_EQ(Exchangers(mail, true, "example.test"), "mxa.example.test;mxb.example.test;mx20.example.test");
    EXPECT_EQ(Exchangers(mail, true, "nomx.example.test"), "nomx.example.test");

    // A failure leaves the answer alone and the reason in the description, not in the code.
    EXPECT_EQ(Exchangers(mail, false, "bob@nothere.example.test"), "kept");
    EXPECT_EQ(LastText(mail), NativeErrorText(static_cast<int32_t>(win_error::kDnsNameError), "[GetEmailServer]"));
    EXPECT_EQ(Exchangers(mail, true, "bob@nullmx.example.test"), "kept");
    EXPECT_EQ(LastText(mail), NativeErrorText(static_cast<int32_t>(win_error::kDnsNullMx), "[GetAllEmailServers]"));
    EXPECT_EQ(LastCode(mail), -1);
    // A success does not clear it.
    EXPECT_EQ(Exchangers(mail, false, "example.test"), "mxa.example.test");
    EXPECT_THAT(LastText(mail), HasSubstr("[GetAllEmailServers]"));

    // No address, or one of 251 characters or more: nothing is asked and nothing changes.
    const Bstr kept = MakeBstr("kept");
    BSTR raw = kept.get();
    EXPECT_EQ(mail->GetEmailServer(nullptr, &raw), S_OK);
    EXPECT_EQ(raw, kept.get());
    EXPECT_EQ(Exchangers(mail, true, std::string(238, 'a') + "@example.test"), "kept");
    EXPECT_EQ(Exchangers(mail, true, std::string(237, 'a') + "@example.test"), "mxa.example.test;mxb.example.test;mx20.example.test");
}

}  // namespace
}  // namespace quillpost::test

// Addresses outside ASCII and 8-bit text, against aiosmtpd with and without SMTPUTF8 and 8BITMIME:
// a domain goes as its A-label where the server cannot take UTF-8, a local part needs SMTPUTF8,
// and 8-bit parts go quoted-printable to a server without 8BITMIME.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(InternationalAddresses, EnvelopeFormsForServersWithAndWithoutSmtpUtf8) {
    const SmtpServer plain;
    const SmtpServer utf8({"--smtputf8"});
    struct Case {
        const SmtpServer& server;
        const char* recipient;
        const char* received;  // nothing when the send must fail before MAIL FROM goes out
        bool smtpUtf8;
    };
    const Case cases[] = {
        {plain, "bob@bücher.test", "bob@xn--bcher-kva.test", false},
        {plain, "bob@BÜCHER.test", "bob@xn--bcher-kva.test", false},
        {utf8, "bob@bücher.test", "bob@xn--bcher-kva.test", false},
        {utf8, "jörg@bücher.test", "jörg@bücher.test", true},
        {plain, "jörg@example.test", nullptr, false},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const size_t before = c.server.Transactions().size();
        const auto mail = MailFor(c.server.entry(), dir);
        AddTo(mail, "", c.recipient);
        if (!c.received) {
            EXPECT_EQ(Send(mail), 1) << c.recipient;
            EXPECT_EQ(LastCode(mail), 3) << c.recipient;
            EXPECT_EQ(LastText(mail),
                      "Error with sending sender;the server does not accept international addresses (no SMTPUTF8)\r\n");
            EXPECT_THAT(LogOf(dir), Not(HasSubstr("MAIL FROM")));
            EXPECT_EQ(c.server.Transactions().size(), before);
            continue;
        }
        ASSERT_EQ(Send(mail), 0) << c.recipient << ": " << LastText(mail);
        const auto transactions = c.server.Transactions();
        ASSERT_EQ(transactions.size(), before + 1) << c.recipient;
        EXPECT_THAT(transactions.back().rcptTos, ElementsAre(c.received)) << c.recipient;
        // The header says what the envelope says: UTF-8 only in an SMTPUTF8 transaction.
        EXPECT_THAT(transactions.back().data, HasSubstr(std::string("\r\nTo: <") + c.received + ">\r\n")) << c.recipient;
        EXPECT_EQ(std::count(transactions.back().mailOptions.begin(), transactions.back().mailOptions.end(), "SMTPUTF8"),
                  c.smtpUtf8 ? 1 : 0)
            << c.recipient;
    }
}

TEST(InternationalAddresses, ADomainThatIsNotValidIdnaFailsItsStage) {
    const SmtpServer server({"--smtputf8"});
    const TempDir dir;
    const auto mail = MailFor(server.entry(), dir);
    AddTo(mail, "", "bob@snow\u2603man.test");
    EXPECT_EQ(Send(mail), 1);
    EXPECT_EQ(LastCode(mail), 4);
    EXPECT_THAT(LastText(mail), HasSubstr("not a valid international domain name: snow\u2603man.test ("));
    EXPECT_THAT(server.Transactions(), IsEmpty());
}

TEST(InternationalAddresses, EightBitTextGoesAsItIsWith8BitMimeAndQuotedPrintableWithout) {
    const SmtpServer eightBit;
    const SmtpServer sevenBit({"--no-8bitmime"});
    for (const SmtpServer* server : {&eightBit, &sevenBit}) {
        const TempDir dir;
        const auto mail = MailFor(server->entry(), dir);
        Write(mail, &IMail::put_Charset, "utf-8");
        Write(mail, &IMail::put_TransferEncoding, 2);
        Write(mail, &IMail::put_BodyText, "Grüße aus Köln\n");
        AddTo(mail, "", "bob@example.test");
        ASSERT_EQ(Send(mail), 0) << LastText(mail);
        const auto transactions = server->Transactions();
        ASSERT_EQ(transactions.size(), 1u);
        const SmtpTransaction& received = transactions[0];
        if (server == &eightBit) {
            EXPECT_THAT(received.mailOptions, Contains("BODY=8BITMIME"));
            EXPECT_THAT(received.data, HasSubstr("Grüße aus Köln"));
        } else {
            EXPECT_THAT(received.mailOptions, Not(Contains("BODY=8BITMIME")));
            EXPECT_THAT(received.data, HasSubstr("Content-Transfer-Encoding: quoted-printable\r\n"));
            EXPECT_THAT(received.data, HasSubstr("Gr=C3=BC=C3=9Fe aus K=C3=B6ln"));
        }
        // The object keeps its own setting for the next build.
        EXPECT_EQ(Read(mail, &IMail::get_TransferEncoding), 2);
    }
}

}  // namespace
}  // namespace quillpost::test

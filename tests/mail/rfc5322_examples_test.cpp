// The example messages of RFC 5322 Appendix A, loaded into a Mail object: simple, group, reply,
// resent and traced messages, white space and comments in odd places, and the obsolete forms.
#include "platform/automation/bytes_variant.h"
#include "platform/text/text_util.h"
#include "tests/mail/mail_fixture.h"

#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

struct Example {
    const char* section;
    std::string message;  // lines end in "\n" here; loaded with CR LF
    std::string from;     // "name <address>"
    std::string to;       // each recipient as "name <address>", joined by ", "
    std::string cc;
    std::string replyTo;
    std::string subject;
    std::string body;
};

void PrintTo(const Example& example, std::ostream* os) { *os << example.section; }

std::string Listed(const std::vector<Recipient>& list) {
    std::string text;
    for (const Recipient& r : list) text += (text.empty() ? "" : ", ") + r.name + " <" + r.address + ">";
    return text;
}

const std::string kHello = "\nThis is a message just to say hello.\nSo, \"Hello\".\n";

class Rfc5322Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Rfc5322Examples, LoadAsTheirFieldsSay) {
    const Example& e = GetParam();
    auto mail = NewMail();
    VARIANT chunk;
    BytesToVariant(ReplaceAll(e.message, "\n", "\r\n"), &chunk);
    int32_t result = -1;
    ASSERT_EQ(mail->LoadMessageChunk(chunk, &result), S_OK);
    VariantClear(&chunk);
    ASSERT_EQ(result, 0);
    const CSmtpMessage& composer = mail->Composer();
    EXPECT_EQ(composer.From + " <" + composer.FromAddr + ">", e.from);
    EXPECT_EQ(Listed(composer.ToList), e.to);
    EXPECT_EQ(Listed(composer.CcList), e.cc);
    EXPECT_EQ(composer.ReplyTo, e.replyTo);
    EXPECT_EQ(composer.Subject, e.subject);
    EXPECT_EQ(composer.BodyText, ReplaceAll(e.body, "\n", "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    AppendixA, Rfc5322Examples,
    ::testing::Values(
        Example{"A.1.1", "From: John Doe <jdoe@machine.example>\nSender: Michael Jones <mjones@machine.example>\n"
                         "To: Mary Smith <mary@example.net>\nSubject: Saying Hello\nDate: Fri, 21 Nov 1997 09:55:06 -0600\n"
                         "Message-ID: <1234@local.machine.example>\n" + kHello,
                "John Doe <jdoe@machine.example>", "Mary Smith <mary@example.net>", "", "", "Saying Hello", kHello.substr(1)},
        Example{"A.1.2", "From: \"Joe Q. Public\" <john.q.public@example.com>\n"
                         "To: Mary Smith <mary@x.test>, jdoe@example.org, Who? <one@y.test>\n"
                         "Cc: <boss@nil.test>, \"Giant; \\\"Big\\\" Box\" <sysservices@example.net>\n"
                         "Date: Tue, 1 Jul 2003 10:52:37 +0200\nMessage-ID: <5678.21-Nov-1997@example.com>\n\nHi everyone.\n",
                "Joe Q. Public <john.q.public@example.com>",
                "Mary Smith <mary@x.test>,  <jdoe@example.org>, Who? <one@y.test>",
                " <boss@nil.test>, Giant; \"Big\" Box <sysservices@example.net>", "", "", "Hi everyone.\n"},
        Example{"A.1.3", "From: Pete <pete@silly.example>\n"
                         "To: A Group:Ed Jones <c@a.test>,joe@where.test,John <jdoe@one.test>;\n"
                         "Cc: Undisclosed recipients:;\nDate: Thu, 13 Feb 1969 23:32:54 -0330\n"
                         "Message-ID: <testabcd.1234@silly.example>\n\nTesting.\n",
                "Pete <pete@silly.example>", "Ed Jones <c@a.test>,  <joe@where.test>, John <jdoe@one.test>", "", "", "",
                "Testing.\n"},
        Example{"A.2", "From: Mary Smith <mary@example.net>\nTo: John Doe <jdoe@machine.example>\n"
                       "Reply-To: \"Mary Smith: Personal Account\" <smith@home.example>\nSubject: Re: Saying Hello\n"
                       "Date: Fri, 21 Nov 1997 10:01:10 -0600\nMessage-ID: <3456@example.net>\n"
                       "In-Reply-To: <1234@local.machine.example>\nReferences: <1234@local.machine.example>\n\n"
                       "This is a reply to your hello.\n",
                "Mary Smith <mary@example.net>", "John Doe <jdoe@machine.example>", "", "smith@home.example",
                "Re: Saying Hello", "This is a reply to your hello.\n"},
        // The Resent- fields are no recipients of the message.
        Example{"A.3", "Resent-From: Mary Smith <mary@example.net>\nResent-To: Jane Brown <j-brown@other.example>\n"
                       "Resent-Date: Mon, 24 Nov 1997 14:22:01 -0800\nResent-Message-ID: <78910@example.net>\n"
                       "From: John Doe <jdoe@machine.example>\nTo: Mary Smith <mary@example.net>\nSubject: Saying Hello\n"
                       "Date: Fri, 21 Nov 1997 09:55:06 -0600\nMessage-ID: <1234@local.machine.example>\n" + kHello,
                "John Doe <jdoe@machine.example>", "Mary Smith <mary@example.net>", "", "", "Saying Hello", kHello.substr(1)},
        Example{"A.4", "Received: from x.y.test\n   by example.net\n   via TCP\n   with ESMTP\n   id ABC12345\n"
                       "   for <mary@example.net>;  21 Nov 1997 10:05:43 -0600\n"
                       "Received: from node.example by x.y.test; 21 Nov 1997 10:01:22 -0600\n"
                       "From: John Doe <jdoe@node.example>\nTo: Mary Smith <mary@example.net>\nSubject: Saying Hello\n"
                       "Date: Fri, 21 Nov 1997 09:55:06 -0600\nMessage-ID: <1234@local.node.example>\n" + kHello,
                "John Doe <jdoe@node.example>", "Mary Smith <mary@example.net>", "", "", "Saying Hello", kHello.substr(1)},
        Example{"A.5", "From: Pete(A nice \\) chap) <pete(his account)@silly.test(his host)>\n"
                       "To:A Group(Some people)\n     :Chris Jones <c@(Chris's host.)public.example>,\n"
                       "         joe@example.org,\n  John <jdoe@one.test> (my dear friend); (the end of the group)\n"
                       "Cc:(Empty list)(start)Hidden recipients  :(nobody(that I know))  ;\n"
                       "Date: Thu,\n      13\n        Feb\n          1969\n      23:32\n               -0330 (Newfoundland Time)\n"
                       "Message-ID:              <testabcd.1234@silly.test>\n\nTesting.\n",
                "Pete <pete@silly.test>", "Chris Jones <c@public.example>,  <joe@example.org>, John <jdoe@one.test>", "", "",
                "", "Testing.\n"},
        Example{"A.6.1", "From: Joe Q. Public <john.q.public@example.com>\n"
                         "To: Mary Smith <@node.test:mary@example.net>, , jdoe@test  . example\n"
                         "Date: Tue, 1 Jul 2003 10:52:37 +0200\nMessage-ID: <5678.21-Nov-1997@example.com>\n\nHi everyone.\n",
                "Joe Q. Public <john.q.public@example.com>", "Mary Smith <mary@example.net>,  <jdoe@test.example>", "", "", "",
                "Hi everyone.\n"},
        Example{"A.6.2", "From: John Doe <jdoe@machine.example>\nTo: Mary Smith <mary@example.net>\nSubject: Saying Hello\n"
                         "Date: 21 Nov 97 09:55:06 GMT\nMessage-ID: <1234@local.machine.example>\n" + kHello,
                "John Doe <jdoe@machine.example>", "Mary Smith <mary@example.net>", "", "", "Saying Hello", kHello.substr(1)},
        Example{"A.6.3", "From  : John Doe <jdoe@machine(comment).  example>\nTo    : Mary Smith\n  \n"
                         "          <mary@example.net>\nSubject     : Saying Hello\n"
                         "Date  : Fri, 21\n                 Nov 1997 09(comment):   55  :  06 -0600\n"
                         "Message-ID  : <1234   @   local(blah)  .machine .example>\n" + kHello,
                "John Doe <jdoe@machine.example>", "Mary Smith <mary@example.net>", "", "", "Saying Hello",
                kHello.substr(1)}));

// The year of the obsolete date of A.6.2 is 1997.
TEST(Rfc5322Examples, ObsoleteDateYear) {
    auto mail = NewMail();
    VARIANT chunk;
    BytesToVariant("Date: 21 Nov 97 09:55:06 GMT\r\n\r\nx", &chunk);
    int32_t result = -1;
    ASSERT_EQ(mail->LoadMessageChunk(chunk, &result), S_OK);
    VariantClear(&chunk);
    SYSTEMTIME time{};
    ASSERT_TRUE(VariantTimeToSystemTime(mail->Composer().Date, &time));
    EXPECT_EQ(time.wYear, 1997);
}

}  // namespace
}  // namespace quillpost::test

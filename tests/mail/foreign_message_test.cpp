// Messages as other mail programs write them, loaded into a Mail object: folded fields, address
// lists with comments and groups, charsets, RFC 2231 parameters, a missing empty line, uuencoded
// files, CR-only line ends, NUL bytes, calendar parts and digests.
#include "compose/message_reader.h"
#include "compose/smtp_message.h"
#include "platform/automation/bytes_variant.h"
#include "platform/text/text_util.h"
#include "tests/mail/mail_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;

ComPtr<TestMail> Loaded(std::string_view bytes) {
    auto mail = NewMail();
    EXPECT_EQ(LoadBytes(mail, bytes), 0);
    return mail;
}

TEST(ForeignMessage, UnfoldingRemovesOnlyTheLineBreak) {
    const std::string crlf = "From: \"Ann\r\n Example\" <ann@x.test>\r\nTo: bob@y.test\r\n"
                             "Subject: This is a long\r\n subject\r\n\r\nbody\r\n";
    for (const std::string& message : {crlf, ReplaceAll(crlf, "\r\n", "\n")}) {
        auto mail = Loaded(message);
        EXPECT_EQ(Read(mail, &IMail::get_Subject), "This is a long subject");
        EXPECT_EQ(Read(mail, &IMail::get_From), "Ann Example");
    }

    // A subject the composer folds into several encoded-words comes back as it went in.
    auto composed = NewMail();
    const std::string subject = "Ein ziemlich langer Betreff mit Umlauten äöü, der über mehrere Wörter geht";
    Write(composed, &IMail::put_Charset, "utf-8");
    Write(composed, &IMail::put_Subject, subject);
    Write(composed, &IMail::put_FromAddr, "a@x.test");
    Write(composed, &IMail::put_BodyText, "b");
    const std::string built = Read(composed, &IMail::GetEmailContent);
    ASSERT_NE(built.find("?=\r\n\t=?"), std::string::npos) << built;
    EXPECT_EQ(Read(Loaded(built), &IMail::get_Subject), subject);
}

TEST(ForeignMessage, AddressFieldsFollowTheGrammar) {
    auto mail = Loaded("From: bbb@ddd.com (John X. Doe)\r\nReply-To: \"Desk, Front\" <desk@x.test>\r\n"
                       "To: undisclosed-recipients:;\r\nTo: \"Doe, <John>\" <j@x.test>, Team: a@x.test, b@x.test;\r\n"
                       "Cc: IETF-Announce:;\r\nCc: c@x.test (Carol)\r\n\r\nbody\r\n");
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "bbb@ddd.com");
    EXPECT_EQ(Read(mail, &IMail::get_From), "John X. Doe");
    EXPECT_EQ(Read(mail, &IMail::get_ReplyTo), "desk@x.test");
    std::vector<std::string> to, cc;
    for (const Recipient& r : mail->Composer().ToList) to.push_back(r.name + "/" + r.address);
    for (const Recipient& r : mail->Composer().CcList) cc.push_back(r.name + "/" + r.address);
    EXPECT_THAT(to, ElementsAre("Doe, <John>/j@x.test", "/a@x.test", "/b@x.test"));
    EXPECT_THAT(cc, ElementsAre("Carol/c@x.test"));
}

// Every charset name the composer accepts reads back, and the labels in use that iconv lacks.
TEST(ForeignMessage, CharsetsTheComposerWritesReadBack) {
    const struct {
        const char* charset;
        std::string text;
    } cases[] = {
        {"Shift_JIS", "日本語の件名"}, {"EUC-JP", "日本語の本文"}, {"koi8-u", "Привіт, світе"},
        {"latin1", "Café crème"},   {"cp1252", "Grüße – €"},    {"tis-620", "สวัสดีครับ"},
    };
    for (const auto& c : cases) {
        auto composed = NewMail();
        Write(composed, &IMail::put_Charset, c.charset);
        Write(composed, &IMail::put_Subject, c.text);
        Write(composed, &IMail::put_FromAddr, "a@x.test");
        Write(composed, &IMail::put_BodyText, c.text);
        const std::string built = Read(composed, &IMail::GetEmailContent);
        ASSERT_NE(built.find(c.charset), std::string::npos) << built;
        auto mail = Loaded(built);
        EXPECT_EQ(Read(mail, &IMail::get_Subject), c.text) << c.charset;
        // The composer ends a single-part body with its own line breaks.
        EXPECT_EQ(Trim(Read(mail, &IMail::get_BodyText), "\r\n"), c.text) << c.charset;
    }
    auto aliased = Loaded("Subject: =?x-sjis?B?k/qWe4zq?=\r\nContent-Type: text/plain; charset=iso-8859-8-i\r\n"
                          "Content-Transfer-Encoding: quoted-printable\r\n\r\n=F9=EC=E5=ED");
    EXPECT_EQ(Read(aliased, &IMail::get_Subject), "日本語");
    EXPECT_EQ(Read(aliased, &IMail::get_BodyText), "שלום");
}

TEST(ForeignMessage, NulBytesKeepWhatFollows) {
    auto mail = Loaded(std::string("Subject: before\0after\r\n\r\nbody\0rest", 34));
    EXPECT_EQ(Read(mail, &IMail::get_Subject), "before\xEF\xBF\xBD" "after");
    EXPECT_EQ(Read(mail, &IMail::get_BodyText), "body\xEF\xBF\xBDrest");
}

// A line that is no header field ends the header block and is the body's first line.
TEST(ForeignMessage, MissingEmptyLineKeepsTheFirstBodyLine) {
    auto mail = Loaded("Subject: s\r\nFrom: a@x.test\r\nThis line starts the body\r\nNote: not a field\r\n");
    EXPECT_EQ(Read(mail, &IMail::get_Subject), "s");
    EXPECT_EQ(Read(mail, &IMail::get_BodyText), "This line starts the body\r\nNote: not a field\r\n");
    auto part = Loaded("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
                       "first line\r\nsecond\r\n--b--\r\n");
    EXPECT_EQ(Read(part, &IMail::get_BodyText), "first line\r\nsecond\r\n");
    // An mbox "From " line before the fields is no body line.
    auto mbox = Loaded("From MAILER-DAEMON Fri Apr 06 16:46:09 2001\nSubject: bounced\n\nbody\n");
    EXPECT_EQ(Read(mbox, &IMail::get_Subject), "bounced");
    EXPECT_EQ(Read(mbox, &IMail::get_BodyText), "body\r\n");
}

TEST(ForeignMessage, UuencodedBodyDecodesTheBlockOnly) {
    const std::string block = "begin 644 fox.txt\r\nM5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RX@\r\n"
                              "+,#$R,S0U-C<X.2$`\r\n`\r\nend\r\n";
    auto mail = Loaded("Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uue\r\n\r\n" + block);
    EXPECT_EQ(Read(mail, &IMail::get_BodyText), "The quick brown fox jumps over the lazy dog. 0123456789!");
}

TEST(ForeignMessage, CrOnlyLineEnds) {
    auto mail = Loaded("From: Ann <a@x.test>\rTo: b@y.test\rSubject: old\r Mac\r\rbody\rline\r");
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "a@x.test");
    EXPECT_EQ(Read(mail, &IMail::get_From), "Ann");
    EXPECT_EQ(Read(mail, &IMail::get_Subject), "old Mac");
    EXPECT_EQ(Read(mail, &IMail::GetAllRecipients), "b@y.test;");
    EXPECT_EQ(Read(mail, &IMail::get_BodyText), "body\r\nline\r\n");
}

// Build, load and build again give the same structure: the calendar part returns to its place.
TEST(ForeignMessage, CalendarPartLoadsAsTheCalendar) {
    auto composed = NewMail();
    Write(composed, &IMail::put_FromAddr, "a@x.test");
    Write(composed, &IMail::put_BodyFormat, 1);
    Write(composed, &IMail::put_BodyText, "<p>invite</p>");
    Write(composed, &IMail::put_AltBody, "invite");
    ASSERT_EQ(composed->AddCalendar(MakeBstr("BEGIN:VCALENDAR\r\nEND:VCALENDAR").get(), MakeBstr("REQUEST").get()), S_OK);
    const std::string built = Read(composed, &IMail::GetEmailContent);
    auto mail = Loaded(built);
    EXPECT_EQ(mail->Composer().CalendarMethod, "REQUEST");
    EXPECT_EQ(Trim(mail->Composer().CalendarContent, "\r\n"), "BEGIN:VCALENDAR\r\nEND:VCALENDAR");
    EXPECT_TRUE(mail->Composer().Attachments.empty());
    const std::string rebuilt = Read(mail, &IMail::GetEmailContent);
    EXPECT_EQ(Count(rebuilt, "Content-Type: text/calendar; method=REQUEST"), 1u) << rebuilt;
    EXPECT_EQ(Count(rebuilt, "multipart/alternative"), Count(built, "multipart/alternative"));
    EXPECT_EQ(Count(rebuilt, "multipart/mixed"), 0u);
}

// What the composer writes reads back: names with quotes, commas and non-ASCII letters, and an
// attachment whose file name is not ASCII.
TEST(ForeignMessage, ComposedNamesAndFileNamesReadBack) {
    auto composed = NewMail();
    Write(composed, &IMail::put_Charset, "utf-8");
    Write(composed, &IMail::put_From, "Doe, \"JJ\" Jöhn");
    Write(composed, &IMail::put_FromAddr, "jj@x.test");
    Write(composed, &IMail::put_BodyText, "see the file");
    int32_t result = -1;
    ASSERT_EQ(composed->AddRecipient(MakeBstr("Zoë <Ünïcode>, Name").get(), MakeBstr("z@x.test").get(), 0, &result), S_OK);
    VARIANT stream;
    BytesToVariant("file content\r\n", &stream);
    ASSERT_EQ(composed->AddAttachment1(MakeBstr("Überblick 2027, \"final\".txt").get(), stream, &result), S_OK);
    VariantClear(&stream);
    ASSERT_EQ(result, 0);
    const std::string built = Read(composed, &IMail::GetEmailContent);

    auto mail = Loaded(built);
    EXPECT_EQ(Read(mail, &IMail::get_From), "Doe, \"JJ\" Jöhn") << built;
    EXPECT_EQ(Read(mail, &IMail::get_FromAddr), "jj@x.test");
    ASSERT_EQ(mail->Composer().ToList.size(), 1u) << built;
    EXPECT_EQ(mail->Composer().ToList[0].name, "Zoë <Ünïcode>, Name");
    const auto& parts = mail->Composer().Attachments;
    ASSERT_EQ(parts.size(), 1u) << built;
    const std::unique_ptr<MimeNode> root = BuildMimeTree(parts[0].text);
    EXPECT_EQ(PartFileName(*root->children.at(0), parts[0].text), "Überblick 2027, \"final\".txt") << parts[0].text;
    EXPECT_EQ(DecodePartBytes(*root->children.at(0), parts[0].text), "file content\r\n");
}

// The untyped parts of a digest are messages, carried over as such, never taken as the body.
TEST(ForeignMessage, DigestPartsAreMessages) {
    auto mail = Loaded("Subject: digest\r\nContent-Type: multipart/digest; boundary=d\r\n\r\n"
                       "--d\r\n\r\nFrom: one@x.test\r\nSubject: first\r\n\r\nfirst body\r\n"
                       "--d\r\n\r\nFrom: two@x.test\r\nSubject: second\r\n\r\nsecond body\r\n--d--\r\n");
    const auto& parts = mail->Composer().Attachments;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].text, "Content-Type: message/rfc822\r\n\r\nFrom: one@x.test\r\nSubject: first\r\n\r\nfirst body\r\n");
    EXPECT_EQ(Read(mail, &IMail::get_BodyText), "");
}

}  // namespace
}  // namespace quillpost::test

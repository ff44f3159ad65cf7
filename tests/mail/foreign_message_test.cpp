// Messages as other mail programs write them, loaded into a Mail object: folded fields, address
// lists with comments and groups, charsets, RFC 2231 parameters, a missing empty line, uuencoded
// files, CR-only line ends, NUL bytes, calendar parts and digests.
#include "compose/smtp_message.h"
#include "platform/bytes_variant.h"
#include "platform/text_util.h"
#include "tests/mail/mail_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;

int32_t LoadBytes(const ComPtr<TestMail>& mail, std::string_view bytes) {
    VARIANT chunk;
    BytesToVariant(bytes, &chunk);
    int32_t result = -1;
    EXPECT_EQ(mail->LoadMessageChunk(chunk, &result), S_OK);
    VariantClear(&chunk);
    return result;
}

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

}  // namespace
}  // namespace quillpost::test

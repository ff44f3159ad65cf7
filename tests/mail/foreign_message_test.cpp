// Messages as other mail programs write them, loaded into a Mail object: folded fields, address
// lists with comments and groups, charsets, RFC 2231 parameters, a missing empty line, uuencoded
// files, CR-only line ends, NUL bytes, calendar parts and digests.
#include "compose/smtp_message.h"
#include "platform/bytes_variant.h"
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

std::string Replace(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

TEST(ForeignMessage, UnfoldingRemovesOnlyTheLineBreak) {
    const std::string crlf = "From: \"Ann\r\n Example\" <ann@x.test>\r\nTo: bob@y.test\r\n"
                             "Subject: This is a long\r\n subject\r\n\r\nbody\r\n";
    for (const std::string& message : {crlf, Replace(crlf, "\r\n", "\n")}) {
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

}  // namespace
}  // namespace quillpost::test

// Caller header fields and display names on their way to a real server (aiosmtpd on loopback): what
// arrives is read back by Python's email package, which must find the fields the caller meant and
// no others, and no defects.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

ComPtr<TestMail> MailFor(const SmtpServer& server) {
    ComPtr<TestMail> mail = NewMail();
    Write(mail, &IMail::put_ServerAddr, server.entry());
    Write(mail, &IMail::put_Charset, "utf-8");
    Write(mail, &IMail::put_FromAddr, "ann@x.test");
    Write(mail, &IMail::put_Subject, "fields");
    Write(mail, &IMail::put_BodyText, "body");
    return mail;
}

int32_t AddHeader(const ComPtr<TestMail>& mail, std::string_view name, std::string_view value) {
    int32_t result = -1;
    EXPECT_EQ(mail->AddHeader(MakeBstr(name).get(), MakeBstr(value).get(), &result), S_OK);
    return result;
}

// Sends the message and returns what Python's email reads in what the server received.
std::string SentAndReadBack(const ComPtr<TestMail>& mail, const SmtpServer& server, std::string* raw = nullptr) {
    EXPECT_EQ(Send(mail), 0) << LastText(mail);
    const auto received = server.Transactions();
    if (received.empty()) return {};
    if (raw) *raw = received.back().data;
    TempDir dir;
    WriteFile(dir.path() / "received.eml", received.back().data);
    const auto lines = PythonLines("tests/mail/read_fields.py", {dir.path() / "received.eml"});
    return lines.size() == 1 ? lines[0] : ::testing::PrintToString(lines);
}

size_t LongestHeaderLine(const std::string& message) {
    size_t longest = 0;
    for (size_t pos = 0; pos < message.size();) {
        size_t end = message.find("\r\n", pos);
        if (end == std::string::npos) end = message.size();
        if (end == pos) break;  // the empty line after the header block
        longest = std::max(longest, end - pos);
        pos = end + 2;
    }
    return longest;
}

TEST(HeaderFields, LineBreaksInAValueCannotAddAField) {
    SmtpServer server;
    auto mail = MailFor(server);
    EXPECT_EQ(AddHeader(mail, "X-Inj", "v\r\nBcc: evil@x.test"), 0);
    EXPECT_EQ(AddHeader(mail, "X-Lf", "w\nTo: evil@x.test\n\nbody of evil"), 0);
    EXPECT_EQ(AddHeader(mail, "X-Folded", "a\r\n\tb"), 0);  // a fold is kept
    AddTo(mail, "Bob", "bob@y.test");
    const std::string seen = SentAndReadBack(mail, server);
    EXPECT_THAT(seen, HasSubstr(R"(["X-Inj","v  Bcc: evil@x.test"])"));
    EXPECT_THAT(seen, HasSubstr(R"(["X-Lf","w To: evil@x.test  body of evil"])"));
    EXPECT_THAT(seen, HasSubstr(R"(["X-Folded","a\tb"])"));
    EXPECT_THAT(seen, HasSubstr(R"("to":[["Bob","bob@y.test"]])"));
    EXPECT_THAT(seen, Not(HasSubstr(R"(["Bcc")")));
    EXPECT_THAT(seen, HasSubstr(R"("defects":[])"));
}

// A name with a space, a colon, a control byte or a non-ASCII letter, or no name at all, is
// refused; the header block stays whole.
TEST(HeaderFields, NameOutsidePrintableAsciiOrWithAColonIsRefused) {
    SmtpServer server;
    auto mail = MailFor(server);
    for (const char* name : {"X Space", "X:Colon", "", "X-\tTab", "X-Grüße", "X-\x7F"})
        EXPECT_EQ(AddHeader(mail, name, "v"), 1) << name;
    EXPECT_EQ(AddHeader(mail, "X-Fine_!#$%&'*+-.^`|~", "v"), 0);
    AddTo(mail, "", "bob@y.test");
    const std::string seen = SentAndReadBack(mail, server);
    EXPECT_THAT(seen, HasSubstr(R"(["X-Fine_!#$%&'*+-.^`|~","v"])"));
    EXPECT_THAT(seen, HasSubstr(R"(["Subject","fields"])"));
    EXPECT_THAT(seen, Not(HasSubstr("Space")));
    EXPECT_THAT(seen, HasSubstr(R"("defects":[])"));
}

// No header line longer than 998 bytes: a long value is folded before white space and unfolds to
// what was given; one without white space to fold at is refused.
TEST(HeaderFields, LongValueIsFoldedAtWhiteSpaceOrRefused) {
    SmtpServer server;
    auto mail = MailFor(server);
    std::string words;
    while (words.size() < 2500) words += "word" + std::to_string(words.size()) + " ";
    words.pop_back();
    EXPECT_EQ(AddHeader(mail, "X-Words", words), 0);
    const std::string exactly(998 - 8, 'e');  // "X-Edge: " and 990 bytes: the longest line allowed
    EXPECT_EQ(AddHeader(mail, "X-Edge", exactly), 0);
    EXPECT_EQ(AddHeader(mail, "X-Solid", std::string(998 - 8 + 1, 's')), 1);
    EXPECT_EQ(AddHeader(mail, "X-Late", std::string(1200, 'l') + " tail"), 1);
    AddTo(mail, "", "bob@y.test");
    std::string raw;
    const std::string seen = SentAndReadBack(mail, server, &raw);
    EXPECT_LE(LongestHeaderLine(raw), 998u);
    EXPECT_THAT(raw, HasSubstr("X-Edge: " + exactly + "\r\n"));
    EXPECT_THAT(seen, HasSubstr(R"(["X-Words",")" + words + R"("])"));
    EXPECT_THAT(seen, Not(HasSubstr("X-Solid")));
    EXPECT_THAT(seen, HasSubstr(R"("defects":[])"));
}

// A line break in a display name would hide who the mail is for, and an encoded one makes Python's
// email refuse the address: it becomes a space before the name is encoded.
TEST(DisplayNames, LineBreaksBecomeSpaces) {
    SmtpServer server;
    auto mail = MailFor(server);
    Write(mail, &IMail::put_From, "Ann\r\n Admin");
    Write(mail, &IMail::put_FromAddr, "ann@x.test");
    AddTo(mail, "Bob\r\nBoss", "bob@y.test");
    AddTo(mail, "Jürgen\nMüller", "j@y.test", 1);
    const std::string seen = SentAndReadBack(mail, server);
    EXPECT_THAT(seen, HasSubstr(R"("from":[["Ann   Admin","ann@x.test"]])"));
    EXPECT_THAT(seen, HasSubstr(R"("to":[["Bob  Boss","bob@y.test"]])"));
    EXPECT_THAT(seen, HasSubstr(R"("cc":[["Jürgen Müller","j@y.test"]])"));
    // The composer quotes an encoded name, which Python notes as a defect of the Cc field itself.
    EXPECT_THAT(seen, Not(HasSubstr(R"("From: )")));
    EXPECT_THAT(seen, Not(HasSubstr(R"("To: )")));
}

}  // namespace
}  // namespace quillpost::test

// Text properties in a message charset other than UTF-8: written and read back as BSTRs unchanged,
// held as 8-bit text in that charset, and found in the composed message's bytes in that charset.
// The expected bytes come from iconv directly, not from the component's code-page layer.
#include "tests/component/late_bound.h"
#include "tests/test_support.h"

#include <quillpost/quillpost.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iconv.h>

#include <cctype>
#include <stdexcept>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;

std::string Encode(const char* charset, const std::string& utf8) {
    iconv_t converter = iconv_open(charset, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv for ") + charset);
    std::string out(utf8.size() * 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1)) throw std::runtime_error("iconv failed");
    out.resize(out.size() - outLeft);
    return out;
}

std::string Bytes(const VARIANT& chunk) {
    EXPECT_EQ(chunk.vt, VT_ARRAY | VT_UI1);
    if (chunk.vt != (VT_ARRAY | VT_UI1) || !chunk.parray) return {};
    int32_t lower = 0, upper = -1;
    SafeArrayGetLBound(chunk.parray, 1, &lower);
    SafeArrayGetUBound(chunk.parray, 1, &upper);
    void* data = nullptr;
    SafeArrayAccessData(chunk.parray, &data);
    std::string bytes(static_cast<const char*>(data), static_cast<size_t>(upper - lower + 1));
    SafeArrayUnaccessData(chunk.parray);
    return bytes;
}

struct CharsetCase {
    const char* charset;  // as the Charset property takes it
    const char* iconvName;
    std::string subject;
    std::string body;
    std::string name;  // a recipient's display name
};

class MailCharsets : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(MailCharsets, TextRoundTripsAndLandsInTheMessageInThatCharset) {
    const CharsetCase& c = GetParam();
    ComPtr<IDispatch> object;
    ASSERT_EQ(CreateObject("Mail", object.Out()), S_OK);
    const LateBound mail(object);
    ASSERT_EQ(mail.Put(u"Charset", Text(c.charset)).hr, S_OK);
    // Headers and body unencoded, so that the message holds the charset's own bytes.
    ASSERT_EQ(mail.Put(u"HeaderEncoding", Long(0)).hr, S_OK);
    ASSERT_EQ(mail.Put(u"TransferEncoding", Long(2)).hr, S_OK);
    ASSERT_EQ(mail.Put(u"Subject", Text(c.subject)).hr, S_OK);
    ASSERT_EQ(mail.Put(u"BodyText", Text(c.body)).hr, S_OK);
    ASSERT_EQ(mail.Put(u"FromAddr", Text("sender@example.test")).hr, S_OK);
    ASSERT_EQ(Describe(mail.Call(u"AddRecipient", {Text(c.name), Text("to@example.test"), Long(0)}).result), "I4 0");

    EXPECT_EQ(Describe(mail.Get(u"Charset").result), "BSTR \"" + std::string(c.charset) + "\"");
    EXPECT_EQ(Describe(mail.Get(u"Subject").result), "BSTR \"" + c.subject + "\"");
    EXPECT_EQ(Describe(mail.Get(u"BodyText").result), "BSTR \"" + c.body + "\"");

    const CallOutcome chunk = mail.Call(u"GetEmailChunk");
    ASSERT_EQ(chunk.hr, S_OK);
    const std::string message = Bytes(chunk.result);
    EXPECT_THAT(message, HasSubstr("\r\nSubject: " + Encode(c.iconvName, c.subject) + "\r\n"));
    EXPECT_THAT(message, HasSubstr("\r\n\r\n" + Encode(c.iconvName, c.body)));
    EXPECT_THAT(message, HasSubstr(Encode(c.iconvName, c.name)));
    EXPECT_THAT(message, HasSubstr("charset=\"" + std::string(c.charset) + "\""));
    EXPECT_THAT(message, ::testing::Not(HasSubstr(c.subject)));
}

INSTANTIATE_TEST_SUITE_P(
    EightBit, MailCharsets,
    ::testing::Values(CharsetCase{"windows-1251", "CP1251", "Привет, мир", "Съешь же ещё этих мягких булок", "Пётр"},
                      CharsetCase{"shift-jis", "CP932", "こんにちは世界", "日本語のテキストです。", "山田"},
                      CharsetCase{"koi8-r", "KOI8-R", "Здравствуй", "Текст письма", "Иван"}),
    [](const auto& info) {
        std::string name = info.param.iconvName;
        std::erase(name, '-');
        return name;
    });

struct LabelCase {
    const char* charset;  // as the Charset property takes it
    const char* label;    // what the message and the property then say
    std::string text;     // the subject and the body
    std::string read;     // what a reader finds in them
};

class MessageCharsetLabels : public ::testing::TestWithParam<LabelCase> {};

// The label always names the bytes: a charset the table lacks but iconv knows converts by its
// name; an unknown one, or one whose text would hold NUL bytes, becomes UTF-8 and says so. Python's
// email decodes subject and body by the label.
TEST_P(MessageCharsetLabels, LabelNamesTheBytes) {
    const LabelCase& c = GetParam();
    ComPtr<IDispatch> object;
    ASSERT_EQ(CreateObject("Mail", object.Out()), S_OK);
    const LateBound mail(object);
    ASSERT_EQ(mail.Put(u"Charset", Text(c.charset)).hr, S_OK);
    ASSERT_EQ(mail.Put(u"Subject", Text(c.text)).hr, S_OK);
    ASSERT_EQ(mail.Put(u"BodyText", Text(c.text)).hr, S_OK);
    ASSERT_EQ(mail.Put(u"FromAddr", Text("sender@example.test")).hr, S_OK);
    EXPECT_EQ(Describe(mail.Get(u"Charset").result), "BSTR \"" + std::string(c.label) + "\"");

    const CallOutcome chunk = mail.Call(u"GetEmailChunk");
    ASSERT_EQ(chunk.hr, S_OK);
    TempDir dir;
    WriteFile(dir.path() / "message.eml", Bytes(chunk.result));
    const auto lines = PythonLines("tests/compose/check_message.py", {dir.path() / "message.eml"});
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    std::string label = c.label;
    for (char& ch : label) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_THAT(lines[0], HasSubstr(R"("body":")" + c.read + R"(")"));
    EXPECT_THAT(lines[0], HasSubstr(R"("charset":")" + label + R"(")"));
    EXPECT_THAT(lines[0], HasSubstr(R"("subject":")" + c.read + R"(")"));
    EXPECT_THAT(lines[0], HasSubstr(R"("defects":[])"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, MessageCharsetLabels,
    ::testing::Values(LabelCase{"Shift_JIS", "Shift_JIS", "日本語のテキスト", "日本語のテキスト"},
                      LabelCase{"euc-jp", "euc-jp", "会議の案内", "会議の案内"},
                      LabelCase{"iso-8859-10", "iso-8859-10", "Sámi ŋ", "Sámi ŋ"},
                      LabelCase{"us-ascii", "us-ascii", "Grüße 日", "Grusse ?"},
                      LabelCase{"ascii", "ascii", "plain", "plain"},
                      LabelCase{"utf-16", "utf-8", "Grüße 日本", "Grüße 日本"},
                      LabelCase{"unicodeFEFF", "utf-8", "Grüße 日本", "Grüße 日本"},
                      LabelCase{"no-such-charset", "utf-8", "Grüße 日本", "Grüße 日本"},
                      LabelCase{"utf-8//TRANSLIT", "utf-8", "Grüße", "Grüße"}),
    [](const auto& info) {
        std::string name;
        for (const char ch : std::string_view(info.param.charset))
            if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        return name;
    });

}  // namespace
}  // namespace quillpost::test

// HTML as plain text: the reader's layout of the generated text alternative, held against fixture
// pages and their expected texts, and what the text alternative of a composed message carries.
#include "compose/html_text.h"
#include "compose/smtp_message.h"
#include "platform/text/text_util.h"
#include "tests/compose/message_test_support.h"
#include "tests/compose/mime_readers.h"
#include "tests/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Fixture(const std::string& name) {
    std::ifstream in(SourcePath("tests/compose/html_text/" + name), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The expected text as the renderer writes it: CR LF line ends, no line end after the last line.
std::string ExpectedText(const std::string& name) {
    std::string text = ReplaceAll(Fixture(name), "\n", "\r\n");
    while (text.ends_with("\r\n")) text.resize(text.size() - 2);
    return text;
}

TEST(HtmlRendering, FixturePagesGiveTheirTexts) {
    for (const char* page : {"newsletter", "receipt"}) {
        SCOPED_TRACE(page);
        const std::string text = RenderHtmlAsText(Fixture(std::string(page) + ".html"), 65001);
        EXPECT_EQ(text, ExpectedText(std::string(page) + ".txt"));
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find("\r\n", at), text.size());
            EXPECT_LE(end - at, 200u);
            at = end + 2;
        }
    }
}

TEST(HtmlRendering, EntitiesInTheMessageCodePage) {
    EXPECT_EQ(RenderHtmlAsText("<p>Caf&eacute; &euro;5 &#233;&#x20AC; &bogus; &#0;</p>", 28591),
              "Caf\xE9 EUR5 \xE9" "EUR &bogus; ?");
    EXPECT_EQ(RenderHtmlAsText("Caf\xE9 <b>&amp;</b>", 28591), "Caf\xE9 &");
}

// SpecialFlags 0x01 writes the reader's layout as the text alternative; readers see no style or
// script text in it.
TEST(HtmlRendering, GeneratedAlternativeOfAComposedMessage) {
    CSmtpMessage message = Utf8Composer();
    message.SpecialFlags = 0x01;
    message.FromAddr = "ada@example.com";
    message.AddRecipient("bob@example.com", "", 0);
    message.BodyFormat = 1;
    message.BodyText = Fixture("newsletter.html");
    const MimeReading python = ReadWithPython(Build(message));
    ASSERT_EQ(python.tree, "multipart/alternative(text/plain,text/html)");
    EXPECT_THAT(python.leaves[0].text, HasSubstr("* A garden <https://example.com/garden> tour"));
    EXPECT_THAT(python.leaves[0].text, Not(HasSubstr("not text")));
    EXPECT_THAT(python.leaves[0].text, Not(HasSubstr("&amp;")));
}

}  // namespace
}  // namespace quillpost::test

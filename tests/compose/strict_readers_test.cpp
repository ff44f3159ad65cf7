// What the composer writes as strict readers see it: display names that hold quotes, commas,
// backslashes and 8-bit text in every header encoding, read back mailbox by mailbox by Python's email
// (with its header defects) and by GMime.
#include "compose/smtp_message.h"
#include "tests/compose/message_test_support.h"
#include "tests/compose/mime_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Line(std::string_view field, std::string_view name, std::string_view address) {
    return std::string(field) + "\t" + std::string(name) + "\t" + std::string(address) + "\n";
}

struct NameCase {
    const char* name;
    uint32_t headerEncoding;
};

class DisplayNames : public ::testing::TestWithParam<NameCase> {};

// Whatever a display name holds, each field names exactly the mailboxes it was given, with the name
// read back unchanged, and no header carries a defect.
TEST_P(DisplayNames, EveryMailboxReadsBackAsWritten) {
    const NameCase& c = GetParam();
    CSmtpMessage message = Utf8Composer();
    message.HeaderEncoding = c.headerEncoding;
    message.From = c.name;
    message.FromAddr = "alice@example.com";
    // A Reply-To text is split at its first "<", so its name is one without one.
    const bool replyTo = std::string_view(c.name).find('<') == std::string_view::npos;
    if (replyTo) message.ReplyTo = std::string(c.name) + " <reply@example.com>";
    message.AddRecipient("bob@example.com", c.name, 0);
    message.AddRecipient("dave@example.com", "Dave", 0);
    message.AddRecipient("carol@example.com", c.name, 1);
    message.Subject = "names";
    message.BodyText = "Hello.";
    const std::string text = Build(message);

    std::string expected = Line("From", c.name, "alice@example.com");
    if (replyTo) expected += Line("Reply-To", c.name, "reply@example.com");
    expected += Line("To", c.name, "bob@example.com") + Line("To", "Dave", "dave@example.com");
    expected += Line("Cc", c.name, "carol@example.com");
    EXPECT_EQ(AddressesWithPython(text), expected + "defects:\n") << text;
    EXPECT_EQ(AddressesWithGMime(text), expected) << text;
}

INSTANTIATE_TEST_SUITE_P(
    QuotesCommasAndEncodings, DisplayNames,
    ::testing::Values(NameCase{"Bob\" <evil@attacker.example>, \"y", 0},
                      NameCase{"Bob\" <evil@attacker.example>, \"y", 1},
                      NameCase{"Bob\" <evil@attacker.example>, \"y", 2},
                      NameCase{"Eve\", evil@attacker.example, \"x", 1},
                      NameCase{"back\\slash \\\" and \"quotes\" too", 0},
                      NameCase{"Smith, John", 1},
                      NameCase{"Ann  Lee \xC3\xA9t\xC3\xA9 Z", 1},
                      NameCase{"M\xC3\xBCller, Hans <hm>", 1},
                      NameCase{"M\xC3\xBCller, \"Hans\" (x) <hm>; =?_", 2},
                      NameCase{"\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", 2}));

// An encoded display name stands bare: RFC 2047 forbids encoded-words inside quotes.
TEST(DisplayNames, EncodedWordsAreNeverQuoted) {
    for (const uint32_t encoding : {1u, 2u}) {
        CSmtpMessage message = Utf8Composer();
        message.HeaderEncoding = encoding;
        message.From = "J\xC3\xB6rg";
        message.FromAddr = "joerg@example.com";
        message.AddRecipient("bob@example.com", "Bj\xC3\xB6rn", 0);
        const std::string text = Build(message);
        EXPECT_THAT(text, Not(HasSubstr("\"=?"))) << text;
        EXPECT_THAT(*HeaderValue(text, "From"), ::testing::StartsWith("=?utf-8?")) << text;
    }
}

}  // namespace
}  // namespace quillpost::test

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

struct FileNameCase {
    const char* charset;
    uint32_t codePage;
    uint32_t headerEncoding;
    const char* name;  // UTF-8, as the Mail object hands it over
};

class FileNames : public ::testing::TestWithParam<FileNameCase> {};

// Both readers give back the name in every charset; Content-Disposition carries an encoded name as an
// RFC 2231 parameter without defects (name="=?...?=" in Content-Type stays for older readers).
TEST_P(FileNames, ReadBackAsGiven) {
    const FileNameCase& c = GetParam();
    CSmtpMessage message;
    message.Charset = c.charset;
    message.CodePage = c.codePage;
    message.HeaderEncoding = c.headerEncoding;
    message.FromAddr = "ada@example.com";
    message.AddRecipient("bob@example.com", "", 0);
    message.BodyText = "see the file";
    message.AddEncodedPart(c.name, "file bytes", {}, "application/octet-stream");
    const std::string text = Build(message);

    const MimeReading python = ReadWithPython(text);
    const MimeReading gmime = ReadWithGMime(text);
    ASSERT_EQ(python.leaves.size(), 2u) << text;
    ASSERT_EQ(gmime.leaves.size(), 2u) << text;
    EXPECT_EQ(python.leaves[1].filename, c.name) << text;
    EXPECT_EQ(gmime.leaves[1].filename, c.name) << text;
    EXPECT_THAT(AddressesWithPython(text), Not(HasSubstr("Content-Disposition:"))) << text;
}

INSTANTIATE_TEST_SUITE_P(
    EveryCharset, FileNames,
    ::testing::Values(FileNameCase{"utf-8", 65001, 1, "Gr\xC3\xBC\xC3\x9F" "e.txt"},
                      FileNameCase{"utf-8", 65001, 2, "Gr\xC3\xBC\xC3\x9F" "e \"x\".txt"},
                      FileNameCase{"utf-8", 65001, 1, "say \"hi\" \\ there.txt"},
                      FileNameCase{"iso-2022-jp", 50220, 1, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"},
                      FileNameCase{"iso-2022-jp", 50220, 2, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"},
                      FileNameCase{"iso-8859-1", 28591, 1, "caf\xC3\xA9 menu;a=b.pdf"},
                      FileNameCase{"utf-8", 65001, 1,
                                   "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                                   "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC"
                                   " a long name that takes several continuation lines to write.txt"}));

// An attached message goes as message/rfc822 in 7bit or 8bit with CR LF line ends, so that readers
// open it; bytes that no such part can carry go as application/octet-stream, byte for byte.
TEST(AttachedMessages, TravelAsThemselvesOrAsBytes) {
    const std::string inner = "From: a@example.com\nSubject: Inner \xC3\xA9\nContent-Type: text/plain; charset=utf-8\n"
                              "\nfirst line\nsecond line \xC3\xA9\n";
    constexpr char kBinary[] = "From: a@example.com\r\n\r\nNUL \0 inside\r\n";
    const std::string binary(kBinary, sizeof kBinary - 1);
    CSmtpMessage message = Utf8Composer();
    message.FromAddr = "ada@example.com";
    message.AddRecipient("bob@example.com", "", 0);
    message.BodyText = "forwarded";
    message.AddEncodedPart("note.eml", inner, {}, "message/rfc822");
    message.AddEncodedPart("broken.eml", binary, {}, "message/rfc822");
    const std::string text = Build(message);

    EXPECT_THAT(text, HasSubstr("Content-Type: message/rfc822;\r\n\tname=\"note.eml\"\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n"));
    EXPECT_THAT(text, HasSubstr("\r\n\r\nfirst line\r\nsecond line \xC3\xA9\r\n"));
    const MimeReading python = ReadWithPython(text);
    EXPECT_EQ(python.tree, "multipart/mixed(text/plain,message/rfc822(text/plain),application/octet-stream)") << text;
    EXPECT_EQ(ReadWithGMime(text).tree, "multipart/mixed(text/plain,message/rfc822,application/octet-stream)");
    ASSERT_EQ(python.leaves.size(), 3u);
    EXPECT_EQ(python.leaves[1].text, "\"first line\\nsecond line \xC3\xA9\"");
    EXPECT_EQ(python.leaves[2].sha256, Sha256Hex(binary));
    EXPECT_EQ(python.leaves[2].filename, "broken.eml");
    EXPECT_EQ(python.defects, "");
}

size_t LongestLine(std::string_view text) {
    size_t longest = 0;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find("\r\n", at), text.size());
        longest = std::max(longest, end - at);
        at = end + 2;
    }
    return longest;
}

// Unwrapped 7bit and 8bit bodies keep their lines, and a line over 998 bytes goes quoted-printable,
// in the single part, the HTML part and its text alternative alike.
TEST(LongLines, UnwrappedBodiesNeverExceedTheLineLimit) {
    const std::string longLine = "start " + std::string(2000, 'x') + " end";
    for (const uint32_t encoding : {1u, 2u}) {
        for (const bool html : {false, true}) {
            SCOPED_TRACE(std::to_string(encoding) + (html ? " html" : " text"));
            CSmtpMessage message = Utf8Composer();
            message.FromAddr = "ada@example.com";
            message.AddRecipient("bob@example.com", "", 0);
            message.NoWrapBody = true;
            message.TransferEncoding = encoding;
            message.BodyFormat = html ? 1 : 0;
            message.BodyText = html ? "<p>" + longLine + "</p>" : "short line\r\n" + longLine;
            if (html) message.AltBody = longLine;
            const std::string text = Build(message);
            EXPECT_LE(LongestLine(text), 998u);
            EXPECT_THAT(text, HasSubstr("Content-Transfer-Encoding: quoted-printable\r\n"));
            const MimeReading python = ReadWithPython(text);
            ASSERT_EQ(python.leaves.size(), html ? 2u : 1u) << python.tree;
            EXPECT_EQ(python.leaves.back().text, html ? "\"<p>" + longLine + "</p>\"" : "\"short line\\n" + longLine + "\"");
            if (html) {
                EXPECT_EQ(python.leaves[0].text, "\"" + longLine + "\"");
            }
        }
    }
    CSmtpMessage message = Utf8Composer();
    message.NoWrapBody = true;
    message.TransferEncoding = 1;
    message.BodyText = std::string(998, 'y');
    EXPECT_THAT(Build(message), HasSubstr("Content-Transfer-Encoding: 7bit\r\n"));
}

}  // namespace
}  // namespace quillpost::test

// The multipart structure: every combination of text alternative, inline parts, attachments and a
// calendar part, read back by Python's email and by GMime; stored parts with their bytes, names and
// Content-IDs; boundaries that never occur in a part; part names that cannot add header lines.
#include "compose/smtp_message.h"
#include "tests/compose/message_test_support.h"
#include "tests/compose/mime_readers.h"
#include "tests/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds HTML messages with varying parts and flags and checks the result twice: as raw text where
// exact lines matter, and through the Python and GMime readers where the structure does. Most
// tests start from HtmlMessage, change the fields they are about, call Build and compare the tree
// and leaves that come back. The image and document constants hold bytes that text handling would
// damage, so equal SHA-256 values show that a part survived encoding. The later tests cover
// boundaries, Content-IDs, part names, the derived plain text and an empty part.
const std::string kImage("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-binary\xff\xfe", 26);
// Multiplying by 7 steps through all 256 byte values before repeating, because 7 and 256 share no
// factor: 0, 7, 14 up to 252, then 259 % 256 = 3. Nulls, CR, LF and high bytes therefore all occur
// in the attachment.
const std::string kDocument = [] {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 % 256);
    return bytes;
}();

// Common starting point: an HTML body, one recipient and no flags, so that each test sets just the
// flags it needs. Without further parts the message is not multipart, which the last test relies
// on.
CSmtpMessage HtmlMessage() {
    CSmtpMessage message = Utf8Composer();
    message.SpecialFlags = 0;
    message.FromAddr = "ada@quillpost.test";
    message.AddRecipient("bob@example.test", "Bob", 0);
    message.Subject = "Structure";
    message.BodyFormat = 1;
    message.BodyText = "<p>Hello <b>Bob</b></p>";
    return message;
}

// One combination of parts and the tree both parsers must report for it, written in the notation
// of MimeReading::tree.
struct Row {
    const char* name;
    bool alt, inl, att, cal;
    const char* tree;
};

class Structure : public ::testing::TestWithParam<Row> {};

TEST_P(Structure, ReadBackByBothParsers) {
    const Row& row = GetParam();
    CSmtpMessage message = HtmlMessage();
    if (row.alt) message.AltBody = "Hello Bob";
    if (row.cal) {
        message.CalendarContent = "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR";
        message.CalendarMethod = "REQUEST";
    }
    std::string cid;
    if (row.inl) {
        // The returned Content-ID goes into the img reference and is compared below with the one
        // the parser finds, which ties the HTML to its image.
        cid = message.AddInlineFromData("logo.png", kImage);
        message.BodyText += "<img src=\"cid:" + cid + "\">";
    }
    if (row.att) message.AddEncodedPart("report.pdf", kDocument, {}, {});
    const std::string text = Build(message);

    const MimeReading python = ReadWithPython(text);
    const MimeReading gmime = ReadWithGMime(text);
    EXPECT_EQ(python.tree, row.tree) << text;
    EXPECT_EQ(gmime.tree, row.tree);
    EXPECT_EQ(python.defects, "");
    // Must stop the test on a mismatch, because the loop indexes the GMime leaves with positions
    // from the Python list.
    ASSERT_EQ(python.leaves.size(), gmime.leaves.size());
    for (size_t i = 0; i < python.leaves.size(); ++i) {
        const MimeLeaf& leaf = python.leaves[i];
        if (leaf.type == "image/png") {
            EXPECT_EQ(leaf.sha256, Sha256Hex(kImage));
            EXPECT_EQ(leaf.cid, cid);
            EXPECT_EQ(leaf.headers, "Content-Type,Content-Transfer-Encoding,Content-ID");
        } else if (leaf.type == "application/pdf") {
            EXPECT_EQ(leaf.sha256, Sha256Hex(kDocument));
            EXPECT_EQ(leaf.filename, "report.pdf");
        } else if (leaf.type == "text/plain") {
            EXPECT_EQ(leaf.text, "\"Hello Bob\"");
        } else if (leaf.type == "text/html") {
            EXPECT_THAT(leaf.text, HasSubstr("<p>Hello <b>Bob</b></p>"));
            if (row.inl) {
                EXPECT_THAT(leaf.text, HasSubstr("cid:" + cid));
            }
        } else if (leaf.type == "text/calendar") {
            // The reader gives text as a JSON string, hence the quotes and the escaped \n. The CR
            // LF pairs of the content come back as single newlines.
            EXPECT_EQ(leaf.text, "\"BEGIN:VCALENDAR\\nMETHOD:REQUEST\\nEND:VCALENDAR\"");
        }
        // The second parser decodes every leaf to the same bytes and finds the same names and ids.
        if (leaf.type.rfind("text/", 0) != 0) {
            EXPECT_EQ(gmime.leaves[i].sha256, leaf.sha256) << leaf.type;
            EXPECT_EQ(gmime.leaves[i].filename, leaf.filename) << leaf.type;
            EXPECT_EQ(gmime.leaves[i].cid, leaf.cid) << leaf.type;
        }
        // Text leaves skip the comparison above, so the type is all that the two parsers are
        // compared on for them.
        EXPECT_EQ(gmime.leaves[i].type, leaf.type);
    }
}

// The rows fix the nesting order: mixed outside related outside alternative, with a level present
// only when something needs it. An inline image alone gives just multipart/related, while all
// parts together give three levels. The last row sets a calendar without a plain text alternative
// and expects no text/calendar leaf. The lambda uses the row's name as the test's name, so names
// must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rows, Structure,
    ::testing::Values(
        Row{"AttachmentOnly", false, false, true, false, "multipart/mixed(text/html,application/pdf)"},
        Row{"InlineOnly", false, true, false, false, "multipart/related(text/html,image/png)"},
        Row{"InlineAndAttachment", false, true, true, false,
            "multipart/mixed(multipart/related(text/html,image/png),application/pdf)"},
        Row{"Alternative", true, false, false, false, "multipart/alternative(text/plain,text/html)"},
        Row{"AlternativeWithCalendar", true, false, false, true,
            "multipart/alternative(text/plain,text/html,text/calendar)"},
        Row{"AlternativeAndAttachment", true, false, true, true,
            "multipart/mixed(multipart/alternative(text/plain,text/html,text/calendar),application/pdf)"},
        Row{"AlternativeAndInline", true, true, false, false,
            "multipart/related(multipart/alternative(text/plain,text/html),image/png)"},
        Row{"AllThreeLevels", true, true, true, true,
            "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html,text/calendar),image/png),"
            "application/pdf)"},
        Row{"CalendarNeedsAnAlternative", false, false, true, true, "multipart/mixed(text/html,application/pdf)"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(MultipartBody, OutlookBoundariesAtEachLevelAndUnfoldedParameters) {
    CSmtpMessage message = HtmlMessage();
    message.SpecialFlags = 0x80 | 0x02;
    message.AltBody = "alt";
    message.AddInlineFromData("a.gif", "GIF89a");
    message.AddEncodedPart("b.txt", "bee", {}, {});
    const std::string text = Build(message);
    // Alternative text, an inline part and an attachment together force three levels, each with
    // its own boundary. The CR LF right after the boundary matches a line that opens a part, not
    // the closing one, which ends in "--".
    for (const char* level : {"00A", "00B", "00C"})
        EXPECT_THAT(text, HasSubstr("--" + std::string("----=_NextPart_") + level + "_0010_01C61059.E8A3A3D0\r\n"));
    // Here the parameter follows on the same line; without these flags it is folded onto a line of
    // its own, as EmptyPartHasHeadersAndNoBodyLines shows.
    EXPECT_THAT(text, HasSubstr("Content-Type: text/plain; name=\"b.txt\"\r\n"));
    EXPECT_THAT(text, HasSubstr("Content-Disposition: attachment; filename=\"b.txt\"\r\n"));
    EXPECT_EQ(ReadWithPython(text).defects, "");
}

// A part that holds a boundary line must not end its level: the boundary is varied instead.
TEST(MultipartBody, BoundaryNeverOccursInsideAPart) {
    // The same strings the previous test expects for levels 00A and 00B. The body below holds the
    // first as an opening line and the second as a closing line, so either could cut the HTML part
    // short if it were used as a boundary.
    const std::string fixed = "----=_NextPart_00A_0010_01C61059.E8A3A3D0";
    const std::string nested = "----=_NextPart_00B_0010_01C61059.E8A3A3D0";
    CSmtpMessage message = HtmlMessage();
    message.SpecialFlags = 0x40;
    message.TransferEncoding = 2;  // the body goes out as it is
    message.BodyText = "<p>top</p>\r\n--" + fixed + "\r\nContent-Type: text/plain\r\n\r\nforged\r\n--" + nested + "--\r\n";
    message.AltBody = "alt";
    message.AddEncodedPart("x.bin", "bytes", {}, {});
    const std::string text = Build(message);
    const MimeReading python = ReadWithPython(text);
    EXPECT_EQ(python.tree, "multipart/mixed(multipart/alternative(text/plain,text/html),application/octet-stream)");
    ASSERT_EQ(python.leaves.size(), 3u);
    // Leaf 1 is the HTML part. Finding the text after the embedded boundary line still inside it
    // shows that the part was not split there.
    EXPECT_THAT(python.leaves[1].text, HasSubstr("forged"));
    EXPECT_EQ(ReadWithGMime(text).tree, python.tree);
    EXPECT_THAT(text, Not(HasSubstr("boundary=\"" + fixed + "\"")));
}

TEST(MultipartBody, ContentIdsStayUniqueBeyondTheCounter) {
    CSmtpMessage message = HtmlMessage();
    std::set<std::string> ids;
    // Name and data are the same in each call, so neither can tell the ids apart; the set drops
    // duplicates, which makes its size the number of distinct ids.
    for (int i = 0; i < 1001; ++i) ids.insert(message.AddInlineFromData("same.png", "x"));
    EXPECT_EQ(ids.size(), 1001u);
    // A value of 1 after 1001 calls means the counter started again on the way, so it cannot keep
    // the ids unique by itself. The pattern below allows an optional dot and number after the
    // three digits.
    EXPECT_EQ(message.ContentIdCounter, 1);
    EXPECT_THAT(*ids.begin(), ::testing::MatchesRegex("[0-9]+an\\$IN880[0-9]+[0-9]{3}(\\.[0-9]+)?@.+"));
}

// A name cannot close its quotes, start a header line or end the header block, whatever the
// header encoding; a non-ASCII name comes back whole.
TEST(MultipartBody, PartNamesStayInsideTheirParameters) {
    // Each control character comes back as one underscore, so CR LF CR LF turns into four, while
    // quotes and backslashes return unchanged. The literal is split before the "e" because that
    // letter is a hex digit and would otherwise be taken into the \x9F escape.
    const struct {
        const char* name;
        const char* readBack;
    } names[] = {
        {"a\"; x=\"y.txt", "a\"; x=\"y.txt"},
        {"evil.txt\r\nContent-Type: text/html\r\n\r\n<script>", "evil.txt__Content-Type: text/html____<script>"},
        {"tab\tbell\a.txt", "tab_bell_.txt"},
        {"back\\slash.txt", "back\\slash.txt"},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC.txt", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC.txt"},
    };
    for (const uint32_t encoding : {0u, 1u, 2u}) {
        for (const auto& n : names) {
            // Only the non-ASCII name has a high byte at index 2, after "Gr". The cast is needed
            // because char may be signed, and a negative value would never reach 0x80.
            if (encoding == 0 && static_cast<unsigned char>(n.name[2]) >= 0x80) continue;  // raw 8-bit needs encoding
            CSmtpMessage message = HtmlMessage();
            message.HeaderEncoding = encoding;
            message.AddEncodedPart(n.name, "content", {}, {});
            const MimeReading python = ReadWithPython(Build(message));
            ASSERT_EQ(python.leaves.size(), 2u) << n.name;
            const MimeLeaf& part = python.leaves[1];
            // Comparing the whole list of header names makes a header smuggled in through the part
            // name show up as an extra entry.
            EXPECT_EQ(part.headers, "Content-Type,Content-Transfer-Encoding,Content-Disposition") << encoding << n.name;
            EXPECT_EQ(part.filename, n.readBack) << encoding;
            EXPECT_EQ(part.sha256, Sha256Hex("content"));
        }
    }
}

TEST(MultipartBody, AltBodyMadeFromTheHtmlWithoutChangingIt) {
    CSmtpMessage message = HtmlMessage();
    message.SpecialFlags = 0x01;
    message.BodyText = "<p>one</p>two<br>three &amp; &lt;four&gt;";
    const std::string text = Build(message);
    // The end of the paragraph becomes an empty line, the br a single line break, and the entities
    // their characters. Build stores the derived text in the message itself, so it can be read
    // from AltBody afterwards.
    EXPECT_EQ(message.AltBody, "one\r\n\r\ntwo\r\nthree & <four>");
    EXPECT_EQ(message.BodyText, "<p>one</p>two<br>three &amp; &lt;four&gt;");
    EXPECT_EQ(ReadWithPython(text).tree, "multipart/alternative(text/plain,text/html)");
}

TEST(MultipartBody, EmptyPartHasHeadersAndNoBodyLines) {
    CSmtpMessage message = HtmlMessage();
    message.AddEncodedPart("empty.dat", "", {}, "application/x-thing");
    // After the CR LF that ends the last header come three more: the empty line closing the header
    // block, then two line ends with no base64 line before them. The explicit type is used instead
    // of one looked up from the name.
    EXPECT_EQ(message.Attachments[0].text,
              "Content-Type: application/x-thing;\r\n\tname=\"empty.dat\"\r\nContent-Transfer-Encoding: base64\r\n"
              "Content-Disposition: attachment;\r\n\tfilename=\"empty.dat\"\r\n\r\n\r\n\r\n");
    message.ClearAttachments();
    EXPECT_FALSE(message.IsMultipart());
}

}  // namespace
}  // namespace quillpost::test

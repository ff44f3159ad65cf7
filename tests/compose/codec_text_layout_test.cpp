// Line-break normalisation, wrapping, percent escaping, the RFC 2822 date text and hex digests.
#include "compose/date_text.h"
#include "compose/digest.h"
#include "compose/text_layout.h"
#include "platform/system/system_info.h"

#include <gtest/gtest.h>

namespace quillpost {
namespace {

// A CR LF pair counts as one break, a lone CR or lone LF as one each, and every break comes out as
// CR LF. So "\n\r" is two breaks, and "\r\r\n\n" reads as CR, CR LF, LF and gives three. Text that
// already has CR LF must pass unchanged, so normalising twice does no harm.
TEST(CodecTextLayout, NormalizesLineBreaks) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\rb\nc\r", "a\r\nb\r\nc\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"\r\r\n\n", "\r\n\r\n\r\n"},
        {"no breaks", "no breaks"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeLineBreaks(c.in), c.out) << c.in;
}

// The break goes after the last space or punctuation mark that fits the width, and that character
// stays at the end of its line. With width 5, "one-two;three" offers "one-t" and breaks after "-",
// then offers "two;t" and breaks after ";", and "three" fits exactly. A stretch without such a
// character is cut at the width: 74 of the 100 letters, then the other 26 with " end". The count
// restarts after a break already in the text.
TEST(CodecTextLayout, WrapsLongLines) {
    const std::string word100(100, 'w');
    const struct {
        std::string in;
        int width;
        std::string out;
    } cases[] = {
        {word100 + " end", 74, word100.substr(0, 74) + "\r\n" + word100.substr(74) + " end"},
        {"aaaa bbbb", 6, "aaaa \r\nbbbb"},
        {"one-two;three", 5, "one-\r\ntwo;\r\nthree"},
        {"ab.cd,ef?gh!ij", 4, "ab.\r\ncd,\r\nef?\r\ngh!\r\nij"},
        {"abcdefgh", 3, "abc\r\ndef\r\ngh"},
        {"short\rnext", 74, "short\r\nnext"},                // CR alone ends a line
        {"short\r\nnext\r\n", 74, "short\r\nnext\r\n"},
        {"x\ny", 74, "x\ny"},                                   // LF alone does not
        {"abc", 3, "abc"},
        {"abcd\r\nabcd", 3, "abc\r\nd\r\nabc\r\nd"},
        {"", 74, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(WrapText(c.in, c.width), c.out) << c.in << " / " << c.width;
}

// ASCII letters and digits pass through, and other bytes pass only when the extra set names them.
// The rest become "%" and two lower-case hex digits, byte by byte, so 0xFF gives "%ff".
TEST(CodecTextLayout, PercentEscapes) {
    const struct {
        std::string in;
        std::string extra;
        std::string out;
    } cases[] = {
        {"a b.c", ".@-_", "a%20b.c"},
        {"a.b%", ".%", "a%2eb%25"},     // extra characters with "%" are ignored
        {"Zz09\xFF\x01", "", "Zz09%ff%01"},
        {"user@example.test", "@.", "user@example.test"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PercentEscape(c.in, c.extra), c.out) << c.in;
}

// The offset is hours and minutes written as one decimal number, not a count of minutes: -130
// means 1 h 30 min and prints as "-0130". The third SYSTEMTIME field is the day of the week,
// mostly left at 0 here although the expected names differ.
TEST(CodecTextLayout, FormatsRfc2822Dates) {
    const struct {
        SYSTEMTIME time;
        int offset;
        std::string text;
    } cases[] = {
        {{2024, 3, 0, 5, 9, 7, 3, 0}, 0, "Tue, 5 Mar 2024 09:07:03 +0000"},
        {{2024, 3, 6, 5, 9, 7, 3, 0}, -130, "Tue, 5 Mar 2024 09:07:03 -0130"},  // the day comes from the date
        {{1999, 12, 0, 31, 23, 59, 59, 0}, 530, "Fri, 31 Dec 1999 23:59:59 +0530"},
        {{2000, 1, 0, 1, 0, 0, 0, 0}, -1200, "Sat, 1 Jan 2000 00:00:00 -1200"},
        {{2024, 2, 0, 29, 12, 0, 0, 0}, 100, "Thu, 29 Feb 2024 12:00:00 +0100"},
        {{2023, 4, 0, 30, 1, 2, 3, 0}, 0, "Sun, 30 Apr 2023 01:02:03 +0000"},
        {{2023, 5, 0, 1, 1, 2, 3, 0}, 0, "Mon, 1 May 2023 01:02:03 +0000"},
        {{2023, 6, 0, 14, 1, 2, 3, 0}, 0, "Wed, 14 Jun 2023 01:02:03 +0000"},
        {{2023, 7, 0, 20, 1, 2, 3, 0}, 0, "Thu, 20 Jul 2023 01:02:03 +0000"},
        {{2023, 8, 0, 25, 1, 2, 3, 0}, 0, "Fri, 25 Aug 2023 01:02:03 +0000"},
        {{2023, 9, 0, 9, 1, 2, 3, 0}, 0, "Sat, 9 Sep 2023 01:02:03 +0000"},
        {{2023, 10, 0, 10, 1, 2, 3, 0}, 0, "Tue, 10 Oct 2023 01:02:03 +0000"},
        {{2023, 11, 0, 15, 1, 2, 3, 0}, 0, "Wed, 15 Nov 2023 01:02:03 +0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatRfc2822Date(c.time, c.offset), c.text) << c.text;
    // The current local time and zone; a second may tick over between the readings.
    const std::string before = FormatRfc2822Date(LocalTimeNow(), ZoneOffsetNow());
    const std::string now = FormatRfc2822DateNow();
    const std::string after = FormatRfc2822Date(LocalTimeNow(), ZoneOffsetNow());
    // If the second changes once between the readings, the text still equals one of its two
    // neighbours; a single reading to compare with could fail by chance.
    EXPECT_TRUE(now == before || now == after) << now;
}

// Digests are lower-case hex, 32 digits for MD5 and 40 for SHA-1. The 56-byte text matters for
// SHA-1 because the padding byte and 8-byte length no longer fit its 64-byte block (56 + 9 = 65),
// so a second block is hashed.
TEST(CodecTextLayout, HexDigests) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        DigestKind kind;
        std::string hex;
    } cases[] = {
        {"", DigestKind::Md5, "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", DigestKind::Md5, "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", DigestKind::Md5, "f96b697d7cb7938d525a2f31aaf161d0"},
        {"", DigestKind::Sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", DigestKind::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", DigestKind::Sha1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const auto& c : cases) EXPECT_EQ(HexDigest(c.text, c.kind), c.hex) << c.text;
}

}  // namespace
}  // namespace quillpost

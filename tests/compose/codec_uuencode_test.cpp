// Uudecoding of the lines of a block: "`" as zero, three bytes per group, as many bytes per line as
// its length character says; and finding the block of a file in a text.
#include "compose/uuencode.h"

#include <gtest/gtest.h>

namespace quillpost {
namespace {

// The lines of a block written by a standard encoder for this text (45 + 11 bytes).
const std::string kPlain = "The quick brown fox jumps over the lazy dog. 0123456789!";
const std::string kLine1 = "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9RX@";
const std::string kLine2Backtick = "+,#$R,S0U-C<X.2$`";
const std::string kLine2Space = "+,#$R,S0U-C<X.2$ ";

TEST(CodecUuencode, DecodesAKnownBlock) {
    // The short last line gives the bytes its length says, not the padding of its last group.
    const std::string& expected = kPlain;
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"CR LF", kLine1 + "\r\n" + kLine2Backtick + "\r\n`\r\n"},
        {"space padding", kLine1 + "\r\n" + kLine2Space + "\r\n"},
        {"LF only", kLine1 + "\n" + kLine2Backtick + "\n`\n"},
        {"CR only", kLine1 + "\r" + kLine2Backtick + "\r"},
        {"indented lines", "  " + kLine1 + "\r\n\t" + kLine2Backtick},
        {"blank lines between", kLine1 + "\r\n\r\n" + kLine2Backtick + "\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeUuencode(c.text), expected) << c.label;
}

TEST(CodecUuencode, SmallAndMalformedInput) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"#0V%T", "Cat"},
        {"#0V%T\r\n", "Cat"},
        {"#0V%", ""},        // no whole group
        {"", ""},
        {"`", ""},
        {"\r\n\r\n", ""},
        {"#\x7F\x7F\x7F\x7F", "\x81\x07\x1F"},  // each byte taken modulo 256
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeUuencode(c.text), c.bytes) << c.text;
}

TEST(CodecUuencode, FindsTheBlockBetweenBeginAndEnd) {
    const std::string text = "Here is the file:\r\n\r\nbegin 644 fox name.txt\r\n" + kLine1 + "\r\n" + kLine2Backtick +
                             "\r\n`\r\nend\r\nafter the block\r\n";
    const auto block = FindUuencodedBlock(text);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->name, "fox name.txt");
    EXPECT_EQ(DecodeUuencode(block->lines), kPlain);
    // Without an end line the block runs to the end; a begin line needs an octal mode and a name.
    const auto open = FindUuencodedBlock("begin 600 a.bin\n#0V%T\n");
    ASSERT_TRUE(open);
    EXPECT_EQ(DecodeUuencode(open->lines), "Cat");
    EXPECT_FALSE(FindUuencodedBlock("begin here\r\nbegin 6x9 a\r\nbegin 644\r\n"));
}

}  // namespace
}  // namespace quillpost

// Header text: EncodeQ, the three header encodings with their chunking into encoded-words (surrogate
// pairs kept whole), and decoding of encoded-words back to UTF-8, checked once against Python's email.
#include "compose/header_text.h"

#include "compose/base64.h"
#include "tests/compose/codec_oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace quillpost {
namespace {

using test::OpenSslBase64;

const HeaderTextOptions kUtf8{1, "utf-8", 65001};

std::string BWord(std::string_view charset, std::string_view bytes) {
    return "=?" + std::string(charset) + "?B?" + OpenSslBase64(bytes) + "?=";
}

std::string Repeat(std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

// The bytes inside each encoded-word of a folded header value.
std::vector<std::string> WordBytes(const std::string& value) {
    std::vector<std::string> words;
    for (size_t pos = 0; pos < value.size();) {
        const size_t start = value.find("?B?", pos) + 3;
        const size_t end = value.find("?=", start);
        words.push_back(DecodeBase64(value.substr(start, end - start)));
        pos = end + 2;
    }
    return words;
}

TEST(CodecHeaderText, EncodeQ) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a b?c", "a_b=3Fc"},
        {"x=y_z", "x=3Dy=5Fz"},
        {"tab\there\r\n", "tab=09here=0D=0A"},
        {"caf\xE9~\x7F", "caf=E9~=7F"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeQ(c.in), c.out) << c.in;
}

TEST(CodecHeaderText, EncodesByHeaderEncoding) {
    const std::string ascii57 = "This subject line is fifty-seven characters long, exactly";
    ASSERT_EQ(ascii57.size(), 57u);
    const std::string ascii56 = ascii57.substr(0, 56);
    const std::string cyrillic = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Privet" in windows-1251
    const std::string japanese = "\x93\xFA\x96\x7B\x8C\xEA";  // "Nihongo" in shift-jis
    const struct {
        HeaderTextOptions options;
        std::string in;
        std::string out;
    } cases[] = {
        {kUtf8, "Hello, World: #1 + more!", "Hello, World: #1 + more!"},
        {kUtf8, " \t Hi there\r\n", "Hi there"},
        {kUtf8, "", ""},
        {kUtf8, " \r\n\t ", ""},
        {kUtf8, ascii56, ascii56},
        {kUtf8, ascii57, BWord("utf-8", ascii57.substr(0, 40)) + "\r\n\t" + BWord("utf-8", ascii57.substr(40))},
        {kUtf8, "a/b", BWord("utf-8", "a/b")},
        {{0, "utf-8", 65001}, ascii57, ascii57},
        {{0, "utf-8", 65001}, "  Gr\xC3\xBC\xC3\x9F" "e ", "Gr\xC3\xBC\xC3\x9F" "e"},
        {{2, "UTF-8", 65001}, "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?="},
        {{2, "utf-8", 65001}, ascii57 + ascii57, "=?utf-8?Q?" + EncodeQ(ascii57 + ascii57) + "?="},
        {{7, "Utf-8", 65001}, "a/b", BWord("Utf-8", "a/b")},
        {{1, "windows-1251", 1251}, cyrillic, BWord("windows-1251", cyrillic)},
        {{1, "shift-jis", 932}, japanese, BWord("shift-jis", japanese)},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeHeaderText(c.options, c.in), c.out) << c.in;
}

TEST(CodecHeaderText, ChunksByUnitsAndWeight) {
    // Units above 255 weigh two: twenty Cyrillic letters fill a word.
    const std::string cyrillic(25, '\xE6');  // 25 times "zhe" in windows-1251
    const auto words = WordBytes(EncodeHeaderText({1, "windows-1251", 1251}, cyrillic));
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], std::string(20, '\xE6'));
    EXPECT_EQ(words[1], std::string(5, '\xE6'));

    const std::string latin = std::string(45, '\xE9');  // Latin-1 letters weigh one
    const auto latinWords = WordBytes(EncodeHeaderText({1, "iso-8859-1", 28591}, latin));
    ASSERT_EQ(latinWords.size(), 2u);
    EXPECT_EQ(latinWords[0].size(), 40u);
}

TEST(CodecHeaderText, KeepsSurrogatePairsTogether) {
    const std::string grin = "\xF0\x9F\x98\x80";
    const std::string zhe = "\xD0\xB6";
    const struct {
        std::string in;
        std::vector<std::string> words;
    } cases[] = {
        // The 40th unit is a high surrogate: its partner makes the word 41 units long.
        {std::string(39, 'a') + grin + "b", {std::string(39, 'a') + grin, "b"}},
        // Weight 38 + 2 reaches the limit on the high surrogate.
        {Repeat(zhe, 19) + grin + grin, {Repeat(zhe, 19) + grin, grin}},
        // Pairs only: ten of them weigh 40.
        {Repeat(grin, 12), {Repeat(grin, 10), Repeat(grin, 2)}},
    };
    for (const auto& c : cases) EXPECT_EQ(WordBytes(EncodeHeaderText(kUtf8, c.in)), c.words) << c.in;
}

TEST(CodecHeaderText, EmojiSubjectsSurvivePythonsReader) {
    const std::string subjects[] = {
        std::string(39, 'a') + "\xF0\x9F\x98\x80 tail",
        "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 from the team \xE2\x80\x94 party \xF0\x9F\x8E\x89\xF0\x9F\x8E\x89"
        " tonight at 8, bring snacks \xF0\x9F\x8D\x95\xF0\x9F\x8D\x95\xF0\x9F\x8D\x95\xF0\x9F\x8D\x95!",
    };
    for (const auto& subject : subjects) {
        const std::string value = EncodeHeaderText(kUtf8, subject);
        ASSERT_NE(value, subject);
        const std::string message = "From: a@example.test\r\nSubject: " + value + "\r\n\r\nbody\r\n";
        EXPECT_EQ(test::PythonDecodedSubject(message), subject) << value;
    }
}

TEST(CodecHeaderText, Decodes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        // White space between encoded-words is dropped; beside plain text it stays.
        {"=?utf-8?B?SGVsbG8=?= =?utf-8?B?V29ybGQ=?=", "HelloWorld"},
        {"=?utf-8?B?SGVsbG8=?==?utf-8?B?V29ybGQ=?=", "HelloWorld"},
        {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?=\r\n\t=?utf-8?Q?b?=", "ab"},
        {"=?utf-8?Q?a?= \t =?utf-8?Q?b?= c =?utf-8?Q?d?=", "ab c d"},
        {"=?utf-8*en?Q?lang?=", "lang"},
        // Unfolding removes the line break only, for every kind of line end.
        {"This is a long\r\n subject", "This is a long subject"},
        {"This is a long\n subject", "This is a long subject"},
        {"This is a long\r\tsubject", "This is a long\tsubject"},
        // A NUL keeps what follows it.
        {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
        {"=?iso-8859-1?q?caf=E9_cr=E8me?=", "caf\xC3\xA9 cr\xC3\xA8me"},
        {"=?WINDOWS-1251?b?z/Do4uXy?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"Re: =?utf-8?Q?x?= end", "Re: x end"},
        {"plain text", "plain text"},
        {"=?utf-8?X?abc?= rest", "=?utf-8?X?abc?= rest"},                 // unknown encoding
        {"=?utf-8?B?abc", "=?utf-8?B?abc"},                                 // no end
        {"pre =?utf-8", "pre =?utf-8"},
        {"=?utf-8?Q?ok?= then =?bad", "ok then =?bad"},
        {"=?utf-8?B?!!!?=x", "x"},                                          // nothing decoded
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeHeaderText(c.in, 65001), c.out) << c.in;
}

// An unknown charset, an empty one and the text around encoded-words fall back to code pages.
TEST(CodecHeaderText, DecodesThroughFallbackCodePages) {
    const char* saved = std::getenv("QUILLPOST_ACP");
    const std::string previous = saved ? saved : "";
    setenv("QUILLPOST_ACP", "1252", 1);
    EXPECT_EQ(DecodeHeaderText("=?x-unknown?Q?=E9?=", 65001), "\xC3\xA9");          // the ANSI code page
    EXPECT_EQ(DecodeHeaderText("=??Q?=E9?=", 28595), "\xD1\x89");                  // the default code page
    EXPECT_EQ(DecodeHeaderText("\xE9 =?utf-8?Q?=C3=A9?= \xE9", 28591), "\xC3\xA9 \xC3\xA9 \xC3\xA9");
    if (saved) setenv("QUILLPOST_ACP", previous.c_str(), 1);
    else unsetenv("QUILLPOST_ACP");
}

}  // namespace
}  // namespace quillpost

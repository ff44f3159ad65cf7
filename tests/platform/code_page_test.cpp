// Code-page conversions through iconv, checked against known byte sequences and Python's codecs,
// the fall-backs of ToUtf16/FromUtf16, and the ANSI code page override.
#include "tests/platform/scoped_env.h"
#include "tests/test_support.h"

#include "platform/text/code_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace quillpost {
namespace {

// Sets QUILLPOST_ACP for one scope.
class AnsiCodePage : public test::ScopedEnv {
public:
    explicit AnsiCodePage(const char* value) : ScopedEnv("QUILLPOST_ACP", value) {}
};

std::u16string Wide(std::string_view utf8) { return std::u16string(test::MakeBstr(utf8).View()); }

struct Sample {
    uint32_t codePage;
    const char* python;  // codec name, or null where Python has none
    const char* utf8;
    std::string bytes;   // the expected encoding, where it is a well-known constant
};

const Sample kSamples[] = {
    {1251, "cp1251", "Привет", "\xcf\xf0\xe8\xe2\xe5\xf2"},
    {20866, "koi8_r", "Привет", "\xf0\xd2\xc9\xd7\xc5\xd4"},
    {866, "cp866", "Привет", "\x8f\xe0\xa8\xa2\xa5\xe2"},
    {28595, "iso8859_5", "Привет", ""},
    {932, "cp932", "日本語テキスト", "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67"},
    {936, "gbk", "中文", "\xd6\xd0\xce\xc4"},
    {54936, "gb18030", "中文€", ""},
    {950, "cp950", "中文", ""},
    {949, "cp949", "한국어", ""},
    {51949, "euc_kr", "한국어", ""},
    {51932, "euc_jp", "日本語", ""},
    {50222, "iso2022_jp", "日本語 text", "\x1b$BF|K\\8l\x1b(B text"},
    {50220, "iso2022_jp", "日本語 text", "\x1b$BF|K\\8l\x1b(B text"},
    {52936, "hz", "中文 text~", "~{VPND~} text~~"},
    {50225, "iso2022_kr", "한국어", ""},
    {28591, "latin_1", "café", "caf\xe9"},
    {28592, "iso8859_2", "Zażółć", ""},
    {28597, "iso8859_7", "Ελληνικά", ""},
    {28599, "iso8859_9", "İstanbul", ""},
    {28605, "iso8859_15", "€uro", "\xa4uro"},
    {1250, "cp1250", "Zażółć", ""},
    {1252, "cp1252", "café €", "caf\xe9 \x80"},
    {1253, "cp1253", "Ελληνικά", ""},
    {1255, "cp1255", "שלום", ""},
    {1256, "cp1256", "مرحبا", ""},
    {1257, "cp1257", "Ąžuolas", ""},
    {874, "cp874", "สวัสดี", ""},
    {852, "cp852", "Zażółć", ""},
    {437, "cp437", "Ça ░", ""},
    {850, "cp850", "Ça ÿ", ""},
    {1200, "utf_16_le", "Aé日", std::string("A\0\xe9\0\xe5\x65", 6)},
    {1201, "utf_16_be", "Aé日", std::string("\0A\0\xe9\x65\xe5", 6)},
    {65000, "utf_7", "Aé", "A+AOk-"},
    {65001, "utf_8", "Aé日😀", "A\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"},
};

TEST(CodePage, KnownEncodingsBothWays) {
    for (const auto& s : kSamples) {
        if (s.bytes.empty()) continue;
        SCOPED_TRACE(s.codePage);
        const auto encoded = WideToMultiByte(s.codePage, Wide(s.utf8));
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, s.bytes);
        const auto decoded = MultiByteToWide(s.codePage, s.bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, Wide(s.utf8));
    }
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(CodePage, AgreesWithPythonCodecs) {
    std::string program = "import sys\nfor line in sys.stdin:\n    codec, text = line.rstrip('\\n').split(' ', 1)\n"
                          "    print(bytes.fromhex(text).decode('utf-8').encode(codec).hex())\n";
    test::TempDir dir;
    const auto script = dir.path() / "encode.py";
    const auto input = dir.path() / "input.txt";
    test::WriteFile(script, program);
    std::string lines;
    for (const auto& s : kSamples) lines += std::string(s.python) + " " + Hex(s.utf8) + "\n";
    test::WriteFile(input, lines);
    const std::string command =
        std::string(test::kSystemPython) + " " + script.string() + " < " + input.string();
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    for (const auto& s : kSamples) {
        SCOPED_TRACE(s.python);
        char buffer[512];
        ASSERT_TRUE(std::fgets(buffer, sizeof buffer, pipe.get()));
        std::string expected(buffer);
        expected.pop_back();
        const auto ours = WideToMultiByte(s.codePage, Wide(s.utf8));
        ASSERT_TRUE(ours);
        EXPECT_EQ(Hex(*ours), expected);
        const auto back = MultiByteToWide(s.codePage, *ours);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, Wide(s.utf8));
    }
}

// Every code page the mail charset names map to is known to the conversion layer.
TEST(CodePage, EveryCharsetCodePageConverts) {
    const uint32_t pages[] = {20106, 20108, 20107, 50932, 50949, 950,   50221, 51949, 936,   52936, 852,
                              866,   20105, 50222, 50220, 50225, 28591, 28592, 28593, 28594, 28595, 28596,
                              28597, 28598, 28599, 28605, 20866, 949,   932,   1200,  1201,  65000, 65001,
                              1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  874,   54936,
                              51932, 437,   850};
    for (uint32_t page : pages) {
        SCOPED_TRACE(page);
        const auto bytes = WideToMultiByte(page, u"Hello");
        ASSERT_TRUE(bytes);
        const auto back = MultiByteToWide(page, *bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, u"Hello");
    }
}

TEST(CodePage, StrictConversionsFail) {
    EXPECT_FALSE(WideToMultiByte(28591, u"日本"));     // not in Latin-1
    EXPECT_FALSE(WideToMultiByte(1252, u"Привет"));
    EXPECT_FALSE(WideToMultiByte(65001, u"a\xd800" u"b"));  // lone surrogate
    EXPECT_FALSE(MultiByteToWide(65001, "\xc3"));       // truncated sequence
    EXPECT_FALSE(MultiByteToWide(65001, "\xc0\xaf"));   // overlong form
    EXPECT_FALSE(MultiByteToWide(65001, "\xed\xa0\x80"));  // encoded surrogate
    EXPECT_FALSE(MultiByteToWide(932, "\x82"));         // lead byte without trail
    EXPECT_FALSE(MultiByteToWide(12345, "abc"));        // unknown code page
    EXPECT_FALSE(WideToMultiByte(12345, u"abc"));
    EXPECT_EQ(MultiByteToWide(1252, ""), std::u16string());
}

TEST(CodePage, AnsiCodePageOverride) {
    {
        AnsiCodePage acp("1251");
        EXPECT_EQ(SystemAnsiCodePage(), 1251u);
        EXPECT_EQ(ThreadAnsiCodePage(), 1251u);
        EXPECT_EQ(WideToMultiByte(0, Wide("Привет")), std::string("\xcf\xf0\xe8\xe2\xe5\xf2"));
    }
    uint32_t fromLocale;
    {
        AnsiCodePage acp(nullptr);
        fromLocale = SystemAnsiCodePage();
        // This test machine runs in the C or a UTF-8 locale.
        EXPECT_EQ(fromLocale, CP_UTF8);
    }
    for (const char* bad : {"", "abc", "12x", "-5", "0", "3", "99999999999"}) {
        AnsiCodePage acp(bad);
        EXPECT_EQ(SystemAnsiCodePage(), fromLocale) << bad;
    }
}

TEST(CodePage, ToUtf16FallsBackToAnsi) {
    AnsiCodePage acp("1252");
    struct Case {
        const char* name;
        std::string text;
        uint32_t codePage;
        const char* utf8;
    } cases[] = {
        {"given page works", "\xcf\xf0", 1251, "Пр"},
        {"page 0 is ANSI", "caf\xe9", 0, "café"},
        {"invalid in page, replaced in that page", "caf\xe9", 65001, "caf\xef\xbf\xbd"},
        // One code without a character keeps the rest of the word, rather than handing the raw
        // escape bytes to the ANSI page.
        {"bad code in iso-2022-jp", "\x1b$BF|)!K\\\x1b(B", 50222, "日\xef\xbf\xbd本"},
        {"bad shift in hz", "~{VP~xND~}", 52936, "中\xef\xbf\xbd" "文"},
        {"unknown page, ANSI used", "caf\xe9", 12345, "café"},
        {"empty text", "", 1251, ""},
        // 0x81 has no character in windows-1252 either: the given page's conversion replaces it.
        {"fails in both", "a\x81z", 65001, "a\xef\xbf\xbdz"},
        {"unknown page, ANSI replaces", "a\x81z", 12345, "a\xef\xbf\xbdz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUtf16(c.text, c.codePage), Wide(c.utf8));
    }
}

TEST(CodePage, FromUtf16ReplacesWhatHasNoCharacterAndStopsAtZero) {
    AnsiCodePage acp("1252");
    struct Case {
        const char* name;
        std::u16string text;
        uint32_t codePage;
        std::string bytes;
    } cases[] = {
        {"converts", Wide("Пр"), 1251, "\xcf\xf0"},
        {"page 0 is ANSI", Wide("café"), 0, "caf\xe9"},
        {"unconvertible", Wide("日本"), 28591, "??"},
        {"partly unconvertible", Wide("ab日"), 1252, "ab?"},
        {"pair outside the page, one mark per unit", Wide("a😀b"), 1252, "a??b"},
        {"lone surrogate in UTF-8", std::u16string(u"a") + char16_t(0xD800) + u"b", 65001, "a\xef\xbf\xbd" "b"},
        {"unknown page", u"abc", 12345, ""},
        {"ends at zero byte", std::u16string(u"ab\0cd", 5), 65001, "ab"},
        {"empty", u"", 65001, ""},
        // Stateful encodings are complete: the text returns to ASCII at its end.
        {"iso-2022-jp of one kanji", Wide("日"), 50222, "\x1b$BF|\x1b(B"},
        // A replacement is written in the initial state, so the text around it keeps its shifts.
        {"iso-2022-jp around a replacement", Wide("日Ā日"), 50222, "\x1b$BF|\x1b(B?\x1b$BF|\x1b(B"},
        // The platform's nearest character, where it has one.
        {"best fit", Wide("Ā ł 日"), 1252, "A l ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromUtf16(c.text, c.codePage), c.bytes);
    }
}

// The Japanese ISO-2022 pages write the CP932 repertoire (NEC row 13, the NEC-selected IBM
// extensions, the full-width tilde) in 7-bit JIS; half-width katakana follow each page's rule.
TEST(CodePage, JapaneseSevenBitPagesCarryTheCp932Repertoire) {
    struct Case {
        uint32_t codePage;
        const char* utf8;
        std::string bytes;
        const char* readBack;  // when it differs from utf8
    } cases[] = {
        {50220, "①㈱～", "\x1b$B-!-j!A\x1b(B", nullptr},
        {50220, "〜", "\x1b$B!A\x1b(B", "～"},  // the wave dash of Unix text, read back as CP932 reads it
        {50222, "ⅰ№ 髙", "\x1b$B|q-b\x1b(B \x1b$B|b\x1b(B", nullptr},  // IBM extensions as NEC-selected
        {50220, "ｱｲ", "\x1b$B%\"%$\x1b(B", "アイ"},
        {50222, "ｱ", "\x1b$B%\"\x1b(B", "ア"},
        {50221, "ｱ日", "\x1b(I1\x1b$BF|\x1b(B", nullptr},
        {50220, "a\r\n日\r\n", "a\r\n\x1b$BF|\x1b(B\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(WideToMultiByte(c.codePage, Wide(c.utf8)), c.bytes);
        EXPECT_EQ(MultiByteToWide(c.codePage, c.bytes), Wide(c.readBack ? c.readBack : c.utf8));
    }
    // Half-width katakana after SO, as 50222 may receive them.
    EXPECT_EQ(MultiByteToWide(50222, "a\x0e\x31\x32\x0f" "b"), Wide("aｱｲb"));
    EXPECT_FALSE(WideToMultiByte(50220, Wide("😀")));
}

TEST(CodePage, LongTextConvertsWhole) {
    std::string utf8;
    for (int i = 0; i < 20000; ++i) utf8 += "Жx€";
    const auto wide = MultiByteToWide(65001, utf8);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), 60000u);
    EXPECT_EQ(FromUtf16(*wide, 65001), utf8);
}

}  // namespace
}  // namespace quillpost

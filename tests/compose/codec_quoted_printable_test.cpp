// Quoted-printable: the line builder's rules (dots, hard and soft breaks, escapes kept whole), the
// decoder's arithmetic on malformed text, and decode(encode(x)) == x over random inputs.
#include "compose/quoted_printable.h"

#include "compose/quoted_printable_simd.h"
#include "compose/signed_quoted_printable.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quillpost {
namespace {

using namespace std::string_literals;

TEST(CodecQuotedPrintable, EncodesLines) {
    const std::string x80(80, 'x'), x75(75, 'x'), a74(74, 'a');
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Hello", "Hello\r\n"},
        {"", ""},
        {".start", "=2Estart\r\n"},
        {"line\r\n.dot", "line\r\n=2Edot\r\n"},
        {x80, x75 + "=\r\nxxxxx\r\n"},
        // A hard line ending in a space, dot or TAB escapes it, unless it is in the final piece.
        {"abc \r\n" + x80, "abc=20\r\n" + x75 + "=\r\nxxxxx\r\n"},
        {"abc.\r\n" + x80, "abc=2E\r\n" + x75 + "=\r\nxxxxx\r\n"},
        {"abc\t\r\n" + x80, "abc=09\r\n" + x75 + "=\r\nxxxxx\r\n"},
        {"abc  \r\nxyz", "abc  \r\nxyz\r\n"},
        {"\r\n" + x80, "\r\n" + x75 + "=\r\nxxxxx\r\n"},
        {"a=b\x7F\x01\tc\xE9\xFF", "a=3Db=7F=01\tc=E9=FF\r\n"},
        {"\0"s, "=00\r\n"},
        // An escape at the end of a candidate line moves whole to the next line.
        {a74 + "\xE9" + x80, a74 + "=\r\n=E9" + std::string(72, 'x') + "=\r\nxxxxxxxx\r\n"},
        // A dot that a soft break brings to the start of a line is escaped there.
        {x75 + "." + x80, x75 + "=\r\n=2E" + std::string(72, 'x') + "=\r\nxxxxxxxx\r\n"},
        // A lone CR is escaped rather than taken as a line break.
        {"a\rb", "a=0Db\r\n"},
        {"a\r", "a=0D\r\n"},
        {"a\r.b", "a=0D=2Eb\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeQuotedPrintable(c.in), c.out) << c.in;
}

TEST(CodecQuotedPrintable, BreaksAfterTheLastSpace) {
    std::string words;
    while (words.size() < 200) words += "word ";
    const std::string text = EncodeQuotedPrintable(words);
    const std::string first = text.substr(0, text.find("\r\n"));
    EXPECT_EQ(first, words.substr(0, 75) + "=");
    EXPECT_EQ(first[first.size() - 2], ' ');
    EXPECT_EQ(DecodeQuotedPrintable(text), words + "\r\n");
}

TEST(CodecQuotedPrintable, DecodesWhatTheArithmeticGives) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a=\r\nb", "ab"},
        {"a=\r\n\n\nb", "ab"},          // every LF after the soft break goes
        {"a=\rb", "ab"},
        {"a=\r\n..xy", "a.xy"},         // one dot of ".." after a soft break
        {"a=\r\n..", "a.."},            // ... only when four characters remain
        {"a\r\n..xy", "a\r\n..xy"},     // not after a hard break
        {"=41=42", "AB"},
        {"=e9", "\xE9"},
        {"=zz", "\xDE"},                // unknown digits count 254
        {"=4g", ">"},
        {"==41", "\xF4" "1"},           // "=" as a digit counts 255
        {"ab=", "ab"},
        {"ab=4", "ab"},
        {"ab=41cd", "abAcd"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeQuotedPrintable(c.in), c.out) << c.in;
}

// Lines never exceed the length, never start with a dot, and the text comes back. That holds for any
// bytes whose LFs all follow a CR: a lone LF right after a soft break would be skipped by the decoder,
// which drops every LF that follows "=" CR, so the inputs here carry LF only in CR LF.
// A large text is encoded a piece at a time; wherever the pieces meet, the lines come out as from
// the whole text: none longer than 76, none ending in a space, TAB or dot before a hard break, none
// starting with a dot, and the text decodes back whole.
TEST(CodecQuotedPrintable, LargeTextEncodesAsOneWhole) {
    const std::string lines[] = {"plain line", "ends in a space ", "ends in a dot.", "ends in a TAB\t", ".starts with a dot",
                                 std::string(75, 'w') + " " + std::string(90, 'v'), "Grüße = \x01", ""};
    std::string in;
    for (size_t i = 0; in.size() < 400000; ++i) in += lines[i % std::size(lines)] + "\r\n";
    in += "last";
    const std::string text = EncodeQuotedPrintable(in);
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string_view line(text.data() + pos, end - pos);
        EXPECT_LE(line.size(), 76u) << pos;
        EXPECT_FALSE(line.starts_with('.')) << pos;
        if (!line.empty()) {
            EXPECT_EQ(std::string_view(" \t.").find(line.back()), std::string_view::npos) << pos;
        }
        pos = end + 2;
    }
    EXPECT_EQ(DecodeQuotedPrintable(text), in + "\r\n");
}

TEST(CodecQuotedPrintable, RoundTripsRandomInput) {
    std::mt19937 rng(3);
    const std::string textChars = "abcdefghij .,=\t\r\n.";
    for (int round = 0; round < 3000; ++round) {
        const size_t size = rng() % 400;
        std::string in;
        const bool binary = round % 2 == 0;
        while (in.size() < size) {
            const char c = binary ? static_cast<char>(rng() & 0xFF) : textChars[rng() % textChars.size()];
            if (c == '\n') {
                in += "\r\n";
                continue;
            }
            in += c;
        }
        if (!in.empty() && in.back() == '\r' && rng() % 2) in += '\n';
        const std::string text = EncodeQuotedPrintable(in);
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t br = text.find("\r\n", pos);
            ASSERT_NE(br, std::string::npos) << "output ends in CR LF";
            ASSERT_LE(br - pos, 76u);
            if (br > pos) {
                ASSERT_NE(text[pos], '.');
            }
            pos = br + 2;
        }
        // The final piece gets a line break of its own; a text ending in CR LF may end on a hard line.
        const std::string back = DecodeQuotedPrintable(text);
        if (in.empty()) {
            ASSERT_EQ(back, "");
        } else if (!in.ends_with("\r\n") || back != in) {
            ASSERT_EQ(back, in + "\r\n") << "round " << round;
        }
    }
}

// Every path the machine runs writes what the byte loop writes, plain and as a signed part, for each
// line setting. The inputs put each byte the escaping rules look at (and the pairs whose meaning
// depends on the byte before or after) at every offset across the vector blocks' edges, and random
// texts run up past a 64 KB piece. Each input sits in a buffer of exactly its size, so a read past it
// shows under AddressSanitizer.
TEST(CodecQuotedPrintable, EveryPathWritesTheByteLoopText) {
    const std::vector<QuotedPrintablePath> paths = AvailableQuotedPrintablePaths();
    std::vector<std::string> inputs;
    const std::string marks[] = {"\r\n.", "\r.", "\r", "\n.", "\n", "\r\r\n", "..", "=", "\xE9", "\x7F",
                                 "\x1F", "\0"s, "\t", " \r\n", ".\r\n", "\t\r\n", "From ", " "};
    for (const std::string& mark : marks) {
        for (size_t at = 0; at <= 70; ++at) {
            for (const size_t after : {0, 1, 15, 16, 31, 33, 64}) {
                inputs.push_back(std::string(at, 'a') + mark + std::string(after, at % 2 ? 'b' : ' '));
            }
        }
    }
    std::mt19937 rng(29);
    const std::string textChars = "abc .=\t\r\n\xE9";
    for (int round = 0; round < 600; ++round) {
        const size_t size = round % 100 == 0 ? 70000 + rng() % 20000 : rng() % 300;
        std::string in;
        while (in.size() < size) {
            in += round % 3 == 0 ? static_cast<char>(rng() & 0xFF) : textChars[rng() % textChars.size()];
        }
        inputs.push_back(in);
    }
    const struct {
        int width;
        std::string_view separator;
    } settings[] = {{76, "\r\n"}, {4, "\r\n"}, {13, "\n"}, {77, "\r\n"}};
    for (const std::string& in : inputs) {
        const std::vector<char> bytes(in.begin(), in.end());
        const std::string_view view(bytes.data(), bytes.size());
        for (const auto& setting : settings) {
            std::string scalar = "prefix:";
            AppendQuotedPrintableOn(QuotedPrintablePath::kScalar, scalar, view, setting.width, setting.separator);
            std::string signedScalar = scalar;
            ProtectSignedQuotedPrintable(signedScalar, 7);
            for (const QuotedPrintablePath path : paths) {
                std::string text = "prefix:";
                AppendQuotedPrintableOn(path, text, view, setting.width, setting.separator);
                ASSERT_EQ(text, scalar) << "path " << static_cast<int>(path) << " width " << setting.width << " input "
                                        << testing::PrintToString(in.substr(0, 200));
                ProtectSignedQuotedPrintable(text, 7);
                ASSERT_EQ(text, signedScalar) << "path " << static_cast<int>(path);
            }
        }
    }
}

}  // namespace
}  // namespace quillpost

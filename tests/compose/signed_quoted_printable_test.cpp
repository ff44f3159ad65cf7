// Quoted-printable of signed parts: no line may end in a blank or begin with "From " or ".", no
// line grows past 76 characters, and the text decodes exactly as the encoder's own output.
#include "compose/quoted_printable.h"
#include "compose/signed_quoted_printable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace quillpost::test {
namespace {

std::string Protected(std::string text) {
    ProtectSignedQuotedPrintable(text, 0);
    return text;
}

TEST(SignedQuotedPrintable, EscapesBlanksAtLineEndsAndALeadingFrom) {
    struct Case {
        std::string encoded;
        std::string expected;
    };
    const Case cases[] = {
        {"end \r\n", "end=20\r\n"},
        {"tab\t\r\nspace \r\n", "tab=09\r\nspace=20\r\n"},
        {"From here\r\nnot From\r\n", "=46rom here\r\nnot From\r\n"},
        {"Fromage\r\nFrom\r\n", "Fromage\r\nFrom\r\n"},
        {"no break at the end ", "no break at the end=20"},
        {"soft line From =\r\nFrom x\r\n", "soft line From =\r\n=46rom x\r\n"},
        // 75 characters and a blank: the escape would make 78, so a soft break goes first.
        {std::string(75, 'a') + " \r\n", std::string(75, 'a') + "=\r\n=20\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Protected(c.encoded), c.expected) << c.encoded;

    // The text before from stays as it is.
    std::string mixed = "Header: x \r\n\r\nbody \r\n";
    ProtectSignedQuotedPrintable(mixed, 14);
    EXPECT_EQ(mixed, "Header: x \r\n\r\nbody=20\r\n");
}

TEST(SignedQuotedPrintable, DecodesAsTheEncoderOutputAndKeepsTheLineRules) {
    std::mt19937 rng(25);
    const std::string pieces[] = {"From ", " ", "\t", "\r\n", ".", "=", "x", "\xe4", "From the ", "word "};
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        const size_t count = rng() % 60;
        for (size_t i = 0; i < count; ++i) in += pieces[rng() % std::size(pieces)];
        const std::string encoded = EncodeQuotedPrintable(in);
        const std::string text = Protected(encoded);
        ASSERT_EQ(DecodeQuotedPrintable(text), DecodeQuotedPrintable(encoded)) << encoded;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << text;
            const std::string line = text.substr(at, end - at);
            ASSERT_LE(line.size(), 76u) << text;
            if (!line.empty()) {
                ASSERT_NE(line.back(), ' ') << text;
                ASSERT_NE(line.back(), '\t') << text;
                ASSERT_NE(line.front(), '.') << text;
            }
            ASSERT_NE(line.rfind("From ", 0), 0u) << text;
            at = end + 2;
        }
    }
}

}  // namespace
}  // namespace quillpost::test

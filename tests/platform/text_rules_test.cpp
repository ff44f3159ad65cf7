// The three text rules between BSTRs and 8-bit text.
#include "tests/platform/scoped_env.h"
#include "tests/test_support.h"

#include "platform/text/text_rules.h"

#include <gtest/gtest.h>

namespace quillpost {
namespace {

// Pins the ANSI code page to 1252 for the length of each test, so the expected bytes do not depend
// on the machine's setting.
class TextRules : public ::testing::Test {
    test::ScopedEnv acp_{"QUILLPOST_ACP", "1252"};
};

TEST_F(TextRules, BstrReadUpToFirstNul) {
    // The explicit length of 5 keeps the embedded NUL and "cd" inside the BSTR, so it is the
    // conversions that must stop at "ab".
    const OLECHAR text[] = u"ab\0cd";
    const Bstr withNul = Bstr::Attach(SysAllocStringLen(text, 5));
    EXPECT_EQ(TextFromBstr(withNul.get(), 65001), "ab");
    EXPECT_EQ(AnsiFromBstr(withNul.get()), "ab");
    EXPECT_EQ(Utf8FromBstr(withNul.get()), "ab");
}

TEST_F(TextRules, NullBstrReadsAsEmptyText) {
    EXPECT_EQ(TextFromBstr(nullptr, 1251), "");
    EXPECT_EQ(AnsiFromBstr(nullptr), "");
    EXPECT_EQ(Utf8FromBstr(nullptr), "");
}

TEST_F(TextRules, EachRuleUsesItsCodePage) {
    const Bstr cyrillic = test::MakeBstr("Привет");
    // Page 1251 has one byte for each of the six letters. Under 1252 each letter becomes one
    // question mark, so the length stays six there too.
    EXPECT_EQ(TextFromBstr(cyrillic.get(), 1251), "\xcf\xf0\xe8\xe2\xe5\xf2");
    EXPECT_EQ(TextFromBstr(cyrillic.get(), 0), "??????");  // the ANSI page (1252) has no Cyrillic
    EXPECT_EQ(AnsiFromBstr(cyrillic.get()), "??????");
    EXPECT_EQ(Utf8FromBstr(cyrillic.get()), "Привет");

    const Bstr cafe = test::MakeBstr("café");
    EXPECT_EQ(AnsiFromBstr(cafe.get()), "caf\xe9");
    EXPECT_EQ(TextFromBstr(cafe.get(), 0), "caf\xe9");
}

TEST_F(TextRules, BstrsHandedOut) {
    struct Case {
        const char* name;
        // Made while the table is built inside the test body, when the fixture has already set the
        // ANSI page that the fallback and ANSI rows rely on.
        Bstr made;
        // Expected text as UTF-8. A lone 0xE9 byte is not valid UTF-8, and the rules differ on it:
        // the text rule with page 65001 puts U+FFFD (EF BF BD) in its place, while the UTF-8 rule
        // gives an empty string for the whole input.
        const char* utf8;
    } cases[] = {
        {"text rule", Bstr::Attach(BstrFromText("\xcf\xf0", 1251)), "Пр"},
        {"text rule replaces what its page cannot read", Bstr::Attach(BstrFromText("caf\xe9", 65001)), "caf\xef\xbf\xbd"},
        {"text rule of an unknown page falls back to ANSI", Bstr::Attach(BstrFromText("caf\xe9", 12345)), "café"},
        {"ANSI rule", Bstr::Attach(BstrFromAnsi("caf\xe9")), "café"},
        {"UTF-8 rule", Bstr::Attach(BstrFromUtf8("caf\xc3\xa9")), "café"},
        {"UTF-8 rule, invalid text", Bstr::Attach(BstrFromUtf8("caf\xe9")), ""},
        {"empty text", Bstr::Attach(BstrFromText("", 1251)), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.made.IsNull());  // text handed out is never a null BSTR
        EXPECT_EQ(test::Utf8(c.made.get()), c.utf8);
    }
}

}  // namespace
}  // namespace quillpost

// Charset-name <-> code-page lookups, both directions, including the rows shadowed by earlier ones.
#include "compose/charset_table.h"

#include <gtest/gtest.h>

namespace quillpost {
namespace {

// A name must match whole but in any letter case: both spellings of ISO-8859-1 give 28591, while
// "utf8" and "utf-8 " with its trailing space give 0, the result for an unknown or empty name.
TEST(CodecCharset, NameToCodePage) {
    const struct {
        const char* name;
        uint32_t codePage;
    } cases[] = {
        {"ISO-8859-1", 28591}, {"iso-8859-1", 28591}, {"iso-2022-jp", 50222},  // the first of two rows
        {"EUC-KR", 51949},     {"hz-gb-2312", 52936}, {"gbk", 936},           {"euc_cn", 936},
        {"ks_c_5601", 949},    {"ks_c_5601-1987", 949}, {"UTF-8", 65001},     {"unicodeFEFF", 1201},
        {"din_66003", 20106},  {"x-euc", 51932},      {"GB18030", 54936},     {"windows-874", 874},
        {"utf8", 0},           {"", 0},               {"iso-8859-16", 0},     {"utf-8 ", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CodePageFromCharset(c.name), c.codePage) << c.name;
}

// The two lookups are not inverses: 50220 gives "iso-2022-jp", and that name reads back as 50222.
// Code pages such as 437 and 0 fall back to "utf-8", so that answer alone doesn't show that the
// code page was known.
TEST(CodecCharset, CodePageToName) {
    const struct {
        uint32_t codePage;
        const char* name;
    } cases[] = {
        {50220, "iso-2022-jp"}, {50222, "iso-2022-jp"}, {936, "gb2312"},   {949, "ks_c_5601"},
        {51949, "euc-kr"},      {52936, "hz-gb-2312"},  {28591, "iso-8859-1"}, {65001, "utf-8"},
        {50221, "csISO2022JP"}, {20106, "DIN_66003"},   {437, "utf-8"},    {0, "utf-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(CharsetFromCodePage(c.codePage), c.name) << c.codePage;
}

}  // namespace
}  // namespace quillpost

// Reading one field of a header block: name matching, continuations, the n-th match, the end of the
// header block and the offsets a caller continues from.
#include "compose/header_field.h"

#include <gtest/gtest.h>

namespace quillpost {
namespace {

const std::string kHeader =
    "From: a@example.test\r\n"       // 0
    "Subject:  hello\r\n"            // 22
    "\t world \r\n"                  // 39
    "X-A: 1\r\n"                     // 49
    "x-a:2\r\n"                      // 57
    "X-AB: 3\r\n"                    // 64
    "X-A : 4\r\n"                    // 73
    " X-A: 5\r\n"                    // 82
    "\r\n"                           // 91
    "X-A: body\r\n";

TEST(CodecHeaderField, FindsFields) {
    const struct {
        std::string text;
        std::string name;
        int n;
        bool found;
        std::string value;
        size_t nameOffset;
        size_t endOffset;
    } cases[] = {
        {kHeader, "subject", 0, true, "hello\r\n\t world", 22, 49},
        {kHeader, "From", 0, true, "a@example.test", 0, 22},
        {kHeader, "X-A", 0, true, "1", 49, 57},
        {kHeader, "X-A", 1, true, "2", 57, 64},
        {kHeader, "X-A", 2, false, "", 0, 0},   // not "X-AB", not "X-A :", not the continuation, not the body
        {kHeader, "X-AB", 0, true, "3", 64, 73},
        {kHeader, "X-A", -1, false, "", 0, 0},
        {kHeader, "Missing", 0, false, "", 0, 0},
        {"A: 1\n B: 2\nB: 3\n\nB: 4\n", " B", 0, false, "", 0, 0},
        {"A: 1\n B: 2\nB: 3\n\nB: 4\n", "b", 0, true, "3", 11, 16},
        {"A: 1\r\nTail:  end  ", "tail", 0, true, "end", 6, 18},       // runs to the end of the text
        {"A: 1\r\nTail: x\r\n\t", "tail", 0, true, "x", 6, 16},
        {"A", "A", 0, false, "", 0, 0},
        {"A:", "A", 0, true, "", 0, 2},
        {"", "A", 0, false, "", 0, 0},
        {"\r\nA: 1", "A", 0, true, "1", 2, 6},  // a line break only ends the block after a line
    };
    for (const auto& c : cases) {
        const HeaderField field = GetHeaderField(c.text, c.name, c.n);
        EXPECT_EQ(field.found, c.found) << c.name << " #" << c.n;
        EXPECT_EQ(field.value, c.value) << c.name << " #" << c.n;
        if (c.found) {
            EXPECT_EQ(field.nameOffset, c.nameOffset) << c.name << " #" << c.n;
            EXPECT_EQ(field.endOffset, c.endOffset) << c.name << " #" << c.n;
        }
    }
}

// Continuing at each hit's end offset visits every occurrence in order, as the message reader does.
TEST(CodecHeaderField, ContinuesFromTheEndOffset) {
    std::vector<std::string> values;
    for (size_t at = 0;;) {
        const HeaderField field = GetHeaderField(std::string_view(kHeader).substr(at), "x-a");
        if (!field.found) break;
        values.push_back(field.value);
        at += field.endOffset;
    }
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace quillpost

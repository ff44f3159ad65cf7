// The dot-stuffing stage on its own: whole texts, and the same texts cut into two chunks at every
// position, which must give the same bytes.
#include "smtp/dot_stuffing.h"

#include <gtest/gtest.h>

namespace quillpost {
namespace {

struct StuffCase {
    std::string text;
    std::string stuffed;
};

const StuffCase kCases[] = {
    {"", ""},
    {".", ".."},
    {"no dot\r\nat all", "no dot\r\nat all"},
    {".first\r\n.\r\nmiddle . dot\r\n..\r\n", "..first\r\n..\r\nmiddle . dot\r\n...\r\n"},
    {"end\r\n.", "end\r\n.."},
    // A bare line feed ends a line for many servers: the dot after it is stuffed too.
    {"a\n.b\r.c", "a\n..b\r.c"},
    {"\r\n.\r\n", "\r\n..\r\n"},
};

TEST(DotStuffing, WholeTexts) {
    for (const auto& c : kCases) EXPECT_EQ(DotStuffer::Stuff(c.text), c.stuffed) << c.text;
}

TEST(DotStuffing, ChunkBoundariesDoNotMatter) {
    for (const auto& c : kCases) {
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            DotStuffer stuffer;
            std::string out;
            stuffer.Append(std::string_view(c.text).substr(0, cut), out);
            stuffer.Append(std::string_view(c.text).substr(cut), out);
            EXPECT_EQ(out, c.stuffed) << c.text << " cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace quillpost

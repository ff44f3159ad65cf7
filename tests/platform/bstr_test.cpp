// BSTR allocation and the owning Bstr wrapper.
#include <quillpost/automation.h>

#include <gtest/gtest.h>

#include <cstring>

namespace quillpost {
namespace {

// Pins down the BSTR contract that the rest of the code relies on: a null pointer differs from an
// empty string, the byte count sits just before the characters, and a zero unit follows them. The
// free functions are tested through Bstr::Attach, which takes over each new allocation, so the
// tests free by hand only what they detach. The last test follows ownership through copy, move,
// Out and Detach.
TEST(Bstr, NullIsDistinctFromEmpty) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);

    const Bstr empty = Bstr::Attach(SysAllocString(u""));
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
    EXPECT_EQ(empty.get()[0], u'\0');
    EXPECT_TRUE(Bstr().IsNull());
}

TEST(Bstr, LengthsPrefixAndTerminator) {
    struct Case {
        std::u16string_view text;
        // The embedded-NUL case needs an explicit length of 3, because a view built from the bare
        // literal would end after "a".
        ULONG length;
    } cases[] = {{u"a", 1}, {u"hello", 5}, {u"\u65e5\u672c", 2}, {std::u16string_view(u"a\0b", 3), 3}};
    for (const auto& c : cases) {
        const Bstr b(c.text);
        SCOPED_TRACE(c.length);
        EXPECT_EQ(SysStringLen(b.get()), c.length);
        EXPECT_EQ(SysStringByteLen(b.get()), c.length * 2);
        uint32_t prefix;
        // The prefix counts bytes, not characters, and leaves out the terminator: "hello" stores
        // 10.
        std::memcpy(&prefix, reinterpret_cast<const char*>(b.get()) - 4, 4);
        EXPECT_EQ(prefix, c.length * 2);
        EXPECT_EQ(b.get()[c.length], u'\0');
        EXPECT_EQ(b.View(), c.text);
    }
}

TEST(Bstr, EmbeddedNulKeepsFullLength) {
    const OLECHAR text[] = u"ab\0cd";
    const Bstr counted = Bstr::Attach(SysAllocStringLen(text, 5));
    EXPECT_EQ(SysStringLen(counted.get()), 5u);
    EXPECT_EQ(counted.View(), std::u16string_view(text, 5));
    // SysAllocString stops at the first NUL.
    const Bstr terminated = Bstr::Attach(SysAllocString(text));
    EXPECT_EQ(SysStringLen(terminated.get()), 2u);
}

TEST(Bstr, ByteLengthAllocationKeepsOddBytesAndTerminates) {
    const Bstr b = Bstr::Attach(SysAllocStringByteLen("abc", 3));
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(SysStringByteLen(b.get()), 3u);
    // Three bytes hold one whole 16-bit unit, so the character length rounds down to 1 while the
    // byte length stays 3.
    EXPECT_EQ(SysStringLen(b.get()), 1u);
    // Compares the three content bytes and two zero bytes after them, since the terminator is a
    // full 16-bit unit even after an odd length.
    EXPECT_EQ(std::memcmp(b.get(), "abc\0\0", 5), 0);

    const Bstr blank = Bstr::Attach(SysAllocStringLen(nullptr, 3));
    EXPECT_EQ(blank.View(), std::u16string_view(u"\0\0\0", 3));
}

TEST(Bstr, WrapperCopiesMovesAndReleases) {
    Bstr original(u"text");
    Bstr copy(original);
    EXPECT_NE(copy.get(), original.get());
    EXPECT_EQ(copy.View(), u"text");

    Bstr moved(std::move(original));
    EXPECT_TRUE(original.IsNull());
    EXPECT_EQ(moved.View(), u"text");

    copy = moved;
    EXPECT_EQ(copy.View(), u"text");
    EXPECT_NE(copy.get(), moved.get());

    // Out() must leave the wrapper empty before a callee writes through the pointer, otherwise the
    // old string would be lost without being freed.
    BSTR* out = copy.Out();
    EXPECT_TRUE(copy.IsNull());
    *out = SysAllocString(u"new");
    EXPECT_EQ(copy.View(), u"new");

    // Detach gives up ownership, so the string has to be freed here.
    BSTR raw = copy.Detach();
    EXPECT_TRUE(copy.IsNull());
    SysFreeString(raw);

    const Bstr nullCopy(Bstr{});
    EXPECT_TRUE(nullCopy.IsNull());
}

}  // namespace
}  // namespace quillpost

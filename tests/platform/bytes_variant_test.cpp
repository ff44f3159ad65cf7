// Byte content in and out of VARIANTs.
#include "tests/test_support.h"

#include "platform/automation/bytes_variant.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quillpost {
namespace {

// Checks VariantToBytes on the kinds of VARIANT it accepts and refuses, and BytesToVariant by
// reading its result back. This helper builds the usual input, a one-dimensional VT_UI1 array. It
// copies straight into pvData, which starts at the first element whatever the lower bound is. The
// tests then go through references, wider elements, strings and refused types before the way out.
Variant ByteArray(std::string_view bytes, int32_t lowerBound) {
    Variant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, lowerBound, static_cast<ULONG>(bytes.size()));
    std::memcpy(v.parray->pvData, bytes.data(), bytes.size());
    return v;
}

TEST(BytesVariant, ByteArraysAnyLowerBound) {
    // The length is given because the data starts with a zero byte, at which a plain literal would
    // end.
    const std::string data("\x00\x01\xff\x80zz", 6);
    // With lower bound -3 the six elements have indexes -3 to 2, and the bytes must come out the
    // same.
    for (int32_t lower : {0, 1, -3}) {
        const Variant v = ByteArray(data, lower);
        // The old text shows that the result replaces the string and isn't appended to it.
        std::string bytes = "old";
        ASSERT_TRUE(VariantToBytes(v, bytes));
        EXPECT_EQ(bytes, data);
        EXPECT_EQ(bytes.c_str()[bytes.size()], '\0');
    }
    std::string bytes = "old";
    ASSERT_TRUE(VariantToBytes(ByteArray("", 0), bytes));
    EXPECT_EQ(bytes, "");
}

TEST(BytesVariant, ReferencesToArrays) {
    Variant held = ByteArray("abc", 0);
    Variant toVariant;
    toVariant.vt = VT_VARIANT | VT_BYREF;
    // The reference points at held without copying it, so held has to stay alive while toVariant
    // is used.
    toVariant.pvarVal = &held;
    std::string bytes;
    ASSERT_TRUE(VariantToBytes(toVariant, bytes));
    EXPECT_EQ(bytes, "abc");

    Variant toArray;
    toArray.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    toArray.pparray = &held.parray;
    ASSERT_TRUE(VariantToBytes(toArray, bytes));
    EXPECT_EQ(bytes, "abc");

    // The reference is accepted only for what it points to: a plain number is refused here just as
    // it is when passed directly.
    Variant number = Variant::FromLong(1);
    toVariant.pvarVal = &number;
    EXPECT_FALSE(VariantToBytes(toVariant, bytes));
}

TEST(BytesVariant, WiderElementsGiveOneByteEach) {
    Variant shorts;
    shorts.vt = VT_ARRAY | VT_I2;
    shorts.parray = SafeArrayCreateVector(VT_I2, 0, 3);
    // Only the low byte of each element counts: 0x41 is "A", 0x142 gives 0x42 or "B", and -1 gives
    // 0xff.
    const int16_t values[] = {0x41, 0x142, -1};
    std::memcpy(shorts.parray->pvData, values, sizeof values);
    std::string bytes;
    ASSERT_TRUE(VariantToBytes(shorts, bytes));
    EXPECT_EQ(bytes, "AB\xff");

    // A script's array of numbers: each VARIANT element taken as a byte.
    Variant variants;
    variants.vt = VT_ARRAY | VT_VARIANT;
    variants.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    Variant h = Variant::FromLong(72), i = Variant::FromLong(105);
    int32_t index = 0;
    SafeArrayPutElement(variants.parray, &index, &h);
    index = 1;
    SafeArrayPutElement(variants.parray, &index, &i);
    ASSERT_TRUE(VariantToBytes(variants, bytes));
    EXPECT_EQ(bytes, "Hi");

    // The index is still 1, so this replaces the "i". A number of 300 doesn't fit a byte and fails
    // the whole conversion, whereas the 16-bit 0x142 above was cut down.
    Variant tooBig = Variant::FromLong(300);
    SafeArrayPutElement(variants.parray, &index, &tooBig);
    EXPECT_FALSE(VariantToBytes(variants, bytes));
}

TEST(BytesVariant, BstrGivesItsStorageBytes) {
    // The string is stored as UTF-16 with the low byte first, so U+65E5 gives e5 65. Three
    // characters make six bytes, without the terminator.
    const Variant text = Variant::FromString(u"A\u00e9\u65e5");
    std::string bytes;
    ASSERT_TRUE(VariantToBytes(text, bytes));
    EXPECT_EQ(bytes, std::string("A\0\xe9\0\xe5\x65", 6));

    // A null BSTR counts as an empty string, so the conversion succeeds.
    Variant nullText;
    nullText.vt = VT_BSTR;
    ASSERT_TRUE(VariantToBytes(nullText, bytes));
    EXPECT_EQ(bytes, "");
}

TEST(BytesVariant, OtherTypesRefused) {
    std::string bytes;
    // Being an array isn't enough: floating-point elements are refused, unlike the integer ones
    // above.
    Variant doubles;
    doubles.vt = VT_ARRAY | VT_R8;
    doubles.parray = SafeArrayCreateVector(VT_R8, 0, 1);
    const Variant refused[] = {Variant(), Variant::FromLong(5), Variant::FromDouble(1.5), Variant::FromBool(true)};
    for (const auto& v : refused) EXPECT_FALSE(VariantToBytes(v, bytes)) << v.vt;
    EXPECT_FALSE(VariantToBytes(doubles, bytes));
}

TEST(BytesVariant, BytesOut) {
    Variant v;
    BytesToVariant(std::string_view("\x00\x7f\xff", 3), &v);
    ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
    int32_t lower, upper;
    // The upper bound is the last index, not the count, so three bytes give 0 and 2.
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    std::string back;
    ASSERT_TRUE(VariantToBytes(v, back));
    EXPECT_EQ(back, std::string("\x00\x7f\xff", 3));

    // Empty content becomes VT_EMPTY instead of an array of length zero. VariantToBytes refuses
    // that type, so empty content doesn't make the round trip.
    Variant empty;
    BytesToVariant("", &empty);
    EXPECT_EQ(empty.vt, VT_EMPTY);
}

}  // namespace
}  // namespace quillpost

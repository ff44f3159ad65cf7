// One-dimensional safe arrays: bounds, element copies in and out, locks, ownership of elements.
#include "tests/platform/test_objects.h"
#include "tests/test_support.h"

#include <quillpost/automation.h>

#include <gtest/gtest.h>

namespace quillpost {
namespace {

// Covers the life of one-dimensional arrays: creation with a chosen lower bound, element access
// through put and get, direct access through a locked data pointer, copying and destruction. For
// strings, objects and variants the tests follow ownership, using a reference-counting object to
// see when the array takes and drops references. Direct access has to be paired with
// SafeArrayUnaccessData, because a locked array refuses to be destroyed.
TEST(SafeArray, BoundsAndElementSizes) {
    struct Case {
        VARTYPE vt;
        ULONG size;
    } cases[] = {{VT_UI1, 1}, {VT_I1, 1}, {VT_I2, 2}, {VT_BOOL, 2}, {VT_I4, 4}, {VT_R4, 4}, {VT_R8, 8},
                 {VT_DATE, 8}, {VT_I8, 8}, {VT_BSTR, sizeof(BSTR)}, {VT_VARIANT, sizeof(VARIANT)},
                 {VT_DISPATCH, sizeof(void*)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        // Five elements from -2 give an upper bound of -2 + 5 - 1 = 2.
        SAFEARRAY* array = SafeArrayCreateVector(c.vt, -2, 5);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(array->cbElements, c.size);
        EXPECT_EQ(SafeArrayGetDim(array), 1u);
        VARTYPE vt;
        ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        int32_t lower, upper;
        ASSERT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
        EXPECT_EQ(lower, -2);
        EXPECT_EQ(upper, 2);
        // Dimensions are numbered from 1, so 2 is already outside a vector.
        EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    }
    EXPECT_EQ(SafeArrayCreateVector(VT_VOID, 0, 1), nullptr);

    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    int32_t upper;
    ASSERT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
    // By the same sum, 0 + 0 - 1 = -1: an upper bound below the lower one is how an empty array
    // looks.
    EXPECT_EQ(upper, -1);
    SafeArrayDestroy(empty);
}

TEST(SafeArray, IndexOutsideBoundsIsRefused) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 10, 3);
    const int32_t value = 5;
    // Valid indexes are 10 to 12. 9 and 13 are the nearest misses, and INT32_MIN would overflow a
    // 32-bit subtraction of the lower bound.
    for (int32_t index : {9, 13, -10, INT32_MIN, INT32_MAX}) {
        int32_t out;
        EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX) << index;
        EXPECT_EQ(SafeArrayGetElement(array, &index, &out), DISP_E_BADINDEX) << index;
    }
    for (int32_t index : {10, 11, 12}) {
        const int32_t stored = index * 3;
        ASSERT_EQ(SafeArrayPutElement(array, &index, &stored), S_OK);
    }
    void* data;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    // The raw pointer counts from 0 whatever the lower bound is, so [2] is index 12, holding 12 *
    // 3 = 36.
    EXPECT_EQ(static_cast<int32_t*>(data)[2], 36);
    SafeArrayUnaccessData(array);
    SafeArrayDestroy(array);
}

TEST(SafeArray, StringElementsAreOwnedAndCopied) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
    const int32_t first = 0, second = 1;
    Bstr text(u"alpha");
    // A string is passed as the BSTR itself, not as its address as with numbers; reading it back
    // does take an address.
    ASSERT_EQ(SafeArrayPutElement(array, &first, text.get()), S_OK);
    ASSERT_EQ(SafeArrayPutElement(array, &first, Bstr(u"beta").get()), S_OK);  // replaces and frees alpha's copy
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &first, &out), S_OK);
    EXPECT_EQ(test::Utf8(out), "beta");
    // The element was handed out as a copy, so the caller frees it. The pointer left in out is
    // stale until the next get overwrites it.
    SysFreeString(out);
    ASSERT_EQ(SafeArrayGetElement(array, &second, &out), S_OK);
    EXPECT_EQ(out, nullptr);  // fresh elements are null strings

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    // The source goes first, so the read below succeeds only if the copy has its own strings.
    SafeArrayDestroy(array);
    ASSERT_EQ(SafeArrayGetElement(copy, &first, &out), S_OK);
    EXPECT_EQ(test::Utf8(out), "beta");
    SysFreeString(out);
    SafeArrayDestroy(copy);
}

TEST(SafeArray, VariantAndObjectElements) {
    test::CountedObject object;
    {
        SAFEARRAY* objects = SafeArrayCreateVector(VT_DISPATCH, 0, 2);
        const int32_t index = 1;
        // Like a BSTR, an interface pointer is passed directly. The count goes 1 to 2 for the
        // array's reference and to 3 for the one handed out.
        ASSERT_EQ(SafeArrayPutElement(objects, &index, static_cast<IDispatch*>(&object)), S_OK);
        EXPECT_EQ(object.refs, 2u);
        IDispatch* out = nullptr;
        ASSERT_EQ(SafeArrayGetElement(objects, &index, &out), S_OK);
        EXPECT_EQ(out, &object);
        EXPECT_EQ(object.refs, 3u);
        out->Release();
        SAFEARRAY* copy = nullptr;
        SafeArrayCopy(objects, &copy);
        // Release brought the count down to 2, and the copied array's own reference makes it 3
        // again.
        EXPECT_EQ(object.refs, 3u);
        SafeArrayDestroy(copy);
        SafeArrayDestroy(objects);
    }
    // Only the reference the object started with is left, so both arrays gave theirs back.
    EXPECT_EQ(object.refs, 1u);

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    const int32_t index = 0;
    Variant text = Variant::FromString(u"inside");
    ASSERT_EQ(SafeArrayPutElement(variants, &index, &text), S_OK);
    Variant out;
    ASSERT_EQ(SafeArrayGetElement(variants, &index, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    // A different pointer with equal text shows that the string inside the variant was duplicated,
    // not shared.
    EXPECT_NE(out.bstrVal, text.bstrVal);
    EXPECT_EQ(test::Utf8(out.bstrVal), "inside");
    SafeArrayDestroy(variants);
}

TEST(SafeArray, LockCountGuardsDestroy) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 8);
    void* data;
    SafeArrayAccessData(array, &data);
    SafeArrayAccessData(array, &data);
    // Two accesses need two releases: destruction is refused at lock count 2 and again at 1, and
    // the array must survive both refusals.
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    SafeArrayUnaccessData(array);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    SafeArrayUnaccessData(array);
    // Releasing an unlocked array is an error and must not disturb the count, since the destroy
    // that follows still has to succeed.
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

}  // namespace
}  // namespace quillpost

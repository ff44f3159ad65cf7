// VARIANT ownership: clear, deep copy, copy through a reference, and the Variant wrapper.
// Leaks and double frees show under the sanitizer build.
#include "tests/platform/test_objects.h"
#include "tests/test_support.h"

#include <quillpost/automation.h>

#include <gtest/gtest.h>

namespace quillpost {
namespace {

using test::CountedObject;

// Each test fills a VARIANT by hand or through the Variant factories, runs one automation call and
// then checks the type tag, pointer identity and reference counts. CountedObject sits on the stack
// with a count of 1, so a variant that is to own it needs its own AddRef, and a final count of 1
// means the holds were balanced. Plain VARIANTs must be initialised and cleared explicitly, while
// Variant clears itself when it goes out of scope.
TEST(Variant, ClearFreesStringsAndReleasesObjects) {
    CountedObject object;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = &object;
    object.AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // The clear left the variant at VT_EMPTY, so it can be refilled without another VariantInit.
    v.vt = VT_UNKNOWN;
    v.punkVal = &object;
    object.AddRef();
    VariantClear(&v);
    EXPECT_EQ(object.refs, 1u);

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"owned");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearLeavesReferencedValuesAlone) {
    BSTR text = SysAllocString(u"kept");
    CountedObject object;
    IDispatch* pointer = &object;
    VARIANT v;
    VariantInit(&v);
    // With VT_BYREF the variant holds only the address of the caller's string, so the clear must
    // not free it. The length of 4 read afterwards is that of "kept".
    v.vt = VT_BSTR | VT_BYREF;
    v.pbstrVal = &text;
    VariantClear(&v);
    EXPECT_EQ(SysStringLen(text), 4u);
    v.vt = VT_DISPATCH | VT_BYREF;
    v.ppdispVal = &pointer;
    VariantClear(&v);
    EXPECT_EQ(object.refs, 1u);
    SysFreeString(text);
}

TEST(Variant, ClearRefusesLockedArray) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    void* data;
    SafeArrayAccessData(v.parray, &data);
    // An array whose data is being accessed is locked. The refusal has to leave vt and parray as
    // they were, or the caller could not unlock the array and clear it again.
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    SafeArrayUnaccessData(v.parray);
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(Variant, CopyIsDeep) {
    // The object outlives the inner block, so the last check runs after every Variant in it has
    // been destroyed.
    CountedObject object;
    {
        Variant text = Variant::FromString(u"abc");
        Variant copy;
        ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
        EXPECT_NE(copy.bstrVal, text.bstrVal);
        EXPECT_EQ(test::Utf8(copy.bstrVal), "abc");

        Variant dispatch;
        dispatch.vt = VT_DISPATCH;
        dispatch.pdispVal = &object;
        object.AddRef();
        Variant dispatchCopy(dispatch);
        // One count is the object's own, one belongs to dispatch and one to dispatchCopy.
        EXPECT_EQ(object.refs, 3u);
        // Copying over a held value frees that value first.
        ASSERT_EQ(VariantCopy(&dispatchCopy, &text), S_OK);
        EXPECT_EQ(object.refs, 2u);
        EXPECT_EQ(test::Utf8(dispatchCopy.bstrVal), "abc");

        Variant array;
        array.vt = VT_ARRAY | VT_BSTR;
        array.parray = SafeArrayCreateVector(VT_BSTR, 1, 2);
        // The lower bound is 1 and there are two elements, so 2 is the last valid index. Element 1
        // is never set, so the array copy also meets a null string.
        const int32_t index = 2;
        SafeArrayPutElement(array.parray, &index, text.bstrVal);
        Variant arrayCopy(array);
        ASSERT_NE(arrayCopy.parray, array.parray);
        BSTR element = nullptr;
        ASSERT_EQ(SafeArrayGetElement(arrayCopy.parray, &index, &element), S_OK);
        EXPECT_EQ(test::Utf8(element), "abc");
        SysFreeString(element);

        Variant nullText;
        // A null BSTR is a valid empty string, so the copy keeps the type VT_BSTR instead of
        // failing or turning empty.
        nullText.vt = VT_BSTR;
        Variant nullCopy(nullText);
        EXPECT_EQ(nullCopy.vt, VT_BSTR);
        EXPECT_EQ(nullCopy.bstrVal, nullptr);

        // Since a copy first frees what the target holds, copying onto itself must not clear the
        // string it is about to read.
        EXPECT_EQ(VariantCopy(&text, &text), S_OK);
        EXPECT_EQ(test::Utf8(text.bstrVal), "abc");
    }
    EXPECT_EQ(object.refs, 1u);
}

TEST(Variant, CopyIndFollowsOneReference) {
    BSTR text = SysAllocString(u"pointed");
    Variant ref;
    ref.vt = VT_BSTR | VT_BYREF;
    ref.pbstrVal = &text;
    Variant out;
    ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_NE(out.bstrVal, text);
    EXPECT_EQ(test::Utf8(out.bstrVal), "pointed");

    int32_t number = 7;
    Variant numberRef;
    numberRef.vt = VT_I4 | VT_BYREF;
    numberRef.plVal = &number;
    // Source and target are the same variant, so the address must be read before the target is
    // overwritten.
    ASSERT_EQ(VariantCopyInd(&numberRef, &numberRef), S_OK);  // in place
    EXPECT_EQ(numberRef.vt, VT_I4);
    EXPECT_EQ(numberRef.lVal, 7);

    Variant inner = Variant::FromLong(9);
    Variant variantRef;
    variantRef.vt = VT_VARIANT | VT_BYREF;
    variantRef.pvarVal = &inner;
    ASSERT_EQ(VariantCopyInd(&out, &variantRef), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, 9);

    // A reference to a reference is more than one level.
    Variant twice;
    twice.vt = VT_VARIANT | VT_BYREF;
    twice.pvarVal = &variantRef;
    EXPECT_EQ(VariantCopyInd(&out, &twice), E_INVALIDARG);
    SysFreeString(text);
}

TEST(Variant, WrapperFactoriesAndMoves) {
    EXPECT_EQ(Variant::FromLong(-5).lVal, -5);
    EXPECT_EQ(Variant::FromBool(true).boolVal, VARIANT_TRUE);
    EXPECT_EQ(Variant::FromBool(false).boolVal, VARIANT_FALSE);
    EXPECT_EQ(Variant::FromDouble(2.5).vt, VT_R8);
    Variant a = Variant::FromBstr(Bstr(u"x"));
    // The move leaves a empty, so only b frees the string.
    Variant b(std::move(a));
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(test::Utf8(b.bstrVal), "x");
    Variant c;
    c = b;
    EXPECT_NE(c.bstrVal, b.bstrVal);
    c = Variant::FromLong(1);
    EXPECT_EQ(c.vt, VT_I4);
}

}  // namespace
}  // namespace quillpost

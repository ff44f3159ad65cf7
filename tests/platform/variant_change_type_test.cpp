// Coercion between automation types as a dispatch caller's arguments need it.
#include "tests/test_support.h"

#include <quillpost/automation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace quillpost {
namespace {

// Runs VariantChangeType over many source and target pairs. Small builders make the source
// variants, a table pairs each with a target type, flags and expected result, and Show turns the
// converted value into text so that one comparison serves all rows. Separate tests cover what the
// table can't express: converting a variant onto itself, sources held by reference, and text with
// an embedded NUL.
Variant Text(std::string_view utf8) { return Variant::FromBstr(test::MakeBstr(utf8)); }
// Sets the type tag first and then lets the callback fill the matching union member. The two must
// agree, because later code picks the member by the tag alone.
Variant Typed(VARTYPE vt, std::function<void(VARIANT&)> fill) {
    Variant v;
    v.vt = vt;
    fill(v);
    return v;
}
Variant Null() { return Typed(VT_NULL, [](VARIANT&) {}); }
// Dates count days from 30 December 1899, with the time as the fraction: 2.5 is noon on 1 January
// 1900 and 0.75 is 6 PM. As text, a whole number such as 46013 shows the date alone, and a value
// with day 0 shows the time alone, so 0.0 reads "12:00:00 AM".
Variant Date(DATE d) { return Typed(VT_DATE, [d](VARIANT& v) { v.date = d; }); }
Variant Ui1(uint8_t n) { return Typed(VT_UI1, [n](VARIANT& v) { v.bVal = n; }); }
Variant I8(int64_t n) { return Typed(VT_I8, [n](VARIANT& v) { v.llVal = n; }); }
Variant Ui4(uint32_t n) { return Typed(VT_UI4, [n](VARIANT& v) { v.ulVal = n; }); }

// The converted value as text, so that one table covers every target type.
std::string Show(const VARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY: return "(empty)";
    case VT_NULL: return "(null)";
    // to_string promotes the 8-bit value to int, so it prints as a number and not as a character.
    case VT_I1: return std::to_string(v.cVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_INT: return std::to_string(v.intVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_UI1: return std::to_string(v.bVal);
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_UI4: return std::to_string(v.ulVal);
    case VT_UINT: return std::to_string(v.uintVal);
    case VT_UI8: return std::to_string(v.ullVal);
    case VT_R4: return std::to_string(v.fltVal);
    // Always six decimals, so 0.25 appears as "0.250000" and differences below that precision go
    // unnoticed.
    case VT_R8: return std::to_string(v.dblVal);
    case VT_DATE: return "date " + std::to_string(v.date);
    // Only the two exact values count: VARIANT_TRUE is -1, so a conversion that stored 1 would
    // show as "bad bool". The same -1 is why true converts to the number -1 and to the text '-1'
    // unless VARIANT_ALPHABOOL is given.
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? "true" : v.boolVal == VARIANT_FALSE ? "false" : "bad bool";
    // The quotes make an empty string visible and keep the text '5' apart from the number 5.
    case VT_BSTR: return "'" + test::Utf8(v.bstrVal) + "'";
    default: return "vt " + std::to_string(v.vt);
    }
}

struct Case {
    const char* name;
    // A callable, so the source variant is built only when its row runs.
    std::function<Variant()> source;
    VARTYPE target;
    HRESULT result;
    std::string shown;  // compared only on success
    // Zero unless a row sets it, as the two alpha text rows do.
    uint16_t flags = 0;
};

TEST(VariantChangeType, Table) {
    // Two failures are kept apart. Text that doesn't parse as the target, such as "12abc", "inf"
    // or "", is a type mismatch; a value that parses but doesn't fit is an overflow, such as
    // 2147483648 for a long or 1e400 for a double. Not-a-number to long also counts as overflow.
    // Fractions round to the nearest whole number with halves going to the even one: 2.5 gives 2,
    // 3.5 gives 4 and -2.5 gives -2.
    const Case cases[] = {
        {"text to long", [] { return Text("42"); }, VT_I4, S_OK, "42"},
        {"text trimmed", [] { return Text(" \t-17 \r\n"); }, VT_I4, S_OK, "-17"},
        {"text with plus", [] { return Text("+8"); }, VT_I2, S_OK, "8"},
        {"text not a number", [] { return Text("abc"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"text number then junk", [] { return Text("12abc"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"empty text", [] { return Text(""); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"text infinity word", [] { return Text("inf"); }, VT_R8, DISP_E_TYPEMISMATCH, ""},
        {"text too big for long", [] { return Text("2147483648"); }, VT_I4, DISP_E_OVERFLOW, ""},
        {"text at long minimum", [] { return Text("-2147483648"); }, VT_I4, S_OK, "-2147483648"},
        {"text fraction rounds half even down", [] { return Text("2.5"); }, VT_I4, S_OK, "2"},
        {"text fraction rounds half even up", [] { return Text("3.5"); }, VT_I4, S_OK, "4"},
        {"text exponent", [] { return Text("1e3"); }, VT_I4, S_OK, "1000"},
        {"text huge exponent", [] { return Text("1e400"); }, VT_R8, DISP_E_OVERFLOW, ""},
        {"text to double", [] { return Text("0.25"); }, VT_R8, S_OK, "0.250000"},
        {"text to unsigned 64", [] { return Text("18446744073709551615"); }, VT_UI8, S_OK, "18446744073709551615"},
        {"negative text to byte", [] { return Text("-1"); }, VT_UI1, DISP_E_OVERFLOW, ""},
        {"long to text", [] { return Variant::FromLong(-123); }, VT_BSTR, S_OK, "'-123'"},
        {"double to text", [] { return Variant::FromDouble(0.1); }, VT_BSTR, S_OK, "'0.1'"},
        {"whole double to text", [] { return Variant::FromDouble(250); }, VT_BSTR, S_OK, "'250'"},
        {"unsigned to text", [] { return Ui4(4000000000u); }, VT_BSTR, S_OK, "'4000000000'"},
        {"long to short overflow", [] { return Variant::FromLong(40000); }, VT_I2, DISP_E_OVERFLOW, ""},
        {"long to byte", [] { return Variant::FromLong(255); }, VT_UI1, S_OK, "255"},
        {"long to byte overflow", [] { return Variant::FromLong(256); }, VT_UI1, DISP_E_OVERFLOW, ""},
        {"long to signed char overflow", [] { return Variant::FromLong(-129); }, VT_I1, DISP_E_OVERFLOW, ""},
        {"int64 to long overflow", [] { return I8(int64_t{1} << 40); }, VT_I4, DISP_E_OVERFLOW, ""},
        {"double to long", [] { return Variant::FromDouble(-2.5); }, VT_I4, S_OK, "-2"},
        {"double beyond long", [] { return Variant::FromDouble(3e9); }, VT_I4, DISP_E_OVERFLOW, ""},
        {"double to uint", [] { return Variant::FromDouble(3e9); }, VT_UI4, S_OK, "3000000000"},
        {"not a number to long", [] { return Variant::FromDouble(std::nan("")); }, VT_I4, DISP_E_OVERFLOW, ""},
        {"double beyond float", [] { return Variant::FromDouble(1e39); }, VT_R4, DISP_E_OVERFLOW, ""},
        {"byte to double", [] { return Ui1(200); }, VT_R8, S_OK, "200.000000"},
        {"true to long", [] { return Variant::FromBool(true); }, VT_I4, S_OK, "-1"},
        {"true to text", [] { return Variant::FromBool(true); }, VT_BSTR, S_OK, "'-1'"},
        {"true to alpha text", [] { return Variant::FromBool(true); }, VT_BSTR, S_OK, "'True'", VARIANT_ALPHABOOL},
        {"false to alpha text", [] { return Variant::FromBool(false); }, VT_BSTR, S_OK, "'False'", VARIANT_ALPHABOOL},
        {"text True", [] { return Text("True"); }, VT_BOOL, S_OK, "true"},
        {"text false any case", [] { return Text(" fALSE "); }, VT_BOOL, S_OK, "false"},
        {"text number to bool", [] { return Text("5"); }, VT_BOOL, S_OK, "true"},
        {"text zero to bool", [] { return Text("0"); }, VT_BOOL, S_OK, "false"},
        {"text yes to bool", [] { return Text("yes"); }, VT_BOOL, DISP_E_TYPEMISMATCH, ""},
        {"number to bool", [] { return Variant::FromLong(2); }, VT_BOOL, S_OK, "true"},
        {"fraction to bool", [] { return Variant::FromDouble(0.1); }, VT_BOOL, S_OK, "true"},
        {"empty to long", [] { return Variant(); }, VT_I4, S_OK, "0"},
        {"empty to text", [] { return Variant(); }, VT_BSTR, S_OK, "''"},
        {"empty to bool", [] { return Variant(); }, VT_BOOL, S_OK, "false"},
        {"null to long", [] { return Null(); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"null to text", [] { return Null(); }, VT_BSTR, DISP_E_TYPEMISMATCH, ""},
        {"null to null", [] { return Null(); }, VT_NULL, S_OK, "(null)"},
        {"long to null", [] { return Variant::FromLong(1); }, VT_NULL, DISP_E_TYPEMISMATCH, ""},
        {"long to empty", [] { return Variant::FromLong(1); }, VT_EMPTY, S_OK, "(empty)"},
        {"date to text", [] { return Date(2.5); }, VT_BSTR, S_OK, "'1/1/1900 12:00:00 PM'"},
        {"midnight date to text", [] { return Date(46013.0); }, VT_BSTR, S_OK, "'12/22/2025'"},
        {"time alone to text", [] { return Date(0.75); }, VT_BSTR, S_OK, "'6:00:00 PM'"},
        {"zero date to text", [] { return Date(0.0); }, VT_BSTR, S_OK, "'12:00:00 AM'"},
        {"text to date", [] { return Text("1/1/1900 12:00:00 PM"); }, VT_DATE, S_OK, "date 2.500000"},
        {"iso text to date", [] { return Text("1900-01-01T06:00"); }, VT_DATE, S_OK, "date 2.250000"},
        {"time text to date", [] { return Text("6:00 PM"); }, VT_DATE, S_OK, "date 0.750000"},
        {"bad month text to date", [] { return Text("13/1/2020"); }, VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {"date separator without time", [] { return Text("2020-01-01T"); }, VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {"number to date", [] { return Variant::FromLong(2); }, VT_DATE, S_OK, "date 2.000000"},
        {"number beyond dates", [] { return Variant::FromDouble(3e6); }, VT_DATE, DISP_E_OVERFLOW, ""},
        {"date to double", [] { return Date(-1.25); }, VT_R8, S_OK, "-1.250000"},
        {"unknown target type", [] { return Variant::FromLong(1); }, VT_VOID, DISP_E_BADVARTYPE, ""},
        {"text to array", [] { return Text("1"); }, VT_ARRAY | VT_UI1, DISP_E_TYPEMISMATCH, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant source = c.source();
        // A recognisable starting value: after a failure it must still be there, and after a
        // success it must be gone.
        Variant dest = Variant::FromLong(777);
        const HRESULT hr = VariantChangeType(&dest, &source, c.flags, c.target);
        EXPECT_EQ(hr, c.result);
        if (Succeeded(hr)) {
            // Show prints a short 8 and a long 8 alike, so the type needs its own check.
            EXPECT_EQ(dest.vt, c.target);
            EXPECT_EQ(Show(dest), c.shown);
        } else {
            EXPECT_EQ(Show(dest), "777");  // a failed coercion leaves dest alone
        }
    }
}

TEST(VariantChangeType, InPlaceAndThroughReference) {
    Variant v = Text("31");
    // Source and destination are the same variant, so the text has to be read before the result
    // overwrites it.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(v), "31");

    BSTR text = SysAllocString(u"12");
    Variant ref;
    // With VT_BYREF the variant holds the address of a BSTR that belongs to the test, which is why
    // the test frees it itself below.
    ref.vt = VT_BSTR | VT_BYREF;
    ref.pbstrVal = &text;
    Variant out;
    // The result is a plain VT_UI2 value: the reference is followed on the source side and does
    // not carry over to the destination.
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_UI2), S_OK);
    EXPECT_EQ(Show(out), "12");
    EXPECT_EQ(SysStringLen(text), 2u);  // the referenced string is untouched
    SysFreeString(text);

    Variant held = Variant::FromLong(5);
    Variant byRef;
    // Here the reference leads to a whole variant, so the type to convert from is that of held, a
    // long, and not the outer tag. The destination still holds 12 from the step above and is
    // replaced by the text.
    byRef.vt = VT_VARIANT | VT_BYREF;
    byRef.pvarVal = &held;
    ASSERT_EQ(VariantChangeType(&out, &byRef, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Show(out), "'5'");
}

TEST(VariantChangeType, TextReadUpToFirstNul) {
    const OLECHAR withNul[] = u"7\0" u"9";
    // Length 3 covers '7', the NUL and '9', so the digit after the NUL really is part of the BSTR.
    Variant v = Variant::FromBstr(Bstr::Attach(SysAllocStringLen(withNul, 3)));
    Variant out;
    ASSERT_EQ(VariantChangeType(&out, &v, 0, VT_I4), S_OK);
    // Neither 79 nor a type mismatch: what follows the NUL is ignored, unlike the visible junk in
    // "12abc".
    EXPECT_EQ(out.lVal, 7);
}

}  // namespace
}  // namespace quillpost

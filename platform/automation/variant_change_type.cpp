// VariantChangeType: the coercions an automation client expects between the scalar types, VT_BOOL,
// VT_DATE and VT_BSTR, through one VT_BYREF level. Fractions round half to even when they become
// integers; a value outside the target's range is DISP_E_OVERFLOW, text that is no number
// DISP_E_TYPEMISMATCH. Interfaces are not asked for a value property.
#include "platform/automation/date_value_text.h"
#include "platform/text/text_rules.h"
#include "platform/text/text_util.h"

#include <quillpost/automation.h>
#include <quillpost/com.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace quillpost {
namespace {

// A number read from a VARIANT, kept exact while it is an integer.
struct Number {
    // The kind selects which one of s, u and d is meaningful. Integers stay out of double because
    // it cannot hold each 64-bit value: 9007199254740993 would become 9007199254740992.
    enum Kind { kSigned, kUnsigned, kReal } kind = kSigned;
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0;

    static Number Signed(int64_t v) { return {kSigned, v, 0, 0}; }
    static Number Unsigned(uint64_t v) { return {kUnsigned, 0, v, 0}; }
    static Number Real(double v) { return {kReal, 0, 0, v}; }

    double AsReal() const {
        return kind == kSigned ? static_cast<double>(s) : kind == kUnsigned ? static_cast<double>(u) : d;
    }
    // A NaN compares unequal to 0, so it counts as nonzero and ToBool turns it into true.
    bool IsZero() const { return kind == kSigned ? s == 0 : kind == kUnsigned ? u == 0 : d == 0; }
};

constexpr DATE kEarliestDate = -657435.0;  // exclusive bounds: years 100..9999
constexpr DATE kLatestDate = 2958466.0;

// Reading stops at an embedded null. Other characters are replaced one for one and not dropped,
// since dropping the middle of "1é2" would make it read as 12.
std::string AsciiText(BSTR value) {
    // Non-ASCII characters can never be part of a number or a date: they make the text unreadable.
    const ULONG length = SysStringLen(value);
    std::string text;
    for (ULONG i = 0; i < length && value[i] != 0; ++i) text += value[i] < 0x80 ? static_cast<char>(value[i]) : '\x7f';
    return Trim(text);
}

// The sign is taken off by hand because from_chars accepts no leading plus. What follows must
// start with a digit or a point, which rejects "+-5" as well as the "inf" and "nan" that
// from_chars would otherwise read.
bool ParseNumber(std::string_view text, Number* out) {
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view body = (!text.empty() && (text.front() == '-' || text.front() == '+')) ? text.substr(1) : text;
    if (body.empty() || !(body.front() == '.' || (body.front() >= '0' && body.front() <= '9'))) return false;
    const char* end = body.data() + body.size();
    uint64_t whole;
    // Whole numbers are tried first to keep them exact. "12.5" stops at the point and
    // 18446744073709551616 exceeds uint64_t, so both go on to the floating-point parse.
    if (auto [p, ec] = std::from_chars(body.data(), end, whole); ec == std::errc() && p == end) {
        if (!negative) {
            *out = Number::Unsigned(whole);
            return true;
        }
        // The limit is 9223372036854775808, the magnitude of the smallest int64_t. Negating in
        // unsigned arithmetic avoids signed overflow for that value; larger magnitudes are read as
        // reals.
        if (whole <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
            *out = Number::Signed(static_cast<int64_t>(0 - whole));
            return true;
        }
    }
    double real;
    auto [p, ec] = std::from_chars(body.data(), end, real, std::chars_format::general);
    // The number must use up the text: "12abc" stops at the "a" and is refused.
    if (p != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) return false;
    if (ec == std::errc::result_out_of_range) real = std::numeric_limits<double>::infinity();
    *out = Number::Real(negative ? -real : real);
    return true;
}

// Expects a value already dereferenced, since a type with VT_BYREF set matches no case. VT_EMPTY
// reads as 0, but VT_NULL is a type mismatch.
HRESULT ReadNumber(const VARIANT& v, Number* out) {
    switch (v.vt) {
    case VT_EMPTY: *out = Number::Signed(0); return S_OK;
    case VT_I1: *out = Number::Signed(v.cVal); return S_OK;
    case VT_I2: *out = Number::Signed(v.iVal); return S_OK;
    case VT_I4: *out = Number::Signed(v.lVal); return S_OK;
    case VT_INT: *out = Number::Signed(v.intVal); return S_OK;
    case VT_I8: *out = Number::Signed(v.llVal); return S_OK;
    // Any nonzero boolVal is normalised, so a stored 1 also converts to -1.
    case VT_BOOL: *out = Number::Signed(v.boolVal ? VARIANT_TRUE : VARIANT_FALSE); return S_OK;
    case VT_UI1: *out = Number::Unsigned(v.bVal); return S_OK;
    case VT_UI2: *out = Number::Unsigned(v.uiVal); return S_OK;
    case VT_UI4: *out = Number::Unsigned(v.ulVal); return S_OK;
    case VT_UINT: *out = Number::Unsigned(v.uintVal); return S_OK;
    case VT_UI8: *out = Number::Unsigned(v.ullVal); return S_OK;
    case VT_R4: *out = Number::Real(v.fltVal); return S_OK;
    case VT_R8: *out = Number::Real(v.dblVal); return S_OK;
    case VT_DATE: *out = Number::Real(v.date); return S_OK;
    case VT_BSTR: return ParseNumber(AsciiText(v.bstrVal), out) ? S_OK : DISP_E_TYPEMISMATCH;
    default: return DISP_E_TYPEMISMATCH;
    }
}

template <typename T>
HRESULT ToInteger(const Number& n, T* out) {
    using Limits = std::numeric_limits<T>;
    switch (n.kind) {
    case Number::kSigned:
        // The upper limit is compared as unsigned because the maximum of uint64_t would turn into
        // -1 as int64_t. The n.s > 0 test keeps negative values out of that comparison; for
        // unsigned targets they already fail the minimum.
        if (n.s < static_cast<int64_t>(Limits::min()) ||
            (n.s > 0 && static_cast<uint64_t>(n.s) > static_cast<uint64_t>(Limits::max())))
            return DISP_E_OVERFLOW;
        *out = static_cast<T>(n.s);
        return S_OK;
    case Number::kUnsigned:
        if (n.u > static_cast<uint64_t>(Limits::max())) return DISP_E_OVERFLOW;
        *out = static_cast<T>(n.u);
        return S_OK;
    case Number::kReal: {
        // nearbyint in the default rounding mode rounds half to even, as automation does.
        const double r = std::nearbyint(n.d);
        // The range is tested after rounding: for a byte, 255.4 becomes 255 and fits, while 255.5
        // becomes 256 and overflows. The limit is exclusive because the largest int64_t rounds up
        // to 2^63 as a double, which must be refused. The negated test also catches NaN, which
        // fails both comparisons.
        if (!(r >= static_cast<double>(Limits::min()) && r < static_cast<double>(Limits::max()) + 1.0))
            return DISP_E_OVERFLOW;
        *out = static_cast<T>(r);
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

std::string NumberText(const VARIANT& v, uint16_t flags) {
    char buffer[64];
    switch (v.vt) {
    // Seven digits for a float and fifteen for a double hide binary noise, so 0.1 is written
    // "0.1". %G drops trailing zeros: 2.0 becomes "2" and 1e20 becomes "1E+20".
    case VT_R4: std::snprintf(buffer, sizeof buffer, "%.7G", static_cast<double>(v.fltVal)); return buffer;
    case VT_R8: std::snprintf(buffer, sizeof buffer, "%.15G", v.dblVal); return buffer;
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL) return v.boolVal ? "True" : "False";
        return v.boolVal ? "-1" : "0";
    default: break;
    }
    // Only integer types get this far, because ToText filters the types and the reals and VT_BOOL
    // have returned above. ReadNumber therefore cannot fail here.
    Number n;
    ReadNumber(v, &n);
    return n.kind == Number::kSigned ? std::to_string(n.s) : std::to_string(n.u);
}

// VT_EMPTY becomes an empty string, while VT_NULL and interfaces are mismatches. The type of out
// is set last, so it is not marked VT_BSTR without a string.
HRESULT ToText(const VARIANT& v, uint16_t flags, VARIANT* out) {
    std::string text;
    switch (v.vt) {
    case VT_EMPTY: break;
    case VT_DATE: {
        auto written = DateValueToText(v.date);
        if (!written) return DISP_E_OVERFLOW;
        text = std::move(*written);
        break;
    }
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_UI8: case VT_UINT: case VT_R4: case VT_R8: case VT_BOOL:
        text = NumberText(v, flags);
        break;
    default: return DISP_E_TYPEMISMATCH;
    }
    out->bstrVal = BstrFromUtf8(text);
    if (!out->bstrVal) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
}

// The two words are tried before numbers, in any letter case. Other text must be numeric: "0"
// gives false, "2.5" gives true and "yes" is a type mismatch.
HRESULT ToBool(const VARIANT& v, VARIANT* out) {
    if (v.vt == VT_BSTR) {
        const std::string text = AsciiText(v.bstrVal);
        if (EqualsIgnoreCase(text, "True") || EqualsIgnoreCase(text, "False")) {
            out->vt = VT_BOOL;
            out->boolVal = EqualsIgnoreCase(text, "True") ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    Number n;
    if (const HRESULT hr = ReadNumber(v, &n); Failed(hr)) return hr;
    out->vt = VT_BOOL;
    out->boolVal = n.IsZero() ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

// Text goes to DateValueFromText alone, with no second try through ParseNumber. Other types supply
// the day count directly, so the double 1.5 becomes the date value 1.5.
HRESULT ToDate(const VARIANT& v, VARIANT* out) {
    double value;
    if (v.vt == VT_BSTR) {
        const auto date = DateValueFromText(AsciiText(v.bstrVal));
        if (!date) return DISP_E_TYPEMISMATCH;
        value = *date;
    } else {
        Number n;
        if (const HRESULT hr = ReadNumber(v, &n); Failed(hr)) return hr;
        value = n.AsReal();
    }
    // Written as a negated range so that NaN is refused too. The bounds themselves are outside:
    // -657435.0 overflows, -657434.5 does not.
    if (!(value > kEarliestDate && value < kLatestDate)) return DISP_E_OVERFLOW;
    out->vt = VT_DATE;
    out->date = value;
    return S_OK;
}

HRESULT ToReal(const VARIANT& v, VARTYPE vt, VARIANT* out) {
    Number n;
    if (const HRESULT hr = ReadNumber(v, &n); Failed(hr)) return hr;
    const double value = n.AsReal();
    if (std::isinf(value)) return DISP_E_OVERFLOW;
    if (vt == VT_R4) {
        // The range is tested before the cast because converting a double beyond float's range is
        // undefined behaviour.
        if (std::fabs(value) > FLT_MAX) return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(value);
    } else {
        out->dblVal = value;
    }
    out->vt = vt;
    return S_OK;
}

// T is deduced from the slot, so the VARIANT field chosen in Coerce sets the range that ToInteger
// enforces. The slot lies inside out, whose type is written only once the value is stored.
template <typename T>
HRESULT StoreInteger(const VARIANT& v, VARTYPE vt, T* slot, VARIANT* out) {
    Number n;
    if (const HRESULT hr = ReadNumber(v, &n); Failed(hr)) return hr;
    if (const HRESULT hr = ToInteger(n, slot); Failed(hr)) return hr;
    out->vt = vt;
    return S_OK;
}

// Expects v dereferenced and out cleared. The order of the tests matters: an equal type is copied
// first, so an array can still be "converted" to its own type before arrays are refused.
HRESULT Coerce(const VARIANT& v, uint16_t flags, VARTYPE vt, VARIANT* out) {
    if (vt == v.vt || vt == VT_VARIANT) return VariantCopy(out, &v);
    if (vt & (VT_ARRAY | VT_BYREF)) return DISP_E_TYPEMISMATCH;
    // Any source may become VT_EMPTY; its value is simply not carried over, and out is already
    // empty.
    if (vt == VT_EMPTY) return S_OK;
    if (vt == VT_NULL) {
        if (v.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out->vt = VT_NULL;
        return S_OK;
    }
    if (v.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
    switch (vt) {
    case VT_I1: return StoreInteger(v, vt, &out->cVal, out);
    case VT_I2: return StoreInteger(v, vt, &out->iVal, out);
    case VT_I4: return StoreInteger(v, vt, &out->lVal, out);
    case VT_INT: return StoreInteger(v, vt, &out->intVal, out);
    case VT_I8: return StoreInteger(v, vt, &out->llVal, out);
    case VT_UI1: return StoreInteger(v, vt, &out->bVal, out);
    case VT_UI2: return StoreInteger(v, vt, &out->uiVal, out);
    case VT_UI4: return StoreInteger(v, vt, &out->ulVal, out);
    case VT_UINT: return StoreInteger(v, vt, &out->uintVal, out);
    case VT_UI8: return StoreInteger(v, vt, &out->ullVal, out);
    case VT_R4: case VT_R8: return ToReal(v, vt, out);
    case VT_BOOL: return ToBool(v, out);
    case VT_DATE: return ToDate(v, out);
    case VT_BSTR: return ToText(v, flags, out);
    // IDispatch derives from IUnknown, so the same pointer serves and only needs its own
    // reference, because source and result each release one.
    case VT_UNKNOWN:
        if (v.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        out->vt = VT_UNKNOWN;
        out->punkVal = v.pdispVal;
        if (out->punkVal) out->punkVal->AddRef();
        return S_OK;
    // These types are known but have no coercion here, so they report a mismatch, while an
    // unrecognised type is a bad one. Converting one of them to itself was handled at the top.
    case VT_CY: case VT_ERROR: case VT_DISPATCH: return DISP_E_TYPEMISMATCH;
    default: return DISP_E_BADVARTYPE;
    }
}

}  // namespace

// The dest must be an initialised VARIANT, since its old value is cleared. That happens only after
// the coercion has succeeded, so a failed conversion leaves it as it was.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    // A private copy of the (dereferenced) source lets dest be src, or hold what src points at.
    Variant source;
    if (const HRESULT hr = VariantCopyInd(&source, src); Failed(hr)) return hr;
    Variant result;
    if (const HRESULT hr = Coerce(source, flags, vt, &result); Failed(hr)) {
        VariantClear(&result);
        return hr;
    }
    if (const HRESULT hr = VariantClear(dest); Failed(hr)) return hr;
    *dest = result;
    // The assignment above copied only the bits, so dest now owns the string or object. Emptying
    // result keeps the wrapper from releasing it as well.
    VariantInit(&result);
    return S_OK;
}

}  // namespace quillpost

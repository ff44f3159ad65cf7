// GetIDsOfNames + Invoke for the tests, new objects to call them on, and the readable value form their
// assertions compare.
#include "tests/component/late_bound.h"

#include "tests/test_support.h"

#include <quillpost/quillpost.h>

#include <gtest/gtest.h>

#include <charconv>

namespace quillpost::test {
namespace {

// Strings that the call leaves unset in the zeroed EXCEPINFO are null and come out empty here, so
// source and description are empty when no exception was raised.
std::string Utf8OrEmpty(BSTR text) { return text ? Utf8(text) : std::string(); }

}  // namespace

Variant Long(int32_t value) { return Variant::FromLong(value); }
Variant Text(std::string_view utf8) { return Variant::FromBstr(MakeBstr(utf8)); }
Variant NullText() {
    Variant value;
    value.vt = VT_BSTR;
    value.bstrVal = nullptr;
    return value;
}
Variant Bool(VARIANT_BOOL raw) {
    Variant value;
    value.vt = VT_BOOL;
    value.boolVal = raw;
    return value;
}
Variant Date(double value) {
    Variant date;
    date.vt = VT_DATE;
    date.date = value;
    return date;
}

DISPID LateBound::IdOf(std::u16string_view name) const {
    Bstr text(name);
    OLECHAR* names[] = {text.get()};
    // Stays in place when GetIDsOfNames writes nothing. Its HRESULT is dropped, so an unknown name
    // goes on to Invoke as DISPID_UNKNOWN and the object answers for it.
    DISPID id = DISPID_UNKNOWN;
    object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    return id;
}

CallOutcome LateBound::Invoke(DISPID id, uint16_t flags, const std::vector<Variant>& arguments) const {
    // DISPPARAMS holds the arguments last first: for AddRecipient(name, address, flags) element 0
    // is flags and element 2 the name. argumentError is an index into this order, not the
    // caller's.
    std::vector<Variant> reversed(arguments.rbegin(), arguments.rend());
    // The vector's storage is handed over as a VARIANT array, so a larger Variant would shift the
    // elements after the first.
    static_assert(sizeof(Variant) == sizeof(VARIANT));
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
    // A property put passes its new value as an argument named DISPID_PROPERTYPUT. putId lives
    // outside this block because params keeps its address until Invoke returns.
    if (flags & DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    CallOutcome outcome;
    EXCEPINFO exception{};
    outcome.hr = object_->Invoke(id, IID_NULL, 0, flags, &params, &outcome.result, &exception, &outcome.argumentError);
    outcome.source = Utf8OrEmpty(exception.bstrSource);
    outcome.description = Utf8OrEmpty(exception.bstrDescription);
    // The caller owns the EXCEPINFO strings, so they are freed once copied; SysFreeString ignores
    // null.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return outcome;
}

CallOutcome LateBound::Put(std::u16string_view name, const Variant& value) const {
    return Invoke(IdOf(name), DISPATCH_PROPERTYPUT, {value});
}

CallOutcome LateBound::Get(std::u16string_view name) const { return Invoke(IdOf(name), DISPATCH_PROPERTYGET, {}); }

CallOutcome LateBound::Call(std::u16string_view name, const std::vector<Variant>& arguments) const {
    return Invoke(IdOf(name), DISPATCH_METHOD, arguments);
}

LateBound Created(std::string_view classOrProgId) {
    ComPtr<IDispatch> object;
    EXPECT_EQ(CreateObject(classOrProgId, object.Out()), S_OK) << classOrProgId;
    return LateBound(object);
}

std::string Describe(const VARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY: return "EMPTY";
        case VT_I4: return "I4 " + std::to_string(value.lVal);
        case VT_BOOL: return "BOOL " + std::to_string(value.boolVal);
        case VT_BSTR: return value.bstrVal ? "BSTR \"" + Utf8(value.bstrVal) + "\"" : "BSTR null";
        case VT_DATE:
        // Both types keep a double in the same union, so dblVal reads either. to_chars gives the
        // shortest text that reads back to the same value, at most 24 characters.
        case VT_R8: {
            char text[32];
            const auto end = std::to_chars(text, text + sizeof text, value.dblVal).ptr;
            return std::string(value.vt == VT_DATE ? "DATE " : "R8 ") + std::string(text, end);
        }
        default: return "VT " + std::to_string(value.vt);
    }
}

}  // namespace quillpost::test

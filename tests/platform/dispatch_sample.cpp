// The sample dual interfaces' member tables and classes, and the late-bound caller of the tests.
#include "tests/platform/dispatch_sample.h"

#include "tests/test_support.h"

namespace quillpost::test {

// Supplies the objects under test and the late-bound client that calls them. Two tables bind ids,
// names and defaults to interface methods, and the classes take them as template arguments of
// DispatchImpl, so Invoke ends in the short methods here. Caller works from the other side: Id
// resolves a name, Invoke packs the arguments into DISPPARAMS, and the reply is copied into an
// Outcome that owns it. Strings and interface pointers returned by CSample belong to whoever
// called.
const MemberTable<ISample>& SampleMembers() {
    // Built once, on first use. The tests repeat these ids, names, defaults and the row order.
    // When needs As(VT_DATE) because DATE is a plain double in C++, so the method's signature
    // cannot tell the two apart.
    static const MemberTable<ISample> table{
        Property<&ISample::get_Count, &ISample::put_Count>(u"Count", 1),
        Property<&ISample::get_Name, &ISample::put_Name>(u"Name", 2),
        ReadOnly<&ISample::get_Version>(u"Version", 3),
        Property<&ISample::get_When, &ISample::put_When>(u"When", 4).As(VT_DATE),
        Property<&ISample::get_Enabled, &ISample::put_Enabled>(u"Enabled", 5),
        Method<&ISample::Join>(u"Join", 6).Param(u"Text").Param(u"Times", 2).Param(u"Separator", u"-"),
        Method<&ISample::Fail>(u"Fail", 7).Param(u"Description"),
        Method<&ISample::Chunk>(u"Chunk", 8),
        Method<&ISample::Status>(u"Status", 9).Param(u"Code"),
        Method<&ISample::Describe>(u"Describe", 10).Param(u"Value"),
        Method<&ISample::Partner>(u"Partner", 11).Param(u"Other"),
        ReadOnly<&ISample::get_Self>(u"Self", 12),
    };
    return table;
}

HRESULT CSample::get_Count(int32_t* value) {
    *value = count_;
    return S_OK;
}
HRESULT CSample::put_Count(int32_t value) {
    count_ = value;
    return S_OK;
}
// Detaches a copy, so the caller can free its string while name_ keeps its own.
HRESULT CSample::get_Name(BSTR* value) {
    *value = Bstr(name_).Detach();
    return S_OK;
}
HRESULT CSample::put_Name(BSTR value) {
    // Copies by stored length, so embedded null characters survive. A null stays a null Bstr,
    // which get_Name then returns as null.
    name_ = value ? Bstr(std::u16string_view(value, SysStringLen(value))) : Bstr();
    return S_OK;
}
HRESULT CSample::get_Version(BSTR* value) {
    *value = SysAllocString(u"Sample 1.0");
    return S_OK;
}
HRESULT CSample::get_When(DATE* value) {
    *value = when_;
    return S_OK;
}
HRESULT CSample::put_When(DATE value) {
    when_ = value;
    return S_OK;
}
HRESULT CSample::get_Enabled(VARIANT_BOOL* value) {
    *value = enabled_;
    return S_OK;
}
HRESULT CSample::put_Enabled(VARIANT_BOOL value) {
    enabled_ = value;
    return S_OK;
}
HRESULT CSample::Join(BSTR text, int32_t times, BSTR separator, BSTR* result) {
    // SysStringLen gives 0 for a null BSTR, so a null text or separator acts as an empty one.
    const std::u16string_view piece(text ? text : u"", SysStringLen(text));
    const std::u16string_view between(separator ? separator : u"", SysStringLen(separator));
    std::u16string joined;
    // The separator goes in from the second round on: "ab", 3 and "." give "ab.ab.ab". With times
    // at 0 or below the loop does not run and the result is empty.
    for (int32_t i = 0; i < times; ++i) {
        if (i > 0) joined += between;
        joined += piece;
    }
    *result = Bstr(joined).Detach();
    return S_OK;
}
HRESULT CSample::Fail(BSTR description) {
    return RaiseAutomationError(u"Sample", {description ? description : u"", SysStringLen(description)},
                                ISample::kIid);
}
HRESULT CSample::Chunk(VARIANT* result) {
    // Initialises without clearing, since an out parameter may hold garbage on entry.
    VariantInit(result);
    return S_FALSE;
}
HRESULT CSample::Status(int32_t code) { return code; }
HRESULT CSample::Describe(VARIANT value, int32_t* type) {
    *type = value.vt;
    return S_OK;
}
HRESULT CSample::Partner(ISample* other, int32_t* count) {
    if (!other) {
        *count = -1;
        return S_OK;
    }
    return other->get_Count(count);
}
HRESULT CSample::get_Self(ISample** value) {
    *value = this;
    // A returned interface pointer carries a reference that the receiver releases; without this
    // the receiver would drop one it was not given.
    AddRef();
    return S_OK;
}

const MemberTable<IOther>& OtherMembers() {
    static const MemberTable<IOther> table{ReadOnly<&IOther::get_Value>(u"Value", 1)};
    return table;
}

HRESULT COther::get_Value(int32_t* value) {
    *value = 7;
    return S_OK;
}

DISPID Caller::Id(std::u16string_view name) const {
    // The view need not end in a null, and GetIDsOfNames takes a writable, null-terminated string.
    std::u16string text(name);
    OLECHAR* names[] = {text.data()};
    DISPID id = DISPID_UNKNOWN;
    // The HRESULT is dropped: an unknown name yields DISPID_UNKNOWN, and the Invoke that follows
    // reports the failure.
    object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    return id;
}

Caller::Outcome Caller::Invoke(DISPID id, uint16_t flags, std::vector<Variant> arguments, bool namedPut,
                               bool withException) const {
    // Automation stores arguments last first, so Join("a", 1, ",") becomes ",", 1, "a" and Text
    // lands at index 2. These are shallow copies: arguments keeps ownership and must outlive the
    // call, and rgvarg must not be cleared.
    std::vector<VARIANT> rgvarg(arguments.rbegin(), arguments.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{rgvarg.data(), nullptr, static_cast<uint32_t>(rgvarg.size()), 0};
    if ((flags & DISPATCH_PROPERTYPUT) && namedPut) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    Outcome outcome;
    // Zeroed so that the strings are null when Invoke does not fill them in or is not given the
    // structure; SysFreeString accepts null.
    EXCEPINFO exception{};
    outcome.hr = object_->Invoke(id, IID_NULL, 0, flags, &params, &outcome.result,
                                 withException ? &exception : nullptr, &outcome.argumentError);
    outcome.source = Utf8(exception.bstrSource);
    outcome.description = Utf8(exception.bstrDescription);
    outcome.scode = exception.scode;
    // Strings in an EXCEPINFO belong to the caller of Invoke, and their text has been copied into
    // the outcome by now.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return outcome;
}

Caller::Outcome Caller::Call(std::u16string_view name, std::vector<Variant> arguments) const {
    // Sends both flags, so the name may be a method or a readable property. Get sends the property
    // flag alone.
    return Invoke(Id(name), DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(arguments));
}

Caller::Outcome Caller::Get(std::u16string_view name) const { return Invoke(Id(name), DISPATCH_PROPERTYGET, {}); }

Caller::Outcome Caller::Put(std::u16string_view name, Variant value) const {
    return Invoke(Id(name), DISPATCH_PROPERTYPUT, {std::move(value)});
}

Variant Text(std::u16string_view text) { return Variant::FromString(text); }

Variant Dispatch(IDispatch* object) {
    Variant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    // Variant releases its pointer when destroyed, so it needs a reference of its own.
    if (object) object->AddRef();
    return v;
}

Variant Missing() {
    Variant v;
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

std::u16string TextOf(const VARIANT& v) {
    // Another type and a null string both come back empty, so a test that must tell them apart
    // looks at vt and bstrVal.
    return v.vt == VT_BSTR && v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
}

}  // namespace quillpost::test

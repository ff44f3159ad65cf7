// Late-bound calls on a member table: names to dispatch ids, and Invoke's choice of entry, its
// argument checks and coercions, and the translation of a member's failure into DISP_E_EXCEPTION
// with the thread's error information. Nothing a caller passes can make it crash or throw.
#include "platform/automation/dispatch_impl.h"

#include <quillpost/com_ptr.h>

#include <new>
#include <string>
#include <vector>

namespace quillpost {
namespace {

std::u16string_view NameView(const OLECHAR* name) { return name ? std::u16string_view(name) : std::u16string_view(); }

const Member* Select(const MemberList& members, DISPID id, uint16_t flags) {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        return (flags & DISPATCH_PROPERTYPUT) ? members.Find(id, MemberKind::PropertyPut) : nullptr;
    }
    if (flags & DISPATCH_METHOD) {
        if (const Member* method = members.Find(id, MemberKind::Method)) return method;
    }
    return (flags & DISPATCH_PROPERTYGET) ? members.Find(id, MemberKind::PropertyGet) : nullptr;
}

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The arguments of one call, first first: `passed` is what the member sees; `owned` holds what the
// coercions and defaults made, freed after the call. A VARIANT parameter sees the caller's own
// VARIANT unchanged (by reference ones included), as an [in] argument it does not own.
class Arguments {
public:
    explicit Arguments(size_t count) : owned_(count), passed_(count) {}

    VARIANT* data() { return passed_.data(); }

    void PassDefault(size_t i, const Variant& value) {
        owned_[i] = value;
        passed_[i] = owned_[i];
    }

    // DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW or DISP_E_PARAMNOTOPTIONAL when the argument does not fit.
    HRESULT Pass(size_t i, const MemberParameter& parameter, const VARIANT& source) {
        if (IsMissing(source) && parameter.defaultValue) {
            PassDefault(i, *parameter.defaultValue);
            return S_OK;
        }
        if (parameter.type == VT_VARIANT) {
            passed_[i] = source;
            return S_OK;
        }
        if (IsMissing(source)) return DISP_E_PARAMNOTOPTIONAL;
        // An [in,out] argument is the caller's own storage: only that exact type will do.
        if ((parameter.type & VT_BYREF) != 0) {
            if (source.vt != parameter.type || !source.byref) return DISP_E_TYPEMISMATCH;
            passed_[i] = source;
            return S_OK;
        }
        // The caller's value of the very type is passed as it is: a copy of a text of many
        // megabytes would only double what the call holds.
        if (source.vt == parameter.type && !parameter.narrow) {
            passed_[i] = source;
            return S_OK;
        }
        const HRESULT hr = VariantChangeType(&owned_[i], &source, 0, parameter.type);
        if (Failed(hr)) return hr == DISP_E_OVERFLOW || hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
        if (parameter.narrow && owned_[i].pdispVal) {
            IDispatch* narrowed = nullptr;
            if (Failed(parameter.narrow(owned_[i].pdispVal, &narrowed))) return DISP_E_TYPEMISMATCH;
            owned_[i].pdispVal->Release();
            owned_[i].pdispVal = narrowed;
        }
        passed_[i] = owned_[i];
        return S_OK;
    }

private:
    std::vector<Variant> owned_;
    std::vector<VARIANT> passed_;
};

// Positional arguments of a method or a property get. *badIndex names the failing one in rgvarg.
HRESULT GatherPositional(const Member& member, const DISPPARAMS& params, Arguments* arguments, uint32_t* badIndex) {
    if (params.cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    const std::vector<MemberParameter>& parameters = member.parameters;
    size_t required = 0;
    while (required < parameters.size() && !parameters[required].defaultValue) ++required;
    if (params.cArgs > parameters.size() || params.cArgs < required) return DISP_E_BADPARAMCOUNT;
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (i >= params.cArgs) {
            arguments->PassDefault(i, *parameters[i].defaultValue);
            continue;
        }
        const uint32_t position = params.cArgs - 1 - static_cast<uint32_t>(i);
        if (const HRESULT hr = arguments->Pass(i, parameters[i], params.rgvarg[position]); Failed(hr)) {
            *badIndex = position;
            return hr;
        }
    }
    return S_OK;
}

// The value of a property put: rgvarg[0], named DISPID_PROPERTYPUT or not named at all.
HRESULT GatherPut(const Member& member, const DISPPARAMS& params, Arguments* arguments, uint32_t* badIndex) {
    for (uint32_t i = 0; i < params.cNamedArgs; ++i) {
        if (params.rgdispidNamedArgs[i] != DISPID_PROPERTYPUT) return DISP_E_NONAMEDARGS;
    }
    if (params.cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (const HRESULT hr = arguments->Pass(0, member.parameters[0], params.rgvarg[0]); Failed(hr)) {
        *badIndex = 0;
        return hr;
    }
    return S_OK;
}

void FillException(EXCEPINFO* exception, HRESULT failure) {
    *exception = EXCEPINFO{};
    exception->scode = failure;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Out()) == S_OK && info) {
        info->GetSource(&exception->bstrSource);
        info->GetDescription(&exception->bstrDescription);
    }
}

HRESULT Invoke(const MemberList& members, IDispatch* object, DISPID id, REFIID iid, uint16_t flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) {
    if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (result) VariantInit(result);
    if (!params || (params->cArgs != 0 && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs != 0 && !params->rgdispidNamedArgs)) {
        return E_INVALIDARG;
    }
    const Member* member = Select(members, id, flags);
    if (!member) return DISP_E_MEMBERNOTFOUND;

    Arguments arguments(member->parameters.size());
    uint32_t badIndex = 0;
    const HRESULT gathered = member->kind == MemberKind::PropertyPut
                                 ? GatherPut(*member, *params, &arguments, &badIndex)
                                 : GatherPositional(*member, *params, &arguments, &badIndex);
    if (Failed(gathered)) {
        if (argumentError && (gathered == DISP_E_TYPEMISMATCH || gathered == DISP_E_OVERFLOW ||
                              gathered == DISP_E_PARAMNOTOPTIONAL)) {
            *argumentError = badIndex;
        }
        return gathered;
    }

    // A failing member that sets no error information must not be reported with an earlier one.
    SetErrorInfo(0, nullptr);
    const HRESULT hr = member->invoke(object, *member, arguments.data(), result);
    if (Succeeded(hr) || !exception) return hr;
    FillException(exception, hr);
    return DISP_E_EXCEPTION;
}

}  // namespace

HRESULT DispatchGetIDsOfNames(const MemberList* members, OLECHAR** names, uint32_t count, DISPID* ids) {
    if (!members) return E_UNEXPECTED;
    if (count == 0) return S_OK;
    if (!names || !ids) return E_INVALIDARG;
    try {
        for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        const std::optional<DISPID> id = members->IdOf(NameView(names[0]));
        if (!id) return DISP_E_UNKNOWNNAME;
        ids[0] = *id;
        HRESULT hr = S_OK;
        for (uint32_t i = 1; i < count; ++i) {
            const std::optional<DISPID> position = members->ParameterPosition(*id, NameView(names[i]));
            if (position) {
                ids[i] = *position;
            } else {
                hr = DISP_E_UNKNOWNNAME;
            }
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DispatchInvoke(const MemberList* members, IDispatch* object, DISPID id, REFIID iid, uint16_t flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) {
    if (!members) return E_UNEXPECTED;
    try {
        return Invoke(*members, object, id, iid, flags, params, result, exception, argumentError);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace quillpost

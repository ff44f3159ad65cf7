// VARIANT ownership: initialise, clear (free the string, release the object, destroy the array),
// deep copy, copy through one VT_BYREF level, and the owning Variant wrapper. Type coercion is
// VariantChangeType's own file.
#include "platform/automation/automation_value.h"

#include <quillpost/automation.h>
#include <quillpost/com.h>

#include <cstring>
#include <utility>

namespace quillpost {
namespace {

// The union of a VARIANT seen as the storage of one value of its type.
void* ValueStorage(VARIANT* v) { return &v->llVal; }
const void* ValueStorage(const VARIANT* v) { return &v->llVal; }

bool IsOwnedScalar(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_NULL || AutomationValueSize(vt) != 0; }

// Copies src into the cleared VARIANT out; on failure out stays VT_EMPTY.
HRESULT CopyInto(VARIANT* out, const VARIANT* src) {
    if (src->vt & VT_BYREF) {
        *out = *src;
        return S_OK;
    }
    if (src->vt & VT_ARRAY) {
        SAFEARRAY* copy = nullptr;
        const HRESULT hr = SafeArrayCopy(src->parray, &copy);
        if (Failed(hr)) return hr;
        out->vt = src->vt;
        out->parray = copy;
        return S_OK;
    }
    if (src->vt == VT_VARIANT || !IsOwnedScalar(src->vt)) return DISP_E_BADVARTYPE;
    *out = *src;
    if (src->vt == VT_EMPTY || src->vt == VT_NULL) return S_OK;
    const HRESULT hr = CopyAutomationValue(src->vt, ValueStorage(out), ValueStorage(src));
    if (Failed(hr)) VariantInit(out);
    return hr;
}

// The value a VT_BYREF VARIANT points at, deep-copied into the cleared VARIANT out.
HRESULT DereferenceInto(VARIANT* out, const VARIANT* src) {
    const VARTYPE target = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
    if (!src->byref) return E_INVALIDARG;
    if (target == VT_VARIANT) {
        const VARIANT* inner = src->pvarVal;
        if (inner->vt & VT_BYREF) return E_INVALIDARG;
        return CopyInto(out, inner);
    }
    if (target & VT_ARRAY) {
        SAFEARRAY* copy = nullptr;
        const HRESULT hr = SafeArrayCopy(*src->pparray, &copy);
        if (Failed(hr)) return hr;
        out->vt = target;
        out->parray = copy;
        return S_OK;
    }
    if (AutomationValueSize(target) == 0) return DISP_E_BADVARTYPE;
    const HRESULT hr = CopyAutomationValue(target, ValueStorage(out), src->byref);
    if (Succeeded(hr)) out->vt = target;
    return hr;
}

// Makes the copy first, so that dest keeps its value when copying fails (and may be src itself).
HRESULT Replace(VARIANT* dest, const VARIANT* src, HRESULT (*copier)(VARIANT*, const VARIANT*)) {
    VARIANT copy;
    VariantInit(&copy);
    if (const HRESULT hr = copier(&copy, src); Failed(hr)) return hr;
    if (const HRESULT hr = VariantClear(dest); Failed(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) {
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(v->parray);
            if (Failed(hr)) return hr;
        } else if (v->vt == VT_BSTR || v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
            ReleaseAutomationValue(v->vt, ValueStorage(v));
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    return Replace(dest, src, CopyInto);
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
    return Replace(dest, src, DereferenceInto);
}

Variant::Variant(const Variant& other) : Variant() { VariantCopy(this, &other); }

Variant::Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }

Variant& Variant::operator=(Variant other) noexcept {
    std::swap(static_cast<VARIANT&>(*this), static_cast<VARIANT&>(other));
    return *this;
}

Variant Variant::FromLong(int32_t value) {
    Variant v;
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

Variant Variant::FromBool(bool value) {
    Variant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::FromDouble(double value) {
    Variant v;
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

Variant Variant::FromString(std::u16string_view text) { return FromBstr(Bstr(text)); }

Variant Variant::FromBstr(Bstr text) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = text.Detach();
    return v;
}

}  // namespace quillpost

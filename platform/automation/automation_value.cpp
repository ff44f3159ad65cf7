// Size, deep copy and release of one automation value held in raw memory.
#include "platform/automation/automation_value.h"

#include <quillpost/com.h>

#include <cstring>

namespace quillpost {
namespace {

template <typename Interface>
void AddRefStored(void* dest, const void* src) {
    Interface* object;
    std::memcpy(&object, src, sizeof object);
    if (object) object->AddRef();
    std::memcpy(dest, &object, sizeof object);
}

template <typename Interface>
void ReleaseStored(void* slot) {
    Interface* object;
    std::memcpy(&object, slot, sizeof object);
    if (object) object->Release();
}

}  // namespace

ULONG AutomationValueSize(VARTYPE vt) {
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_DISPATCH: return sizeof(IDispatch*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

HRESULT CopyAutomationValue(VARTYPE vt, void* dest, const void* src) {
    switch (vt) {
    case VT_BSTR: {
        BSTR text;
        std::memcpy(&text, src, sizeof text);
        BSTR copy = nullptr;
        if (text) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
            if (!copy) return E_OUTOFMEMORY;
        }
        std::memcpy(dest, &copy, sizeof copy);
        return S_OK;
    }
    case VT_UNKNOWN:
        AddRefStored<IUnknown>(dest, src);
        return S_OK;
    case VT_DISPATCH:
        AddRefStored<IDispatch>(dest, src);
        return S_OK;
    case VT_VARIANT: {
        auto* target = static_cast<VARIANT*>(dest);
        VariantInit(target);
        return VariantCopy(target, static_cast<const VARIANT*>(src));
    }
    default:
        std::memcpy(dest, src, AutomationValueSize(vt));
        return S_OK;
    }
}

void ReleaseAutomationValue(VARTYPE vt, void* slot) {
    switch (vt) {
    case VT_BSTR: {
        BSTR text;
        std::memcpy(&text, slot, sizeof text);
        SysFreeString(text);
        break;
    }
    case VT_UNKNOWN:
        ReleaseStored<IUnknown>(slot);
        break;
    case VT_DISPATCH:
        ReleaseStored<IDispatch>(slot);
        break;
    case VT_VARIANT:
        VariantClear(static_cast<VARIANT*>(slot));
        break;
    default:
        break;
    }
    std::memset(slot, 0, AutomationValueSize(vt));
}

}  // namespace quillpost

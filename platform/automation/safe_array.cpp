// One-dimensional safe arrays with a lower bound: creation for the types with a fixed element size,
// bounds, data access under a lock count, deep element copies, and destruction that frees what the
// elements own. Multi-dimensional arrays are not made here.
#include "platform/automation/automation_value.h"

#include <quillpost/automation.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace quillpost {
namespace {

// These bits describe an array's element type for whoever reads fFeatures. The functions here
// decide from the vt field instead, so the two must agree, as SafeArrayCreateVector makes them by
// setting both from one vt.
constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;
constexpr uint16_t FADF_BSTR = 0x0100;
constexpr uint16_t FADF_UNKNOWN = 0x0200;
constexpr uint16_t FADF_DISPATCH = 0x0400;
constexpr uint16_t FADF_VARIANT = 0x0800;

uint16_t FeaturesOf(VARTYPE vt) {
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
    }
}

// Does no bounds check: callers pass an offset below cElements. The offset is widened to size_t
// before the multiplication, so a large array's byte position is computed at full width.
unsigned char* ElementAt(const SAFEARRAY* array, ULONG offset) {
    return static_cast<unsigned char*>(array->pvData) + static_cast<size_t>(offset) * array->cbElements;
}

// Offset of the element at *index from the lower bound, or false when it lies outside the array.
bool Offset(const SAFEARRAY* array, const int32_t* index, ULONG* offset) {
    if (!array || !index) return false;
    // Subtracting in 64 bits keeps extreme values from overflowing: index 2147483647 with lower
    // bound -1 gives 2147483648. With lower bound 5 and 3 elements, index 7 gives offset 2, while
    // 8 gives 3 and is refused.
    const int64_t relative = static_cast<int64_t>(*index) - array->rgsabound[0].lLbound;
    if (relative < 0 || relative >= static_cast<int64_t>(array->rgsabound[0].cElements)) return false;
    *offset = static_cast<ULONG>(relative);
    return true;
}

// For these types SafeArrayPutElement receives the string or object pointer itself as its value,
// so a null there is a legitimate element and not a missing argument.
bool PassedByPointer(VARTYPE vt) { return vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH; }

}  // namespace

// Null stands for two outcomes: a type with no fixed element size, and a request too large or out
// of memory.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, ULONG elements) {
    const ULONG size = AutomationValueSize(vt);
    if (size == 0) return nullptr;
    if (elements > std::numeric_limits<size_t>::max() / size) return nullptr;
    auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!array) return nullptr;
    // calloc leaves every element zero: null strings, null objects, VT_EMPTY variants.
    array->pvData = std::calloc(elements ? elements : 1, size);
    // An empty array still gets room for one element, because calloc may return null for zero
    // bytes and that would look like a failure here.
    if (!array->pvData) {
        std::free(array);
        return nullptr;
    }
    array->cDims = 1;
    array->fFeatures = FeaturesOf(vt);
    array->cbElements = size;
    array->vt = vt;
    array->rgsabound[0] = {elements, lowerBound};
    return array;
}

// A locked array is left whole and still belongs to the caller. VariantClear passes this error on
// and keeps its VARIANT unchanged.
HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // Only strings, interfaces and VARIANTs hold something of their own; numbers and bytes do not.
    const VARTYPE vt = array->vt;
    if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_VARIANT) {
        for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) ReleaseAutomationValue(vt, ElementAt(array, i));
    }
    std::free(array->pvData);
    std::free(array);
    return S_OK;
}

// A null source is a valid "no array" and copies to null. The copy starts with a lock count of
// zero, whatever the source's count is.
HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy) {
    if (!copy) return E_INVALIDARG;
    *copy = nullptr;
    if (!array) return S_OK;
    SAFEARRAY* result = SafeArrayCreateVector(array->vt, array->rgsabound[0].lLbound, array->rgsabound[0].cElements);
    if (!result) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
        const HRESULT hr = CopyAutomationValue(array->vt, ElementAt(result, i), ElementAt(array, i));
        if (Failed(hr)) {
            // Slots the loop has not reached are still zero from calloc, so the partly filled copy
            // can go through the normal destruction.
            SafeArrayDestroy(result);
            return hr;
        }
    }
    *copy = result;
    return S_OK;
}

uint32_t SafeArrayGetDim(const SAFEARRAY* array) { return array ? array->cDims : 0; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    *vt = array->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, uint32_t dim, int32_t* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

// The bound is inclusive: lower bound 5 with 3 elements gives 7. An empty array yields one less
// than its lower bound, so a loop from lower to upper runs zero times.
HRESULT SafeArrayGetUBound(const SAFEARRAY* array, uint32_t dim, int32_t* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = static_cast<int32_t>(static_cast<int64_t>(array->rgsabound[0].lLbound) + array->rgsabound[0].cElements - 1);
    return S_OK;
}

// Each successful call needs one SafeArrayUnaccessData. Calls may nest, and until the count is
// back to zero SafeArrayDestroy refuses the array, which keeps the returned pointer valid.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

// The value must point at storage for one element of the array's type. It receives its own copy,
// which the caller then has to release.
HRESULT SafeArrayGetElement(const SAFEARRAY* array, const int32_t* index, void* value) {
    if (!array || !index || !value) return E_INVALIDARG;
    ULONG offset;
    if (!Offset(array, index, &offset)) return DISP_E_BADINDEX;
    return CopyAutomationValue(array->vt, value, ElementAt(array, offset));
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* index, const void* value) {
    if (!array || !index || (!value && !PassedByPointer(array->vt))) return E_INVALIDARG;
    ULONG offset;
    if (!Offset(array, index, &offset)) return DISP_E_BADINDEX;
    // Strings and objects come as the pointer itself, so their stored form is the argument's address.
    const void* source = PassedByPointer(array->vt) ? static_cast<const void*>(&value) : value;
    alignas(VARIANT) unsigned char copy[sizeof(VARIANT)];
    // Copying before the old element is released keeps that element when the copy fails, and also
    // allows storing the very string or object that the slot already holds.
    const HRESULT hr = CopyAutomationValue(array->vt, copy, source);
    if (Failed(hr)) return hr;
    unsigned char* slot = ElementAt(array, offset);
    ReleaseAutomationValue(array->vt, slot);
    // The bytes move into the slot together with ownership of what they refer to, so the local
    // copy must not be released afterwards.
    std::memcpy(slot, copy, array->cbElements);
    return S_OK;
}

}  // namespace quillpost

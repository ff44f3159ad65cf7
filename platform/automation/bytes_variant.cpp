// Byte content crossing the automation boundary: arrays and BSTRs in, a VT_UI1 vector out.
// An array gives one byte per element; wider integer elements give their low byte and VARIANT
// elements their value as a byte, so an element never writes past the one byte it stands for.
#include "platform/automation/bytes_variant.h"

#include <cstring>

namespace quillpost {
namespace {

template <typename T>
char LowByte(const unsigned char* element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return static_cast<char>(static_cast<uint64_t>(value) & 0xFF);
}

bool ElementByte(const SAFEARRAY& array, const unsigned char* element, char* out) {
    switch (array.vt) {
    case VT_UI1: case VT_I1: *out = LowByte<uint8_t>(element); return true;
    case VT_I2: case VT_UI2: *out = LowByte<uint16_t>(element); return true;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: *out = LowByte<uint32_t>(element); return true;
    case VT_I8: case VT_UI8: *out = LowByte<uint64_t>(element); return true;
    case VT_VARIANT: {
        Variant byte;
        if (Failed(VariantChangeType(&byte, reinterpret_cast<const VARIANT*>(element), 0, VT_UI1))) return false;
        *out = static_cast<char>(byte.bVal);
        return true;
    }
    default:
        return false;
    }
}

bool ArrayBytes(const SAFEARRAY* array, std::string& bytes) {
    if (!array || array->cDims != 1) return false;
    const ULONG count = array->rgsabound[0].cElements;
    const auto* data = static_cast<const unsigned char*>(array->pvData);
    // Byte arrays, by far the usual case, are their own content.
    if ((array->vt == VT_UI1 || array->vt == VT_I1) && array->cbElements == 1) {
        bytes.assign(reinterpret_cast<const char*>(data), count);
        return true;
    }
    std::string out(count, '\0');
    for (ULONG i = 0; i < count; ++i)
        if (!ElementByte(*array, data + static_cast<size_t>(i) * array->cbElements, &out[i])) return false;
    bytes = std::move(out);
    return true;
}

}  // namespace

bool VariantToBytes(const VARIANT& value, std::string& bytes) {
    if (value.vt & VT_ARRAY) {
        if (value.vt & VT_BYREF) return value.pparray && ArrayBytes(*value.pparray, bytes);
        return ArrayBytes(value.parray, bytes);
    }
    if (value.vt == (VT_VARIANT | VT_BYREF)) {
        const VARIANT* inner = value.pvarVal;
        return inner && (inner->vt & VT_ARRAY) && !(inner->vt & VT_BYREF) && ArrayBytes(inner->parray, bytes);
    }
    if (value.vt == VT_BSTR) {
        if (value.bstrVal) bytes.assign(reinterpret_cast<const char*>(value.bstrVal), SysStringByteLen(value.bstrVal));
        else bytes.clear();
        return true;
    }
    return false;
}

void BytesToVariant(std::string_view bytes, VARIANT* value) {
    VariantInit(value);
    if (bytes.empty() || bytes.size() > UINT32_MAX) return;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) return;
    std::memcpy(array->pvData, bytes.data(), bytes.size());
    value->vt = VT_ARRAY | VT_UI1;
    value->parray = array;
}

}  // namespace quillpost

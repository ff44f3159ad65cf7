// The automation functions under their C names, for clients that find exports with dlsym.
#include <quillpost/module.h>

namespace qp = quillpost;

extern "C" {

qp::BSTR SysAllocString(const qp::OLECHAR* text) { return qp::SysAllocString(text); }
qp::BSTR SysAllocStringLen(const qp::OLECHAR* text, qp::ULONG length) { return qp::SysAllocStringLen(text, length); }
qp::BSTR SysAllocStringByteLen(const char* bytes, qp::ULONG byteLength) {
    return qp::SysAllocStringByteLen(bytes, byteLength);
}
void SysFreeString(qp::BSTR text) { qp::SysFreeString(text); }
qp::ULONG SysStringLen(qp::BSTR text) { return qp::SysStringLen(text); }
qp::ULONG SysStringByteLen(qp::BSTR text) { return qp::SysStringByteLen(text); }
void VariantInit(qp::VARIANT* v) { qp::VariantInit(v); }
qp::HRESULT VariantClear(qp::VARIANT* v) { return qp::VariantClear(v); }
qp::HRESULT VariantCopy(qp::VARIANT* dest, const qp::VARIANT* src) { return qp::VariantCopy(dest, src); }
qp::HRESULT VariantChangeType(qp::VARIANT* dest, const qp::VARIANT* src, uint16_t flags, qp::VARTYPE vt) {
    return qp::VariantChangeType(dest, src, flags, vt);
}
qp::SAFEARRAY* SafeArrayCreateVector(qp::VARTYPE vt, int32_t lowerBound, qp::ULONG elements) {
    return qp::SafeArrayCreateVector(vt, lowerBound, elements);
}
qp::HRESULT SafeArrayDestroy(qp::SAFEARRAY* array) { return qp::SafeArrayDestroy(array); }
qp::HRESULT SafeArrayGetVartype(const qp::SAFEARRAY* array, qp::VARTYPE* vt) { return qp::SafeArrayGetVartype(array, vt); }
qp::HRESULT SafeArrayGetLBound(const qp::SAFEARRAY* array, uint32_t dim, int32_t* bound) {
    return qp::SafeArrayGetLBound(array, dim, bound);
}
qp::HRESULT SafeArrayGetUBound(const qp::SAFEARRAY* array, uint32_t dim, int32_t* bound) {
    return qp::SafeArrayGetUBound(array, dim, bound);
}
qp::HRESULT SafeArrayAccessData(qp::SAFEARRAY* array, void** data) { return qp::SafeArrayAccessData(array, data); }
qp::HRESULT SafeArrayUnaccessData(qp::SAFEARRAY* array) { return qp::SafeArrayUnaccessData(array); }
}

// The thread's error-information slot, and the error object a failing method leaves in it.
#include "platform/automation/com_error_info.h"

#include "platform/automation/com_object.h"

#include <new>
#include <string>

namespace quillpost {
namespace {

thread_local ComPtr<IErrorInfo> threadErrorInfo;

class ErrorInfo final : public ComObject<ErrorInfo, IErrorInfo> {
public:
    ErrorInfo(const GUID& guid, std::u16string_view source, std::u16string_view description)
        : guid_(guid), source_(source), description_(description) {}

    HRESULT GetGUID(GUID* guid) override {
        if (!guid) return E_POINTER;
        *guid = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return Copy(source_, source); }
    HRESULT GetDescription(BSTR* description) override { return Copy(description_, description); }

private:
    static HRESULT Copy(const std::u16string& text, BSTR* out) {
        if (!out) return E_POINTER;
        *out = SysAllocStringLen(text.data(), static_cast<ULONG>(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    GUID guid_;
    std::u16string source_;
    std::u16string description_;
};

}  // namespace

HRESULT SetErrorInfo(uint32_t, IErrorInfo* info) {
    threadErrorInfo = ComPtr<IErrorInfo>(info);
    return S_OK;
}

HRESULT GetErrorInfo(uint32_t, IErrorInfo** info) {
    if (!info) return E_POINTER;
    *info = threadErrorInfo.Detach();
    return *info ? S_OK : S_FALSE;
}

HRESULT RaiseAutomationError(std::u16string_view source, std::u16string_view description, REFIID iid) {
    try {
        ComPtr<ErrorInfo> info = MakeObject<ErrorInfo>(iid, source, description);
        SetErrorInfo(0, info.get());
    } catch (const std::bad_alloc&) {
        threadErrorInfo.Reset();
        return E_OUTOFMEMORY;
    }
    return DISP_E_EXCEPTION;
}

}  // namespace quillpost

// Automation errors: raising one from a method, and the ISupportErrorInfo answer of an object.
//
// A failing method leaves an error object (source, description, interface id) on the calling
// thread with SetErrorInfo (com.h) and returns DISP_E_EXCEPTION; the caller, or the dispatch code on
// its behalf, takes it with GetErrorInfo. The thread's slot itself lives in com_error_info.cpp.
#pragma once

#include <quillpost/com.h>
#include <quillpost/com_ptr.h>

#include <string_view>

namespace quillpost {

// Sets a new error object on the thread and returns DISP_E_EXCEPTION, for `return Raise...;`.
// source is the class's name (e.g. u"Mail"), iid the interface whose method failed.
// E_OUTOFMEMORY when not even the error object can be made.
HRESULT RaiseAutomationError(std::u16string_view source, std::u16string_view description,
                             REFIID iid = IID_NULL);

// ISupportErrorInfo for an object whose methods of the listed interfaces raise automation errors.
template <class... Supported>
class SupportErrorInfoImpl : public ISupportErrorInfo {
public:
    using Interface = ISupportErrorInfo;

    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
        return ((iid == IidOf<Supported>()) || ...) ? S_OK : S_FALSE;
    }

protected:
    ~SupportErrorInfoImpl() = default;
};

}  // namespace quillpost

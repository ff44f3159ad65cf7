// Quillpost's entry points: creating the component's objects. A client drives them through their
// dual interfaces, in C++ (IMail) or late-bound (IDispatch: GetIDsOfNames and Invoke).
//
//     ComPtr<IMail> mail = quillpost::CreateMail();
//     ComPtr<IDispatch> same;
//     quillpost::CreateObject("QuillpostObj.Mail", same.Out());
#pragma once

#include <quillpost/automation.h>
#include <quillpost/com.h>
#include <quillpost/com_ptr.h>
#include <quillpost/imail.h>

#include <string_view>

#define QUILLPOST_EXPORT __attribute__((visibility("default")))

namespace quillpost {

// A new object of the class named by its class name ("Mail") or ProgID ("QuillpostObj.Mail",
// "QuillpostObj.Mail.1"), letter case ignored; *object holds its one reference.
// CLASS_E_CLASSNOTAVAILABLE for an unknown name, E_POINTER for a null out pointer, E_OUTOFMEMORY.
QUILLPOST_EXPORT HRESULT CreateObject(std::string_view classOrProgId, IDispatch** object);

// A new Mail object; null only when memory runs out.
QUILLPOST_EXPORT ComPtr<IMail> CreateMail();

}  // namespace quillpost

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
#include <quillpost/connection_point.h>
#include <quillpost/ifastsender.h>
#include <quillpost/imail.h>
#include <quillpost/mail_events.h>
#include <quillpost/module.h>

#include <string_view>

// Everything declared here is part of the shared library's interface.
#pragma GCC visibility push(default)

namespace quillpost {

// A new object of the class named by its class name ("Mail") or ProgID ("QuillpostObj.Mail",
// "QuillpostObj.Mail.1", "FastSender", "QuillpostObj.FastSender"), letter case ignored; *object
// holds its one reference.
// CLASS_E_CLASSNOTAVAILABLE for an unknown name, E_POINTER for a null out pointer, E_OUTOFMEMORY.
HRESULT CreateObject(std::string_view classOrProgId, IDispatch** object);

// A new Mail object; null only when memory runs out.
ComPtr<IMail> CreateMail();

// A new FastSender object; null only when memory runs out. Call StopAllThreads before the last
// Release: running workers hold the object alive.
ComPtr<IFastSender> CreateFastSender();

}  // namespace quillpost

#pragma GCC visibility pop

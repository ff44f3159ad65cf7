// The public ways to create the component's objects: by class name or ProgID, and CreateMail and CreateFastSender.
#include <quillpost/quillpost.h>

#include "component/class_registry.h"

namespace quillpost {

HRESULT CreateObject(std::string_view classOrProgId, IDispatch** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    const ClassEntry* entry = FindClass(classOrProgId);
    if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
    return entry->create(object);
}

ComPtr<IMail> CreateMail() {
    ComPtr<IDispatch> object;
    ComPtr<IMail> mail;
    if (Succeeded(CreateObject("Mail", object.Out()))) object.As(&mail);
    return mail;
}

ComPtr<IFastSender> CreateFastSender() {
    ComPtr<IDispatch> object;
    ComPtr<IFastSender> sender;
    if (Succeeded(CreateObject("FastSender", object.Out()))) object.As(&sender);
    return sender;
}

}  // namespace quillpost

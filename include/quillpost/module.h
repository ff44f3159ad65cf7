// The library as an in-process component server: the class ids of its classes, their class
// objects (IClassFactory), and the five exported entry points a host resolves by name
// (dlsym) to create objects and to register the component.
//
//     IClassFactory* factory = nullptr;
//     DllGetClassObject(quillpost::CLSID_Mail, quillpost::IID_IClassFactory, (void**)&factory);
//     IDispatch* mail = nullptr;
//     factory->CreateInstance(nullptr, quillpost::IID_IDispatch, (void**)&mail);
//     factory->Release();
//     ...
//     mail->Release();
//     if (DllCanUnloadNow() == S_OK) dlclose(library);
//
// The string, VARIANT and safe-array functions of <quillpost/automation.h> are exported by name
// too, so a client that is not C++ (Python's ctypes, C) can build arguments and free results:
//
//     BSTR subject = SysAllocStringLen(u"Hi", 2);   ... SysFreeString(subject);
//     VARIANT result; VariantInit(&result);          ... VariantClear(&result);
//
// Registration writes a file in place of a registry: per machine /etc/quillpost/registration,
// per user $XDG_CONFIG_HOME/quillpost/registration (~/.config/quillpost/registration when
// XDG_CONFIG_HOME is unset or not an absolute path).
#pragma once

#include <quillpost/com.h>
#include <quillpost/com_ptr.h>

// Everything declared here is part of the shared library's interface.
#pragma GCC visibility push(default)

namespace quillpost {

using BOOL = int32_t;

extern const IID IID_IClassFactory;

extern const CLSID CLSID_Mail;
extern const CLSID CLSID_Certificate;
extern const CLSID CLSID_CertificateCollection;
extern const CLSID CLSID_FastSender;
extern const GUID LIBID_QuillpostObjLib;
extern const GUID APPID_QuillpostObj;

struct IClassFactory : IUnknown {
    // A new object: alone, answering iid; or as the inner part of outer, when iid must be
    // IID_IUnknown (else CLASS_E_NOAGGREGATION).
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    // lock true keeps the module loaded (DllCanUnloadNow answers S_FALSE) until the matching false.
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

template <>
inline const IID& IidOf<IClassFactory>() {
    return IID_IClassFactory;
}

}  // namespace quillpost

extern "C" {

// S_OK when no object, class object reference, server lock or worker thread of the library is
// alive, else S_FALSE.
quillpost::HRESULT DllCanUnloadNow();
// The class object of clsid, answering iid; made on the first request and kept for the module's
// life. CLASS_E_CLASSNOTAVAILABLE for an unknown class, E_POINTER for a null out pointer.
quillpost::HRESULT DllGetClassObject(quillpost::REFCLSID clsid, quillpost::REFIID iid, void** object);
// Registers the classes, their ProgIDs, the AppID and the type library in the machine's file.
quillpost::HRESULT DllRegisterServer();
// Removes what DllRegisterServer wrote from the machine's file.
quillpost::HRESULT DllUnregisterServer();
// install true registers (undoing a part-done registration on failure), false unregisters;
// a command line of "user", letter case ignored, selects the user's file instead of the machine's.
quillpost::HRESULT DllInstall(quillpost::BOOL install, const quillpost::OLECHAR* commandLine);

// The automation functions by their C names; each does what the one of the same name in
// namespace quillpost does.
quillpost::BSTR SysAllocString(const quillpost::OLECHAR* text);
quillpost::BSTR SysAllocStringLen(const quillpost::OLECHAR* text, quillpost::ULONG length);
quillpost::BSTR SysAllocStringByteLen(const char* bytes, quillpost::ULONG byteLength);
void SysFreeString(quillpost::BSTR text);
quillpost::ULONG SysStringLen(quillpost::BSTR text);
quillpost::ULONG SysStringByteLen(quillpost::BSTR text);
void VariantInit(quillpost::VARIANT* v);
quillpost::HRESULT VariantClear(quillpost::VARIANT* v);
quillpost::HRESULT VariantCopy(quillpost::VARIANT* dest, const quillpost::VARIANT* src);
quillpost::HRESULT VariantChangeType(quillpost::VARIANT* dest, const quillpost::VARIANT* src, uint16_t flags,
                                     quillpost::VARTYPE vt);
quillpost::SAFEARRAY* SafeArrayCreateVector(quillpost::VARTYPE vt, int32_t lowerBound, quillpost::ULONG elements);
quillpost::HRESULT SafeArrayDestroy(quillpost::SAFEARRAY* array);
quillpost::HRESULT SafeArrayGetVartype(const quillpost::SAFEARRAY* array, quillpost::VARTYPE* vt);
quillpost::HRESULT SafeArrayGetLBound(const quillpost::SAFEARRAY* array, uint32_t dim, int32_t* bound);
quillpost::HRESULT SafeArrayGetUBound(const quillpost::SAFEARRAY* array, uint32_t dim, int32_t* bound);
quillpost::HRESULT SafeArrayAccessData(quillpost::SAFEARRAY* array, void** data);
quillpost::HRESULT SafeArrayUnaccessData(quillpost::SAFEARRAY* array);
}

#pragma GCC visibility pop

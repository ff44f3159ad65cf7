// ICertificate's and ICertificateCollection's rows, in dispatch-id order, and the two classes.
#include "security/certificate_object.h"

#include "platform/automation/dispatch_impl.h"
#include "security/certificate.h"
#include "security/certificate_collection.h"

#include <new>

namespace quillpost {
namespace {

// Built on the first call and kept for the life of the program, so the references handed out stay
// valid. A row ties a name and a dispatch id to an interface method, and its Param names follow
// the order of the method's input arguments; the result pointer pVal gets no Param. Clients may
// have bound to the ids by number, so a new member needs a new id rather than a shifted one.
const MemberTable<CCertificate>& CertificateTable() {
    static const MemberTable<CCertificate> table{
        Method<&ICertificate::FindSubject>(u"FindSubject", 1).Param(u"FindKey").Param(u"StoreLocation").Param(u"StoreName"),
        Method<&ICertificate::LoadPFX>(u"LoadPFX", 2).Param(u"PFXContent").Param(u"Password").Param(u"KeyLocation"),
        Method<&ICertificate::LoadPFXFromFile>(u"LoadPFXFromFile", 3)
            .Param(u"PFXFile").Param(u"Password").Param(u"KeyLocation"),
        Method<&ICertificate::LoadCert>(u"LoadCert", 4).Param(u"CERTContent"),
        Method<&ICertificate::LoadCertFromFile>(u"LoadCertFromFile", 5).Param(u"CERTFile"),
        Method<&ICertificate::Unload>(u"Unload", 6),
        ReadOnly<&ICertificate::get_HasCertificate>(u"HasCertificate", 7),
        ReadOnly<&ICertificate::get_Store>(u"Store", 8),
        Property<&ICertificate::get_Handle, &ICertificate::put_Handle>(u"Handle", 9),
        Method<&ICertificate::SignMessage>(u"SignMessage", 10).Param(u"Content"),
        ReadOnly<&ICertificate::get_HasPrivateKey>(u"HasPrivateKey", 11),
        Method<&ICertificate::GetLastError>(u"GetLastError", 12),
        Property<&ICertificate::get_DigestAlgorithm, &ICertificate::put_DigestAlgorithm>(u"DigestAlgorithm", 13),
    };
    return table;
}

// Follows the same scheme as CertificateTable, with ids of its own starting again at 1. Insert
// lists Index before oCert because the method takes them in that order; swapping the names would
// mislabel named arguments.
const MemberTable<CCertificateCollection>& CollectionTable() {
    static const MemberTable<CCertificateCollection> table{
        ReadOnly<&ICertificateCollection::get_Count>(u"Count", 1),
        Method<&ICertificateCollection::Item>(u"Item", 2).Param(u"Index"),
        Method<&ICertificateCollection::Add>(u"Add", 3).Param(u"oCert"),
        Method<&ICertificateCollection::Insert>(u"Insert", 4).Param(u"Index").Param(u"oCert"),
        Method<&ICertificateCollection::Clear>(u"Clear", 5),
        Method<&ICertificateCollection::RemoveAt>(u"RemoveAt", 6).Param(u"Index"),
        Method<&ICertificateCollection::EncryptMessage>(u"EncryptMessage", 7).Param(u"EncryptionAlgorithm").Param(u"Content"),
        ReadOnly<&ICertificateCollection::get_HasEncryptCert>(u"HasEncryptCert", 8),
        Method<&ICertificateCollection::GetLastError>(u"GetLastError", 9),
    };
    return table;
}

// The table function is a template argument, so late binding is added here while the behaviour
// stays in CCertificate. The class is local to this file, and other code gets instances through
// the functions below.
class CertificateObject final : public DispatchImpl<CCertificate, &CertificateTable> {};
class CertificateCollectionObject final : public DispatchImpl<CCertificateCollection, &CollectionTable> {};

}  // namespace

const MemberList& CertificateMembers() { return CertificateTable(); }
const MemberList& CertificateCollectionMembers() { return CollectionTable(); }

HRESULT CreateCertificateInstance(IUnknown* outer, REFIID iid, void** object) {
    return CreateInstance<CertificateObject>(outer, iid, object);
}
HRESULT CreateCertificateCollectionInstance(IUnknown* outer, REFIID iid, void** object) {
    return CreateInstance<CertificateCollectionObject>(outer, iid, object);
}
// A null outer asks for an object that is not aggregated. The IID must stay IID_IDispatch, because
// the cast hides the pointer's type from the compiler and the caller will use the result as an
// IDispatch.
HRESULT CreateCertificateObject(IDispatch** object) {
    return CreateCertificateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(object));
}
HRESULT CreateCertificateCollectionObject(IDispatch** object) {
    return CreateCertificateCollectionInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(object));
}

// The object's one reference moves into the interface pointer.
ComPtr<ICertificate> NewCertificate() { return ComPtr<ICertificate>::Attach(MakeObject<CertificateObject>().Detach()); }
// Detach gives up the reference without releasing it and Attach takes it without adding another,
// so the caller's pointer is the sole owner.
ComPtr<ICertificateCollection> NewCertificateCollection() {
    return ComPtr<ICertificateCollection>::Attach(MakeObject<CertificateCollectionObject>().Detach());
}

}  // namespace quillpost

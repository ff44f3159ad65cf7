// The Certificate and CertificateCollection classes: the objects with late binding over their
// member tables. They live beside the objects' behaviour because the Mail object makes its own
// signer certificate and recipient collection, and those answer scripts like any other.
#pragma once

#include "platform/automation/dispatch_table.h"

#include <quillpost/com.h>
#include <quillpost/com_ptr.h>
#include <quillpost/icertificate.h>

namespace quillpost {

const MemberList& CertificateMembers();
const MemberList& CertificateCollectionMembers();

// New objects holding one reference each; E_POINTER, E_OUTOFMEMORY.
HRESULT CreateCertificateObject(IDispatch** object);
HRESULT CreateCertificateCollectionObject(IDispatch** object);
// The class objects' creation: alone or aggregated into outer (see CreateInstance in com_object.h).
HRESULT CreateCertificateInstance(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateCertificateCollectionInstance(IUnknown* outer, REFIID iid, void** object);
ComPtr<ICertificate> NewCertificate();
ComPtr<ICertificateCollection> NewCertificateCollection();

}  // namespace quillpost

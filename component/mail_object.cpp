// The Mail class. CMail implements IMail's members on the object base (reference counting,
// QueryInterface, ISupportErrorInfo); this class adds late binding over the member table.
#include "component/mail_object.h"

#include "component/mail_members.h"
#include "mail/cmail.h"
#include "platform/dispatch_impl.h"

#include <new>

namespace quillpost {
namespace {

class MailObject final : public DispatchImpl<CMail, &MailMembers> {};

}  // namespace

HRESULT CreateMailObject(IDispatch** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    try {
        *object = MakeObject<MailObject>().Detach();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace quillpost

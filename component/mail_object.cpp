// The Mail class. CMail implements IMail's members on the object base (reference counting,
// QueryInterface, ISupportErrorInfo); this class adds late binding over the member table.
#include "component/mail_object.h"

#include "component/mail_members.h"
#include "mail/cmail.h"
#include "platform/automation/dispatch_impl.h"

namespace quillpost {
namespace {

class MailObject final : public DispatchImpl<CMail, &MailMembers> {};

}  // namespace

HRESULT CreateMailInstance(IUnknown* outer, REFIID iid, void** object) {
    return CreateInstance<MailObject>(outer, iid, object);
}

HRESULT CreateMailObject(IDispatch** object) {
    return CreateMailInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(object));
}

}  // namespace quillpost

// The FastSender class. CFastSender implements IFastSender's members on the object base; this class
// adds late binding over the member table.
#include "component/fastsender_object.h"

#include "component/fastsender_members.h"
#include "fastsender/cfastsender.h"
#include "platform/automation/dispatch_impl.h"

namespace quillpost {
namespace {

class FastSenderObject final : public DispatchImpl<CFastSender, &FastSenderMembers> {};

}  // namespace

HRESULT CreateFastSenderInstance(IUnknown* outer, REFIID iid, void** object) {
    return CreateInstance<FastSenderObject>(outer, iid, object);
}

HRESULT CreateFastSenderObject(IDispatch** object) {
    return CreateFastSenderInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(object));
}

}  // namespace quillpost

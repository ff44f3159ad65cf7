// The FastSender class. CFastSender implements IFastSender's members on the object base; this class
// adds late binding over the member table.
#include "component/fastsender_object.h"

#include "component/fastsender_members.h"
#include "fastsender/cfastsender.h"
#include "platform/dispatch_impl.h"

#include <new>

namespace quillpost {
namespace {

class FastSenderObject final : public DispatchImpl<CFastSender, &FastSenderMembers> {};

}  // namespace

HRESULT CreateFastSenderObject(IDispatch** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    try {
        *object = MakeObject<FastSenderObject>().Detach();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace quillpost

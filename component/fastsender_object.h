// The FastSender class: CFastSender's behaviour with IDispatch from the IFastSender member table.
#pragma once

#include <quillpost/com.h>

namespace quillpost {

// A new FastSender object; *object holds its one reference. E_POINTER, E_OUTOFMEMORY.
HRESULT CreateFastSenderObject(IDispatch** object);
// The class object's creation: alone or aggregated into outer (see CreateInstance in com_object.h).
HRESULT CreateFastSenderInstance(IUnknown* outer, REFIID iid, void** object);

}  // namespace quillpost

// The Mail class: CMail's behaviour with IDispatch from the IMail member table.
#pragma once

#include <quillpost/com.h>

namespace quillpost {

// A new Mail object; *object holds its one reference. E_POINTER, E_OUTOFMEMORY.
HRESULT CreateMailObject(IDispatch** object);
// The class object's creation: alone or aggregated into outer (see CreateInstance in com_object.h).
HRESULT CreateMailInstance(IUnknown* outer, REFIID iid, void** object);

}  // namespace quillpost

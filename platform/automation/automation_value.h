// One automation value stored in raw memory (a safe-array element, the target of a VT_BYREF):
// its size, a deep copy and its release, by element type. Shared by the VARIANT and safe-array code.
#pragma once

#include <quillpost/automation.h>

namespace quillpost {

// Bytes of one value of type vt; 0 for types that have no plain stored value.
ULONG AutomationValueSize(VARTYPE vt);
// Copies one value from src into the raw storage dest: BSTRs are duplicated, VARIANTs copied
// (dest need not hold an initialised VARIANT), interfaces AddRef'd. E_OUTOFMEMORY on failure.
HRESULT CopyAutomationValue(VARTYPE vt, void* dest, const void* src);
// Frees what one stored value owns and zeroes its storage.
void ReleaseAutomationValue(VARTYPE vt, void* slot);

}  // namespace quillpost

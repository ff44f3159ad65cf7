// Byte content crossing the automation boundary.
#pragma once

#include <quillpost/automation.h>

#include <string>
#include <string_view>

namespace quillpost {

// Accepts an array VARIANT (elements read one byte each, lower to upper bound), a reference to a
// VARIANT holding one, or a BSTR (its UTF-16 storage bytes, low byte first). Anything else: false.
bool VariantToBytes(const VARIANT& value, std::string& bytes);
// A VT_ARRAY | VT_UI1 vector with lower bound 0; empty bytes leave the VARIANT empty. value is
// written as an [out] argument: whatever it held before is not freed.
void BytesToVariant(std::string_view bytes, VARIANT* value);

}  // namespace quillpost

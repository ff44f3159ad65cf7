// Writes a call's result on an output stream: one line per value, the elements of an array one per
// line, and a byte array as its raw bytes (no line end added).
#pragma once

#include <quillpost/automation.h>

#include <ostream>
#include <string_view>

namespace quillpost::cli {

void PrintResult(std::ostream& out, const VARIANT& value);

// A message for a terminal: CR LF line ends become LF, and the text ends with one line end.
void PrintMessage(std::ostream& out, std::string_view text);

}  // namespace quillpost::cli

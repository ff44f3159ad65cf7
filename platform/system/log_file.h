// Appends records to a log file: open, one write, close, for every record, so that several
// writers in one or more processes never interleave inside a record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost {

// Nothing to do (success) when the path or the text is empty. False only when the file can't be opened.
bool WriteLogText(const std::string& utf8Path, std::string_view text);

}  // namespace quillpost

// Reading a file whole (or its first bytes) into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace quillpost {

// Replaces bytes with at most limit bytes from the start of the file. 0, or the Windows-numbered
// system error of the open or the read (2 for a missing file, 5 for one we may not read, ...).
uint32_t ReadFileBytes(const std::string& path, std::string& bytes,
                       size_t limit = std::numeric_limits<size_t>::max());

}  // namespace quillpost

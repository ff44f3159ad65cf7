// The longest file path a caller may hand over, in bytes of UTF-8. Windows limits paths to MAX_PATH;
// here the system's own limit, PATH_MAX (which counts the closing NUL), takes its place.
#pragma once

#include <climits>
#include <cstddef>
#include <string_view>

namespace quillpost {

inline constexpr size_t kMaxPathBytes = PATH_MAX - 1;

inline bool PathTooLong(std::string_view path) { return path.size() > kMaxPathBytes; }

}  // namespace quillpost

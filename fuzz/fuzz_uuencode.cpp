// Fuzzes DecodeUuencode on any bytes: three bytes per whole group, never more.
#include "compose/uuencode.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (quillpost::DecodeUuencode(text).size() > size / 4 * 3) __builtin_trap();
    return 0;
}

// Fuzzes DecodeBase64 on any bytes, and checks that every input survives EncodeBase64 with line
// breaks and comes back unchanged.
#include "compose/base64.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string decoded = quillpost::DecodeBase64(bytes);
    if (decoded.size() > size / 4 * 3) __builtin_trap();

    const int width = size > 0 ? 8 + data[0] % 80 : 76;
    const std::string text = quillpost::EncodeBase64(bytes, true, width, "\r\n");
    if (quillpost::DecodeBase64(text) != bytes) __builtin_trap();
    return 0;
}

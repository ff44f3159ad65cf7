// Compares every vector base64 encoder the machine runs with the scalar one on any bytes, with line
// settings taken from the first two bytes, and every vector decoder with the scalar one on the bytes.
#include "compose/base64_simd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool lineBreaks = (data[0] & 0x80) != 0;
    const int width = 8 + data[0] % 100;
    const std::string_view separator = data[1] % 3 == 0 ? "\r\n" : data[1] % 3 == 1 ? "\n" : "";
    // The input ends where the fuzzer's buffer ends, so a vector read past it shows under ASan.
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::string scalar;
    quillpost::AppendBase64On(quillpost::Base64Path::kScalar, scalar, bytes, lineBreaks, width, separator);
    for (const quillpost::Base64Path path : quillpost::AvailableBase64Paths()) {
        std::string text;
        quillpost::AppendBase64On(path, text, bytes, lineBreaks, width, separator);
        if (text != scalar) __builtin_trap();
    }
    const std::string decoded = quillpost::DecodeBase64On(quillpost::Base64Path::kScalar, bytes);
    for (const quillpost::Base64Path path : quillpost::AvailableBase64Paths()) {
        if (quillpost::DecodeBase64On(path, bytes) != decoded) __builtin_trap();
    }
    return 0;
}

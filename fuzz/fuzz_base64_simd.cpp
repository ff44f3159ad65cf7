// Compares every vector base64 encoder the machine runs with the scalar one on any bytes, with line
// settings taken from the first two bytes, and every vector decoder with the scalar one on the bytes,
// on their encoded lines (which the decoders take whole) and on those lines with one character changed.
#include "compose/base64_simd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each text sits in a buffer of exactly its size, so a vector read past it shows under ASan.
void DecodeOnEveryPath(std::string_view text) {
    const std::vector<char> exact(text.begin(), text.end());
    const std::string_view view(exact.data(), exact.size());
    const std::string decoded = quillpost::DecodeBase64On(quillpost::Base64Path::kScalar, view);
    for (const quillpost::Base64Path path : quillpost::AvailableBase64Paths()) {
        if (quillpost::DecodeBase64On(path, view) != decoded) __builtin_trap();
    }
}

}  // namespace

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
    DecodeOnEveryPath(bytes);
    DecodeOnEveryPath(scalar);
    if (!scalar.empty()) {
        std::string changed = scalar;
        changed[bytes.size() * 7919 % changed.size()] = static_cast<char>(data[size - 1]);
        DecodeOnEveryPath(changed);
    }
    return 0;
}

// Vector base64 encoders and decoders beside the scalar ones: the machine's best is chosen once at
// run time; tests and the differential fuzz target name each path to compare it with the scalar code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

enum class Base64Path { kScalar, kSsse3, kAvx2 };

// Encodes the first k bytes of in (k <= take, a multiple of 3) into k / 3 * 4 characters at out,
// reading no byte at or past in + readable (readable >= take); returns k. The scalar code does the rest.
using Base64Kernel = size_t (*)(const uint8_t* in, size_t take, size_t readable, char* out);

// Encodes the first k of lines lines of perLine bytes each (perLine a multiple of 3) into perLine / 3 * 4
// characters and the separator each, reading no byte at or past in + readable; returns k.
using Base64LinesKernel = size_t (*)(const uint8_t* in, size_t lines, size_t perLine, size_t readable,
                                     std::string_view separator, char* out);

// Decodes the first k characters of in (k <= size: whole groups of alphabet characters, with only
// CR or LF between groups) as the scalar decoder would, starting between groups; advances out past
// the bytes and returns k. out must have room for size / 4 * 3 + 3 bytes.
using Base64DecodeKernel = size_t (*)(const uint8_t* in, size_t size, uint8_t*& out);

struct Base64Kernels {
    Base64Kernel encode = nullptr;  // nullptr: scalar only
    Base64DecodeKernel decode = nullptr;
    Base64LinesKernel encodeLines = nullptr;
};
Base64Kernels Base64KernelsFor(Base64Path path);
// The paths this machine can run, scalar first.
std::vector<Base64Path> AvailableBase64Paths();

// AppendBase64 and DecodeBase64 on the given path (they themselves use the best one available).
void AppendBase64On(Base64Path path, std::string& out, std::string_view bytes, bool lineBreaks, int lineLength,
                    std::string_view separator);
std::string DecodeBase64On(Base64Path path, std::string_view text);

}  // namespace quillpost

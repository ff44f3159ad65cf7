// Vector base64 encoders beside the scalar one: the machine's best is chosen once at run time;
// tests and the differential fuzz target name each path to compare it with the scalar encoder.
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

// nullptr for the scalar path.
Base64Kernel Base64KernelFor(Base64Path path);
// The paths this machine can run, scalar first.
std::vector<Base64Path> AvailableBase64Paths();

// AppendBase64 on the given path (AppendBase64 itself uses the best one available).
void AppendBase64On(Base64Path path, std::string& out, std::string_view bytes, bool lineBreaks, int lineLength,
                    std::string_view separator);

}  // namespace quillpost

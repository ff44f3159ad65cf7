// Vector kernels for the quoted-printable encoder's escaping pass beside its byte loop: the machine's
// best is chosen once at run time; tests and the differential fuzz target name each path to compare
// it with the byte loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

enum class QuotedPrintablePath { kScalar, kSse2, kAvx2 };

// Escapes in[from..k) as the byte loop would (from >= 2: the rule for a dot after a line break looks
// one byte back), writing at out and advancing it; reads no byte at or past in + size; returns k.
// The byte loop does the rest. out has room for three bytes per byte of in[from..size).
using QuotedPrintableKernel = size_t (*)(const uint8_t* in, size_t from, size_t size, char*& out);

QuotedPrintableKernel QuotedPrintableKernelFor(QuotedPrintablePath path);  // nullptr: the byte loop only
// The paths this machine can run, the byte loop first.
std::vector<QuotedPrintablePath> AvailableQuotedPrintablePaths();

// AppendQuotedPrintable on the given path (it uses the best one available itself).
void AppendQuotedPrintableOn(QuotedPrintablePath path, std::string& out, std::string_view bytes, int lineLength,
                             std::string_view separator);

}  // namespace quillpost

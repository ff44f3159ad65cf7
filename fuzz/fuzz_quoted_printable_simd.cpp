// Compares every quoted-printable path the machine runs with the byte loop on any bytes, plain and as
// a signed part, with the line length and separator taken from the first byte.
#include "compose/quoted_printable_simd.h"
#include "compose/signed_quoted_printable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int width = 4 + data[0] % 100;
    const std::string_view separator = data[0] & 0x80 ? "\n" : "\r\n";
    // The input ends where the fuzzer's buffer ends, so a vector read past it shows under ASan.
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string scalar;
    quillpost::AppendQuotedPrintableOn(quillpost::QuotedPrintablePath::kScalar, scalar, bytes, width, separator);
    std::string signedScalar = scalar;
    quillpost::ProtectSignedQuotedPrintable(signedScalar, 0);
    for (const quillpost::QuotedPrintablePath path : quillpost::AvailableQuotedPrintablePaths()) {
        std::string text;
        quillpost::AppendQuotedPrintableOn(path, text, bytes, width, separator);
        if (text != scalar) __builtin_trap();
        quillpost::ProtectSignedQuotedPrintable(text, 0);
        if (text != signedScalar) __builtin_trap();
    }
    return 0;
}

// Fuzzes DecodeQuotedPrintable on any bytes, and EncodeQuotedPrintable for its line limit and for
// never starting a line with a dot.
#include "compose/quoted_printable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (quillpost::DecodeQuotedPrintable(bytes).size() > size) __builtin_trap();

    const size_t width = size > 0 ? 4 + data[0] % 100 : 76;
    const std::string text = quillpost::EncodeQuotedPrintable(bytes, static_cast<int>(width), "\r\n");
    for (size_t pos = 0; pos < text.size();) {
        const size_t br = text.find("\r\n", pos);
        if (br == std::string::npos || br - pos > width) __builtin_trap();
        if (br > pos && text[pos] == '.') __builtin_trap();
        pos = br + 2;
    }
    return 0;
}

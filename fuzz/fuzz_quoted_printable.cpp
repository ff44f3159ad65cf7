// Fuzzes DecodeQuotedPrintable on any bytes, and EncodeQuotedPrintable for its line limit, for
// never starting a line with a dot, and for the round trip the codec keeps: for bytes whose line
// feeds all follow a CR, decoding the encoded text gives the bytes back with the CR LF the encoder
// ends its text with (or without it, when the bytes end on a line break of their own: the decoder
// drops what follows a soft break).
#include "compose/quoted_printable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

bool LineFeedsFollowCr(std::string_view bytes) {
    for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
        if (at == 0 || bytes[at - 1] != '\r') return false;
    return true;
}

}  // namespace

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

    if (!bytes.empty() && LineFeedsFollowCr(bytes)) {
        const std::string back = quillpost::DecodeQuotedPrintable(text);
        const bool endsOnBreak = bytes.ends_with("\r\n");
        if (back != std::string(bytes) + "\r\n" && !(endsOnBreak && back == bytes)) __builtin_trap();
    }
    return 0;
}

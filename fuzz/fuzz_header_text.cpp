// Fuzzes DecodeHeaderText with a few default code pages, and EncodeHeaderText in every mode with
// the result read back; UTF-8 text without white space at either end comes back unchanged from
// base64 and from quoted-printable encoded-words. (Text with a zero byte is left out: the
// conversions end a text at its first zero byte.)
#include "compose/header_text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Whether text is well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate,
// nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t at) { return static_cast<uint8_t>(text[at]); };
        const uint8_t lead = byte(i);
        size_t length = 1;
        uint32_t point = lead;
        if (lead > 0xF4 || (lead >= 0x80 && lead < 0xC2)) return false;
        if (lead >= 0xF0) length = 4, point = lead & 0x07;
        else if (lead >= 0xE0) length = 3, point = lead & 0x0F;
        else if (lead >= 0xC2) length = 2, point = lead & 0x1F;
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return false;
            point = point << 6 | (byte(i + k) & 0x3F);
        }
        if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
            (length == 4 && (point < 0x10000 || point > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static constexpr uint32_t kCodePages[] = {65001, 1252, 932, 50220, 1200, 0};
    const uint32_t codePage = kCodePages[data[0] % std::size(kCodePages)];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    quillpost::DecodeHeaderText(text, codePage);

    const quillpost::HeaderTextOptions options{static_cast<uint32_t>(data[0] >> 6), "utf-8", codePage};
    quillpost::DecodeHeaderText(quillpost::EncodeHeaderText(options, text), codePage);

    if (!text.empty() && !IsBlank(text.front()) && !IsBlank(text.back()) && text.find('\0') == std::string_view::npos &&
        IsUtf8(text)) {
        for (const uint32_t encoding : {1u, 2u}) {
            const quillpost::HeaderTextOptions utf8{encoding, "utf-8", 65001};
            if (quillpost::DecodeHeaderText(quillpost::EncodeHeaderText(utf8, text), 65001) != text) __builtin_trap();
        }
    }
    return 0;
}

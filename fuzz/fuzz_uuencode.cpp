// Fuzzes DecodeUuencode and FindUuencodedBlock on any bytes: three bytes per whole group, never
// more; a block found lies inside the text and is named on one line; and whatever the decoder
// gives is read back unchanged once written as standard uuencoded lines.
#include "compose/uuencode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Standard uuencoded lines of at most 45 bytes each, "`" for a zero value.
std::string Uuencode(std::string_view bytes) {
    const auto put = [](std::string& out, uint8_t value) { out += value == 0 ? '`' : static_cast<char>(value + 32); };
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += 45) {
        const std::string_view line = bytes.substr(at, 45);
        put(out, static_cast<uint8_t>(line.size()));
        for (size_t i = 0; i < line.size(); i += 3) {
            uint8_t group[3] = {};
            for (size_t k = 0; k < 3 && i + k < line.size(); ++k) group[k] = static_cast<uint8_t>(line[i + k]);
            put(out, group[0] >> 2);
            put(out, static_cast<uint8_t>((group[0] & 3) << 4 | group[1] >> 4));
            put(out, static_cast<uint8_t>((group[1] & 15) << 2 | group[2] >> 6));
            put(out, group[2] & 63);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = quillpost::DecodeUuencode(text);
    if (decoded.size() > size / 4 * 3) __builtin_trap();
    if (quillpost::DecodeUuencode(Uuencode(decoded)) != decoded) __builtin_trap();

    if (const auto block = quillpost::FindUuencodedBlock(text)) {
        if (block->lines.data() < text.data() || block->lines.data() + block->lines.size() > text.data() + text.size())
            __builtin_trap();
        if (block->name.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    }
    return 0;
}

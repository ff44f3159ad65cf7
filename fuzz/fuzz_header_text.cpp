// Fuzzes DecodeHeaderText with a few default code pages, and EncodeHeaderText in every mode with
// the result read back.
#include "compose/header_text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static constexpr uint32_t kCodePages[] = {65001, 1252, 932, 50220, 1200, 0};
    const uint32_t codePage = kCodePages[data[0] % std::size(kCodePages)];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    quillpost::DecodeHeaderText(text, codePage);

    const quillpost::HeaderTextOptions options{static_cast<uint32_t>(data[0] >> 6), "utf-8", codePage};
    quillpost::DecodeHeaderText(quillpost::EncodeHeaderText(options, text), codePage);
    return 0;
}

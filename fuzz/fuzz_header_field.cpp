// Fuzzes GetHeaderField: the first byte picks the index, the bytes up to the first ":" after it are
// the field name, the rest is the header text. Offsets must stay inside the text.
#include "compose/header_field.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int n = data[0] % 4;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t colon = rest.find(':');
    const std::string_view name = colon == std::string_view::npos ? std::string_view("Subject") : rest.substr(0, colon);
    const std::string_view text = colon == std::string_view::npos ? rest : rest.substr(colon + 1);

    const quillpost::HeaderField field = quillpost::GetHeaderField(text, name, n);
    if (field.found && (field.endOffset > text.size() || field.endOffset < field.nameOffset + name.size() + 1 ||
                        field.value.size() > field.endOffset - field.nameOffset))
        __builtin_trap();
    if (!field.found && !field.value.empty()) __builtin_trap();
    return 0;
}

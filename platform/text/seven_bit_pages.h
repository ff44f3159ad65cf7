// The 7-bit code pages glibc's iconv has no converter for, built on a double-byte charset it has:
// the Japanese ISO-2022 pages (50220, 50221, 50222) on the CP932 repertoire (WINDOWS-31J), so that
// NEC and IBM extensions such as "①", "㈱" and "～" have codes, and HZ (52936) on GB2312. Only the
// mapping of one character at a time comes from iconv; the shifting is done here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

bool IsSevenBitPage(uint32_t codePage);

// With a replacement, a character (or byte) that has no code (or is not valid) becomes it;
// without one, it fails the conversion. Text always ends in the initial (ASCII) state.
std::optional<std::string> EncodeSevenBit(uint32_t codePage, std::u16string_view text,
                                          std::optional<char> replacement);
std::optional<std::u16string> DecodeSevenBit(uint32_t codePage, std::string_view bytes,
                                             std::optional<char16_t> replacement);

}  // namespace quillpost

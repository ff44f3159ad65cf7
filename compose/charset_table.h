// The charset-name <-> Windows code-page table the composer and the reader share.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillpost {

uint32_t CodePageFromCharset(std::string_view name);  // first row whose name matches ignoring case; 0 if none
std::string_view CharsetFromCodePage(uint32_t codePage);  // first row with that code page; "utf-8" if none

}  // namespace quillpost

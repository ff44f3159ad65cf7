// The charset-name <-> Windows code-page table the composer and the reader share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

uint32_t CodePageFromCharset(std::string_view name);  // first row whose name matches ignoring case; 0 if none
std::string_view CharsetFromCodePage(uint32_t codePage);  // first row with that code page; "utf-8" if none

// The charset a message is written in, for the name a caller gives: a name of the table with its
// code page; a name the table lacks but iconv knows, under a page that converts by that name; and
// UTF-8 for any other name and for a charset that does not write ASCII as ASCII (UTF-16 text holds
// NUL bytes, which the 8-bit text of a message cannot carry). The label always names the bytes.
// The code page that reads text labelled with a charset name: a name of the table, an alias mail
// programs write that iconv does not know, or a name iconv knows; 0 when none reads it.
uint32_t CodePageForReading(std::string_view name);

struct MessageCharset {
    std::string label;
    uint32_t codePage;
};
MessageCharset ChooseMessageCharset(std::string_view name);

}  // namespace quillpost

// platform/text: 8-bit text and its conversions: Windows code pages through iconv, the 7-bit pages, the text
// rules at the automation boundary, byte-string helpers, printf-style formatting, international domain names.
// It knows no automation object (a BSTR is the one automation type it touches), no file and nothing of mail.

// Windows code pages on Linux: conversions between 8-bit text in a Windows code page and UTF-16,
// done through iconv, and the system's ANSI code page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillpost {

constexpr uint32_t CP_UTF8 = 65001;

// QUILLPOST_ACP (a number) when set, else the locale's codeset; the C/POSIX locale counts as UTF-8.
uint32_t SystemAnsiCodePage();
// The calling thread's ANSI code page: the same as the system's.
uint32_t ThreadAnsiCodePage();

// A code page that converts through iconv by this name, for a name iconv knows as a charset whose
// text is ASCII-compatible 8-bit or multi-byte bytes (the name is kept for the life of the
// process); 0 for any other name.
uint32_t CodePageFromIconvName(std::string_view name);
// Whether the page writes ASCII text as the same bytes, as the 8-bit text of a message needs
// (UTF-16 and UTF-32 write NUL bytes; EBCDIC pages other bytes).
bool IsAsciiCompatible(uint32_t codePage);

// Strict conversions: nullopt when the code page is unknown or the text does not convert.
// Code page 0 stands for the system ANSI code page.
std::optional<std::u16string> MultiByteToWide(uint32_t codePage, std::string_view text);
std::optional<std::string> WideToMultiByte(uint32_t codePage, std::u16string_view text);
// MultiByteToWide straight into out, for a caller who knows the length: true only when the text
// converts and fills out exactly. The ISO-2022 pages and HZ are not converted this way.
bool MultiByteToWideInto(uint32_t codePage, std::string_view text, std::span<char16_t> out);
// The number of UTF-16 units a valid UTF-8 text becomes.
size_t Utf16LengthOfUtf8(std::string_view text);

// Conversions with the component's fall-backs: ToUtf16 falls back to the ANSI code page when the
// given one fails (code page 0 or empty text use it directly), and when that fails too it replaces
// each unreadable byte with U+FFFD; FromUtf16 replaces each unit the page cannot write with "?"
// (U+FFFD in UTF-8), is empty only for an unknown code page, and ends its result at the first zero byte.
std::u16string ToUtf16(std::string_view text, uint32_t codePage);
std::string FromUtf16(std::u16string_view text, uint32_t codePage);
// Text in the code page as UTF-8, through ToUtf16, with every NUL written as U+FFFD, so that what
// follows a NUL in a message is kept.
std::string ToUtf8Text(std::string_view text, uint32_t codePage);

}  // namespace quillpost

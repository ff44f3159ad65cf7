// The three ways text crosses the automation boundary: 8-bit text held inside, BSTRs outside.
//   text rule:  the message code page (0 = system ANSI); read back with it, falling back to the
//               thread's ANSI code page when that fails;
//   ANSI rule:  the system ANSI code page in, the thread's ANSI code page out;
//   UTF-8 rule: UTF-8 both ways.
// A BSTR is read up to its first NUL character. A null BSTR reads as empty text; callers that treat
// null differently test for it first.
#pragma once

#include <quillpost/automation.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

// The characters of a BSTR up to its first NUL (empty for null): what every rule converts.
std::u16string_view BstrText(BSTR value);

std::string TextFromBstr(BSTR value, uint32_t codePage);
BSTR BstrFromText(std::string_view text, uint32_t codePage);

std::string AnsiFromBstr(BSTR value);
BSTR BstrFromAnsi(std::string_view text);

std::string Utf8FromBstr(BSTR value);
BSTR BstrFromUtf8(std::string_view text);

}  // namespace quillpost

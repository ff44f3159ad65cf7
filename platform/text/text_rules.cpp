// The three conversions between BSTRs at the automation boundary and the 8-bit text held inside.
// A BSTR counts up to its first NUL character; a null BSTR reads as empty text. Text handed out
// always becomes an allocated BSTR, never null.
#include "platform/text/text_rules.h"

#include "platform/text/code_page.h"

namespace quillpost {
namespace {

BSTR AllocBstr(std::u16string_view text) {
    return SysAllocStringLen(text.data(), static_cast<ULONG>(text.size()));
}

}  // namespace

std::u16string_view BstrText(BSTR value) {
    if (!value) return {};
    const std::u16string_view whole(value, SysStringLen(value));
    return whole.substr(0, whole.find(u'\0'));
}

std::string TextFromBstr(BSTR value, uint32_t codePage) { return FromUtf16(BstrText(value), codePage); }

BSTR BstrFromText(std::string_view text, uint32_t codePage) { return AllocBstr(ToUtf16(text, codePage)); }

std::string AnsiFromBstr(BSTR value) { return FromUtf16(BstrText(value), SystemAnsiCodePage()); }

BSTR BstrFromAnsi(std::string_view text) { return AllocBstr(ToUtf16(text, ThreadAnsiCodePage())); }

std::string Utf8FromBstr(BSTR value) { return FromUtf16(BstrText(value), CP_UTF8); }

BSTR BstrFromUtf8(std::string_view text) {
    return AllocBstr(MultiByteToWide(CP_UTF8, text).value_or(std::u16string()));
}

}  // namespace quillpost

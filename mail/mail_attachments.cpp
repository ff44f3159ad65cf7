// The attachment, inline, body and calendar members of the Mail object: argument checks, text
// conversion and error texts around the composer's part operations, HTML import and conversion.
// File paths cross as UTF-8; a refused part leaves the lists as they were and the composer's reason
// in the error description.
#include "mail/cmail.h"
#include "mail/property_access.h"
#include "platform/automation/bytes_variant.h"
#include "platform/system/error_text.h"
#include "platform/system/path_limit.h"

namespace quillpost {

using mail_detail::BstrChars;
using mail_detail::GiveAnsi;

namespace {

constexpr size_t kNameLimit = 250;
constexpr size_t kContentTypeLimit = 128;

std::string InvalidParameter(std::string_view tag) {
    return NativeErrorText(static_cast<int32_t>(win_error::kInvalidParameter), tag);
}

// The part name a path gives: the text after its last slash or backslash.
std::string NameFromPath(const std::string& path) {
    // Both separators count, whichever comes last: "C:\docs/a.txt" gives "a.txt". A path that ends
    // in a separator gives an empty name.
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// A stream argument: a BSTR, or an array of single bytes held directly or by reference. Arrays of
// wider elements are refused, since each element would silently lose all but its low byte.
bool StreamBytes(const VARIANT& stream, std::string& bytes) {
    // A VARIANT that refers to another VARIANT is unwrapped once, and the checks below then look
    // at the inner one.
    const VARIANT* value = &stream;
    if (stream.vt == (VT_VARIANT | VT_BYREF)) {
        if (!stream.pvarVal) return false;
        value = stream.pvarVal;
    }
    if (value->vt & VT_ARRAY) {
        // With VT_BYREF the array sits behind one more pointer. A null at either level ends as a
        // null array, which the next line refuses.
        const SAFEARRAY* array = (value->vt & VT_BYREF) ? (value->pparray ? *value->pparray : nullptr) : value->parray;
        // The element type is taken from the array itself, not from the VARIANT's type bits.
        if (!array || (array->vt != VT_UI1 && array->vt != VT_I1)) return false;
    } else if (value->vt != VT_BSTR) {
        // The comparison is exact, so a BSTR held by reference is refused along with numbers and
        // empty values.
        return false;
    }
    return VariantToBytes(*value, bytes);
}

}  // namespace

// Shared end of the three path-based attachment methods. They check the arguments and set *pVal to
// 1 first; only success turns it into 0 here. A refusal still returns S_OK, so callers must read
// *pVal and not the HRESULT.
HRESULT CMail::AttachFromSource(BSTR file, const std::string& name, const std::string& mediaType, int32_t* pVal) {
    const std::string path = Utf8FromBstr(file);
    if (!composer_.AddAttachmentFromSource(path, name, mediaType)) {
        lastErrorDescription_ = composer_.LastErrorText;
        return S_OK;
    }
    *pVal = 0;
    return S_OK;
}

HRESULT CMail::AddAttachment(BSTR strFile, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (!strFile || PathTooLong(Utf8FromBstr(strFile))) {
        lastErrorDescription_ = InvalidParameter("[FileName]");
        return S_OK;
    }
    return AttachFromSource(strFile, NameFromPath(Utf8FromBstr(strFile)), {}, pVal);
}

HRESULT CMail::AddAttachmentEx(BSTR strFile, BSTR strAlt, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    const std::string name = Utf8FromBstr(strAlt);
    if (!strFile || PathTooLong(Utf8FromBstr(strFile)) || name.size() > kNameLimit) {
        lastErrorDescription_ = InvalidParameter("[FileName]");
        return S_OK;
    }
    return AttachFromSource(strFile, name, {}, pVal);
}

HRESULT CMail::AddAttachmentCT(BSTR FileName, BSTR ContentType, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    const std::string type = AnsiFromBstr(ContentType);
    if (!FileName || PathTooLong(Utf8FromBstr(FileName)) || type.size() > kContentTypeLimit) {
        lastErrorDescription_ = InvalidParameter("[FileName]");
        return S_OK;
    }
    return AttachFromSource(FileName, NameFromPath(Utf8FromBstr(FileName)), type, pVal);
}

HRESULT CMail::AddAttachment1(BSTR FileName, VARIANT Stream, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (!FileName || BstrChars(FileName) > kNameLimit) {
        lastErrorDescription_ = InvalidParameter("[FileName]");
        return S_OK;
    }
    std::string bytes;
    if (!StreamBytes(Stream, bytes)) {
        lastErrorDescription_ = InvalidParameter("[Stream]");
        return S_OK;
    }
    composer_.AddEncodedPart(Utf8FromBstr(FileName), bytes, {}, {});
    *pVal = 0;
    return S_OK;
}

// Unlike the other attachment methods, *pVal starts at 0 and then carries whatever the composer
// returns for the folder. A null path also leaves 0, so only the error description tells that case
// apart.
HRESULT CMail::AddAttachments(BSTR sPath, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    if (!sPath) {
        lastErrorDescription_ = InvalidParameter("[AddAttachments]");
        return S_OK;
    }
    *pVal = composer_.AddAttachmentsFromFolder(Utf8FromBstr(sPath));
    return S_OK;
}

HRESULT CMail::ClearAttachment() {
    composer_.ClearAttachments();
    return S_OK;
}

// An empty content ID is the composer's sign of failure. The caller then receives that empty text,
// with the reason in the error description, in place of an ID to refer to from the HTML.
HRESULT CMail::InlineFromSource(BSTR file, const std::string& name, BSTR* pVal) {
    const std::string contentId = composer_.AddInlineFromSource(Utf8FromBstr(file), name);
    if (contentId.empty()) lastErrorDescription_ = composer_.LastErrorText;
    return GiveAnsi(pVal, contentId);
}

HRESULT CMail::AddInline(BSTR strFile, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    if (!strFile || PathTooLong(Utf8FromBstr(strFile))) {
        lastErrorDescription_ = InvalidParameter("[FileName]");
        return GiveAnsi(pVal, {});
    }
    return InlineFromSource(strFile, NameFromPath(Utf8FromBstr(strFile)), pVal);
}

HRESULT CMail::AddInlineEx(BSTR strFile, BSTR strAlt, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    const std::string name = Utf8FromBstr(strAlt);
    if (!strFile || PathTooLong(Utf8FromBstr(strFile)) || name.size() > kNameLimit) {
        lastErrorDescription_ = InvalidParameter("[FileName]");
        return GiveAnsi(pVal, {});
    }
    return InlineFromSource(strFile, name, pVal);
}

HRESULT CMail::AddInline1(BSTR FileName, VARIANT Stream, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    if (!FileName || BstrChars(FileName) > kNameLimit) {
        lastErrorDescription_ = InvalidParameter("[FileName]");
        return GiveAnsi(pVal, {});
    }
    std::string bytes;
    if (!StreamBytes(Stream, bytes)) {
        lastErrorDescription_ = InvalidParameter("[Stream]");
        return GiveAnsi(pVal, {});
    }
    return GiveAnsi(pVal, composer_.AddInlineFromData(Utf8FromBstr(FileName), bytes));
}

HRESULT CMail::ClearInline() {
    composer_.ClearInlines();
    return S_OK;
}

HRESULT CMail::AppendBody(BSTR BodyText, int32_t bAlt) {
    // Any nonzero bAlt selects the alternative body. The text is added directly to the end, with
    // no separator and without the NormalizeLineBreaks pass that put_BodyText and put_AltBody
    // make.
    if (BodyText) (bAlt ? composer_.AltBody : composer_.BodyText) += TextIn(BodyText);
    return S_OK;
}

HRESULT CMail::AddCalendar(BSTR Content, BSTR CalendarMethod) {
    // Content and method are replaced together or not at all: if either is null, the earlier pair
    // stays. ClearCalendar is the way to empty both.
    if (!Content || !CalendarMethod) return S_OK;
    composer_.CalendarContent = TextIn(Content);
    composer_.CalendarMethod = TextIn(CalendarMethod);
    return S_OK;
}

HRESULT CMail::ClearCalendar() {
    composer_.CalendarContent.clear();
    composer_.CalendarMethod.clear();
    return S_OK;
}

HRESULT CMail::ConvertHTML(int32_t Flags) {
    composer_.ConvertHTML(Flags);
    return S_OK;
}

HRESULT CMail::ImportHtml(BSTR html, BSTR BasePath, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    // An empty base path is accepted; only a null one is refused.
    if (!html || !BasePath) {
        lastErrorDescription_ = InvalidParameter("[ImportHtml]");
        return S_OK;
    }
    // The flag is read at the time of the call, so SpecialFlags must be set before the import to
    // have an effect on it.
    const bool keepWebLinks = (composer_.SpecialFlags & special_flags::kWebLinksKept) != 0;
    if (composer_.ImportHtmlBody(TextIn(html), AnsiFromBstr(BasePath), true, keepWebLinks)) *pVal = 0;
    return S_OK;
}

}  // namespace quillpost

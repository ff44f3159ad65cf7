// LoadMessage and LoadMessageChunk: an existing message, from a file or from bytes, becomes the
// content of the Mail object: subject, addresses, date, the bodies, and every other part carried
// over as it is as an attachment or inline part. ImportMail and ImportMailEx load a body alone.
#include "compose/address_list.h"
#include "compose/header_field.h"
#include "compose/header_text.h"
#include "compose/message_reader.h"
#include "compose/resource_read.h"
#include "compose/text_layout.h"
#include "mail/cmail.h"
#include "platform/automation/bytes_variant.h"
#include "platform/system/error_text.h"
#include "platform/text/text_rules.h"
#include "platform/text/text_util.h"

#include <utility>

namespace quillpost {
namespace {

// Gives 0.0 when the system refuses the fields, which as an automation date is midnight on 30
// December 1899, so the caller cannot tell the two apart. Whole days are the integer part and the
// time of day the fraction: noon on 1 January 2024 becomes 45292.5. Milliseconds stay zero from
// the initialiser.
DATE AutomationDate(const LocalDateTime& time) {
    SYSTEMTIME system{};
    system.wYear = static_cast<uint16_t>(time.year);
    system.wMonth = static_cast<uint16_t>(time.month);
    system.wDayOfWeek = static_cast<uint16_t>(time.dayOfWeek);
    system.wDay = static_cast<uint16_t>(time.day);
    system.wHour = static_cast<uint16_t>(time.hour);
    system.wMinute = static_cast<uint16_t>(time.minute);
    system.wSecond = static_cast<uint16_t>(time.second);
    DATE date = 0.0;
    return SystemTimeToVariantTime(&system, &date) ? date : 0.0;
}

std::string CalendarMethod(const MimeNode& part) {
    return GetHeaderParam(GetHeaderField(part.headers, "Content-Type").value, "method").value_or("");
}

bool IsCalendarPart(const MimeNode& part) {
    return EqualsIgnoreCase(GetMediaType(GetHeaderField(part.headers, "Content-Type").value), "text/calendar") &&
           !IsAttachmentPart(part) && !CalendarMethod(part).empty();
}

}  // namespace

// Both load methods call this before they look at their input, so a load that fails leaves a reset
// object and not the previous message. The charset is set after Reset, so that utf-8 holds
// whatever Reset leaves behind.
void CMail::BeginLoad() {
    Reset();
    put_Charset(Bstr(u"utf-8").get());
}

void CMail::LoadRecipientField(std::string_view headerBlock, std::string_view name, int kind) {
    // Every occurrence of the field, read as one list.
    std::string joined;
    for (size_t from = 0; from < headerBlock.size();) {
        const HeaderField field = GetHeaderField(headerBlock.substr(from), name);
        if (!field.found) break;
        joined += field.value;
        joined += ',';
        from += field.endOffset;
    }
    for (const MailboxAddress& mailbox : ParseAddressList(joined, textCodePage_))
        composer_.AddRecipient(mailbox.address, mailbox.name, kind);
}

void CMail::LoadParsedMessage(std::string_view raw) {
    std::string storage;
    const std::string_view message = ReadableMessage(raw, storage);
    const std::string headerBlock = GetHeaderBlock(message);
    composer_.Subject = DecodeHeaderText(GetHeaderField(headerBlock, "Subject").value, textCodePage_);
    LoadRecipientField(headerBlock, "To", 0);
    LoadRecipientField(headerBlock, "Cc", 1);
    LoadRecipientField(headerBlock, "Bcc", 2);
    if (const HeaderField date = GetHeaderField(headerBlock, "Date"); date.found) {
        if (const std::optional<LocalDateTime> time = ParseDateHeader(date.value)) put_Date(AutomationDate(*time));
    }
    const HeaderAddress from = SplitHeaderAddress(GetHeaderField(headerBlock, "From").value, textCodePage_);
    composer_.From = from.name;
    composer_.FromAddr = from.address;
    composer_.ReplyTo = SplitHeaderAddress(GetHeaderField(headerBlock, "Reply-To").value, textCodePage_).address;

    // Parts are decoded in the code page of the last charset seen; the object's own stays utf-8.
    ImportState state;
    state.message = message;
    state.codePage = textCodePage_;
    const std::unique_ptr<MimeNode> root = BuildMimeTree(message);
    ExtractBodies(*root, state);
    if (state.hasText && state.hasHtml) {
        composer_.BodyFormat = 1;
        composer_.BodyText = NormalizeLineBreaks(state.htmlBody);
        composer_.AltBody = NormalizeLineBreaks(state.textBody);
    } else if (state.hasText) {
        composer_.BodyFormat = 0;
        composer_.BodyText = NormalizeLineBreaks(state.textBody);
    } else if (state.hasHtml) {
        composer_.BodyFormat = 1;
        composer_.BodyText = NormalizeLineBreaks(state.htmlBody);
    }
    CollectAttachmentParts(*root, state);
    for (const MimeNode* part : state.partList) {
        if (part->length == 0 || part->offset + part->length > message.size()) continue;
        // A calendar part beside the bodies (as the composer writes one) is the calendar again.
        if (composer_.CalendarContent.empty() && IsCalendarPart(*part)) {
            composer_.CalendarMethod = CalendarMethod(*part);
            composer_.CalendarContent = NormalizeLineBreaks(DecodePartText(*part, state));
            continue;
        }
        EncodedPart carried{CarriedPartText(*part, message), {}};
        // Two boundary lines in a row hold nothing to carry over.
        if (carried.text.empty()) continue;
        const HeaderField contentId = GetHeaderField(carried.text, "Content-ID");
        carried.contentId = Trim(contentId.value, " <>");
        (contentId.found ? composer_.Inlines : composer_.Attachments).push_back(std::move(carried));
    }
}

// Failure is told through pVal, 1 against 0, with the reason in lastErrorDescription_; the HRESULT
// stays S_OK. Only a null pVal gives an error code, and that is tested before BeginLoad, so the
// object's content survives it.
HRESULT CMail::LoadMessage(BSTR FileName, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    BeginLoad();
    *pVal = 1;
    if (!FileName) {
        lastErrorDescription_ = NativeErrorText(win_error::kInvalidParameter, "[FileName]");
        return S_OK;
    }
    std::string message;
    std::string failure;
    if (!ReadFileToString(Utf8FromBstr(FileName), "Mail.LoadMessage", message, failure)) {
        lastErrorDescription_ = std::move(failure);
        return S_OK;
    }
    LoadParsedMessage(message);
    *pVal = 0;
    return S_OK;
}

// Reports as LoadMessage does; only the source of the bytes differs.
HRESULT CMail::LoadMessageChunk(VARIANT newVal, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    BeginLoad();
    *pVal = 1;
    std::string message;
    if (!VariantToBytes(newVal, message)) {
        lastErrorDescription_ = NativeErrorText(win_error::kInvalidParameter, "[Chunk]");
        return S_OK;
    }
    LoadParsedMessage(message);
    *pVal = 0;
    return S_OK;
}

namespace {

using BodyImport = bool (CSmtpMessage::*)(const std::string&);

// A body from a file or URL; neither resets the message nor parses it.
HRESULT ImportBody(CSmtpMessage& composer, GuardedText& lastError, BSTR source, const char* tag, BodyImport import,
                   int32_t* pVal) {
    // Nothing is imported when the result cannot be reported. From here pVal holds 1 until the
    // import has succeeded.
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (!source) {
        lastError = NativeErrorText(win_error::kInvalidParameter, tag);
    } else if ((composer.*import)(Utf8FromBstr(source))) {
        *pVal = 0;
    } else {
        // The composer keeps its own error text; it is copied to the object's, where the other
        // load methods leave theirs.
        lastError = composer.LastErrorText;
    }
    return S_OK;
}

}  // namespace

// The member pointer selects the composer's import routine; the tag appears only in the error for
// a null source.
HRESULT CMail::ImportMail(BSTR strFile, int32_t* pVal) {
    return ImportBody(composer_, lastErrorDescription_, strFile, "[ImportMail]", &CSmtpMessage::ImportBodyFromSource, pVal);
}

HRESULT CMail::ImportMailEx(BSTR strFile, int32_t* pVal) {
    return ImportBody(composer_, lastErrorDescription_, strFile, "[ImportMailEx]", &CSmtpMessage::ImportHtmlFromSource,
                      pVal);
}

}  // namespace quillpost

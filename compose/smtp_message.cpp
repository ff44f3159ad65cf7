// CSmtpMessage's state: construction, priority, recipient lists, the caller's header operations and
// Reset. The build itself is in message_build.cpp, the body part in body_part.cpp.
#include "compose/smtp_message.h"

#include "compose/address_text.h"
#include "compose/charset_table.h"
#include "platform/text/code_page.h"
#include "platform/text/text_util.h"

namespace quillpost {

CSmtpMessage::CSmtpMessage() {
    const uint32_t ansi = SystemAnsiCodePage();
    // Charset must be set before CodePage, which is looked up from its text rather than copied
    // from ansi.
    Charset = ansi == 0 ? std::string("utf-8") : std::string(CharsetFromCodePage(ansi));
    CodePage = CodePageFromCharset(Charset);
}

CSmtpMessage::~CSmtpMessage() = default;

void CSmtpMessage::SetPriority(uint32_t level) {
    Priority = (level == 1 || level == 2 || level == 4 || level == 5) ? level : 3;
    // Mailer keeps this text if the level later returns to 3; a Mailer already set is never
    // replaced.
    if (Priority != 3 && Mailer.empty()) Mailer = "SMTP COMPONENT";
}

// Returns the member list itself, so callers append to it or clear it in place.
std::vector<Recipient>& CSmtpMessage::ListOf(int kind) {
    switch (kind) {
        case kRecipientCc: return CcList;
        case kRecipientBcc: return BccList;
        default: return ToList;
    }
}

bool CSmtpMessage::AddRecipient(std::string_view address, std::string_view name, int kind) {
    Recipient recipient{Trim(name), Trim(address)};
    // Tested after trimming, so an address of spaces alone is refused too; duplicates are not
    // checked.
    if (recipient.address.empty()) return false;
    ListOf(kind).push_back(std::move(recipient));
    return true;
}

void CSmtpMessage::ClearRecipients(int kind) { ListOf(kind).clear(); }

int CSmtpMessage::AddRecipientList(std::string_view text, int kind) {
    // The qualifier is needed because the member of the same name hides the free function. The
    // lambda drops AddRecipient's result, so a refused entry does not alter the count.
    return quillpost::AddRecipientList(
        text, [&](const std::string& address, const std::string& name) { AddRecipient(address, name, kind); });
}

void CSmtpMessage::SetHeader(std::string_view name, std::string value) { Headers.Set(name, std::move(value)); }

void CSmtpMessage::RemoveHeader(std::string_view name) { Headers.Drop(name); }

void CSmtpMessage::ClearHeaders() { Headers.Clear(); }

std::string CSmtpMessage::GetHeaderValue(std::string_view name) const {
    const std::string* value = Headers.Find(name);
    // A header stored with an empty value looks the same as a missing one.
    return value ? *value : std::string();
}

void CSmtpMessage::Reset() {
    Attachments.clear();
    Inlines.clear();
    Headers.Clear();
    ToList.clear();
    CcList.clear();
    BccList.clear();
    Subject.clear();
    BodyText.clear();
    AltBody.clear();
    raw_Content.clear();
    EncryptionAlgorithm = 5;
}

}  // namespace quillpost

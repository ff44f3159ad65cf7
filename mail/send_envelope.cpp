// The envelope of a send: the sender and the recipients it names, MAIL FROM and RCPT TO one by one or
// as one pipelined group, and what the transaction needs of the server (SMTPUTF8, 8BITMIME).
#include "mail/cmail.h"
#include "platform/text/international_domain.h"

namespace quillpost {
namespace {

constexpr uint32_t kCcNotInEnvelope = 0x20;

// Text that goes with its bytes as they are (not 7bit, which makes them "?", nor quoted-printable
// or base64) and holds 8-bit bytes.
bool HasEightBitText(const CSmtpMessage& message) {
    if (message.TransferEncoding == 1 || message.TransferEncoding == 3 || message.TransferEncoding == 4) return false;
    return !IsAsciiText(message.BodyText) || !IsAsciiText(message.AltBody) || !IsAsciiText(message.CalendarContent);
}

}  // namespace

std::string CMail::SenderAddress() const {
    if (!composer_.ReturnPath.empty()) return composer_.ReturnPath;
    return composer_.FromAddr.empty() ? composer_.From : composer_.FromAddr;
}

std::vector<std::string> CMail::EnvelopeRecipients() const {
    std::vector<std::string> addresses;
    const bool ccInEnvelope = (composer_.SpecialFlags & kCcNotInEnvelope) == 0;
    for (const auto* list : {&composer_.ToList, ccInEnvelope ? &composer_.CcList : nullptr, &composer_.BccList}) {
        if (!list) continue;
        for (const Recipient& recipient : *list) addresses.push_back(recipient.address);
    }
    return addresses;
}

// A refusal anywhere in the group fails its stage as the single steps would; the failure closes the
// connection, so after a refused recipient a DATA answered 354 never gets the text or an end mark.
bool CMail::SendPipelinedEnvelope(SendReport& report, const std::vector<std::string>& recipients) {
    const bool openData = testOnly_ == 0 && report.TextThroughEngine();
    std::function<void()> whileServerAnswers;
    if (openData && BuildsWhileServerAnswers()) whileServerAnswers = [this] { PrepareText(); };
    switch (engine_.SendEnvelopeGroup(SenderAddress(), recipients, openData, keepConnection_ == 1, whileServerAnswers)) {
        case CSmtp::GroupFailure::kSender: return report.Fail(kSender, engine_.lastError);
        case CSmtp::GroupFailure::kRecipient: return report.Fail(kRecipients, engine_.lastError);
        case CSmtp::GroupFailure::kData: return report.Fail(kData, engine_.lastError);
        case CSmtp::GroupFailure::kNone: break;
    }
    return true;
}

bool CMail::SendEnvelope(SendReport& report, const std::vector<std::string>& recipients) {
    ForgetPreparedText();
    if (engine_.Pipelining()) return SendPipelinedEnvelope(report, recipients);
    if (!engine_.MailFrom(SenderAddress())) return report.Fail(kSender, engine_.lastError);
    for (const std::string& address : recipients)
        if (!engine_.RcptTo(address)) return report.Fail(kRecipients, engine_.lastError);
    return true;
}

void CMail::PlanTransport(const std::vector<std::string>& recipients) {
    engine_.internationalEnvelope = CSmtp::NeedsSmtpUtf8(SenderAddress(), recipients);
    engine_.eightBitText = HasEightBitText(composer_);
}

}  // namespace quillpost

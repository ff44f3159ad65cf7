// The send sequence of SendMail and TestEmailAddr: lookup or kept connection, connect, greet,
// authenticate, envelope, build, transfer, RSET or QUIT, and the code and description of the first
// stage that fails. The stages themselves are the engine's; the message text is the composer's.
// The same stages run on the asynchronous worker, which reports through events instead.
#include "mail/address_lists.h"
#include "mail/build_guard.h"
#include "mail/cmail.h"
#include "mail/delivery_server_list.h"
#include "mail/property_access.h"
#include "mail/stage_text.h"
#include "platform/international_domain.h"
#include "smtp/domain_routes.h"

namespace quillpost {
namespace {

constexpr uint32_t kCcNotInEnvelope = 0x20;
constexpr uint32_t kNoTraceHeader = 0x200;

// Text that goes with its bytes as they are (not 7bit, which makes them "?", nor quoted-printable
// or base64) and holds 8-bit bytes.
bool HasEightBitText(const CSmtpMessage& message) {
    if (message.TransferEncoding == 1 || message.TransferEncoding == 3 || message.TransferEncoding == 4) return false;
    return !IsAsciiText(message.BodyText) || !IsAsciiText(message.AltBody) || !IsAsciiText(message.CalendarContent);
}

}  // namespace

// The synchronous sequence: the first failure becomes the last error code and description.
class CMail::SynchronousReport final : public CMail::SendReport {
public:
    explicit SynchronousReport(CMail& mail) : mail_(mail) {}

    bool Fail(SendStage stage, const std::string& detail) override {
        if (deferredFailure) {
            *deferredFailure = {stage, detail};
            return false;
        }
        mail_.lastErrorCode_ = stage;
        mail_.lastErrorDescription_ = StageText(stage) + detail;
        mail_.EndFailedSend();
        return false;
    }
    bool TextThroughEngine() const override { return true; }
    bool Transfer() override {
        const std::string text = mail_.BuildForSending();
        return mail_.engine_.SendData(text) || Fail(kData, mail_.engine_.lastError);
    }

private:
    CMail& mail_;
};

HRESULT CMail::SendMail(int32_t* pVal) { return RunSendSequence(pVal, 0); }

HRESULT CMail::TestEmailAddr(int32_t* pVal) { return RunSendSequence(pVal, 1); }

std::string CMail::SenderAddress() const {
    if (!composer_.ReturnPath.empty()) return composer_.ReturnPath;
    return composer_.FromAddr.empty() ? composer_.From : composer_.FromAddr;
}

void CMail::EndFailedSend() {
    idle_ = 1;
    CSmtp::CloseSocket(engine_.socket);
}

// A server without 8BITMIME gets the 8-bit parts quoted-printable; signatures are then made over
// that text, since the build signs what it wrote. Outside an SMTPUTF8 transaction the header's
// address domains go as A-labels.
std::string CMail::BuildForSending() {
    std::string text;
    const uint32_t encoding = composer_.TransferEncoding;
    if (engine_.eightBitText && !engine_.Offers8BitMime()) composer_.TransferEncoding = 3;
    composer_.AsciiAddressDomains = !engine_.SmtpUtf8Transaction();
    struct Restore {
        CSmtpMessage& composer;
        uint32_t encoding;
        ~Restore() {
            composer.TransferEncoding = encoding;
            composer.AsciiAddressDomains = false;
        }
    } restore{composer_, encoding};
    composer_.BuildMessage(text, false, false);
    if ((composer_.SpecialFlags & kNoTraceHeader) == 0) engine_.InsertReceivedHeader(text);
    return text;
}

HRESULT CMail::RunSendSequence(int32_t* pVal, int32_t testOnly) {
    if (!pVal) return E_POINTER;
    if (asynchronous_ == 1) return StartAsynchronousSend(testOnly);
    // The engine is the worker's until it has ended.
    if (!WaitForWorker(engine_.timeoutMs) && !OnWorkerThread())
        return RaiseAutomationError(u"Mail", u"the previous asynchronous send has not ended", IMail::kIid);
    lastErrorCode_ = kNoError;
    lastErrorDescription_.clear();
    deliveredRecipients_.clear();
    engine_.lastError.clear();
    stopFlag_ = 0;
    testOnly_ = testOnly;

    idle_ = 0;
    *pVal = 1;
    bool sent = false;
    SynchronousReport report(*this);
    if (const HRESULT hr = mail_detail::GuardBuild([&] { sent = RunStages(report); }); Failed(hr)) {
        EndFailedSend();
        return hr;
    }
    if (!sent) return S_OK;
    *pVal = 0;
    idle_ = 1;
    return S_OK;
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
    switch (engine_.SendEnvelopeGroup(SenderAddress(), recipients, openData, keepConnection_ == 1)) {
        case CSmtp::GroupFailure::kSender: return report.Fail(kSender, engine_.lastError);
        case CSmtp::GroupFailure::kRecipient: return report.Fail(kRecipients, engine_.lastError);
        case CSmtp::GroupFailure::kData: return report.Fail(kData, engine_.lastError);
        case CSmtp::GroupFailure::kNone: break;
    }
    return true;
}

bool CMail::SendEnvelope(SendReport& report, const std::vector<std::string>& recipients) {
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

bool CMail::RunStages(SendReport& report) {
    if (reconnect_ == 1 && engine_.serverList.empty() && (composer_.SpecialFlags & kPerDomainDeliveryFlag) != 0)
        return RunDomainStages(report);
    const std::vector<std::string> recipients = EnvelopeRecipients();
    PlanTransport(recipients);
    if (reconnect_ == 1) {
        bool fromLookup = false;
        std::string lookupFailure;
        if (engine_.serverList.empty()) {
            engine_.serverList = DeliveryServerList(composer_, tryAllSmtpServers_ == 1, lookupFailure, engine_.terminateFlag,
                                                    engine_.timeoutMs);
            engine_.directDelivery = 1;
            fromLookup = true;
        } else {
            engine_.directDelivery = 0;
        }
        report.CheckPoint();
        if (engine_.serverList.empty()) return report.Fail(kExchangerLookup, lookupFailure);
        const bool connected = engine_.ConnectServers();
        // After direct delivery ServerAddr reads back empty, so the next send looks up again.
        if (fromLookup) engine_.serverList.clear();
        if (!connected) return report.Fail(kConnect, engine_.lastError);
        report.Connected();
        if (!engine_.SayHello()) return report.Fail(kHello, engine_.lastError);
        // The credentials are for the user's own submission server; a recipient's exchanger never
        // gets them.
        if (!fromLookup && !engine_.userName.empty() && !engine_.password.empty()) {
            if (!engine_.Authenticate()) return report.Fail(kAuthentication, engine_.lastError);
            report.Authenticated();
        }
    }
    reconnect_ = 1;

    if (!SendEnvelope(report, recipients)) return false;
    if (testOnly_ == 0 && !report.Transfer()) return false;
    deliveredRecipients_ = Listed(recipients, ";", true);

    if (keepConnection_ == 1) {
        if (!engine_.Reset()) return report.Fail(kReset, engine_.lastError);
        reconnect_ = 0;
        return true;
    }
    report.CheckPoint();
    engine_.Quit();
    report.CheckPoint();
    report.Closed();
    return true;
}

HRESULT CMail::get_DeliveredRecipients(BSTR* pVal) { return mail_detail::GiveAnsi(pVal, deliveredRecipients_.Get()); }

}  // namespace quillpost

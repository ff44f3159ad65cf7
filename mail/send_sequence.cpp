// The send sequence of SendMail and TestEmailAddr: lookup or kept connection, connect, greet,
// authenticate, envelope, build, transfer, RSET or QUIT, and the code and description of the first
// stage that fails. The stages themselves are the engine's; the message text is the composer's.
#include "mail/build_guard.h"
#include "mail/cmail.h"
#include "mail/delivery_server_list.h"

namespace quillpost {
namespace {

constexpr uint32_t kCcNotInEnvelope = 0x20;
constexpr uint32_t kNoTraceHeader = 0x200;

const char* StageText(CMail::SendStage stage) {
    switch (stage) {
        case CMail::kConnect: return "Error with connecting server;";
        case CMail::kHello: return "Error with sending HELO/EHLO;";
        case CMail::kAuthentication: return "Error with user authentication;";
        case CMail::kSender: return "Error with sending sender;";
        case CMail::kRecipients: return "Error with sending recipients;";
        case CMail::kData: return "Error with sending data;";
        case CMail::kReset: return "Error with RESET;";
        case CMail::kExchangerLookup: return "Error with dns lookup;";
        case CMail::kNoError: break;
    }
    return "";
}

}  // namespace

HRESULT CMail::SendMail(int32_t* pVal) {
    testOnly_ = 0;
    return RunSendSequence(pVal);
}

HRESULT CMail::TestEmailAddr(int32_t* pVal) {
    testOnly_ = 1;
    return RunSendSequence(pVal);
}

std::string CMail::SenderAddress() const {
    if (!composer_.ReturnPath.empty()) return composer_.ReturnPath;
    return composer_.FromAddr.empty() ? composer_.From : composer_.FromAddr;
}

void CMail::EndFailedSend() {
    idle_ = 1;
    CSmtp::CloseSocket(engine_.socket);
}

bool CMail::FailStage(SendStage stage) {
    lastErrorCode_ = stage;
    // The lookup leaves its own text in the description; the engine's text belongs to the others.
    lastErrorDescription_ = stage == kExchangerLookup ? StageText(stage) + lastErrorDescription_
                                                      : StageText(stage) + engine_.lastError;
    EndFailedSend();
    return false;
}

HRESULT CMail::RunSendSequence(int32_t* pVal) {
    if (!pVal) return E_POINTER;
    lastErrorCode_ = kNoError;
    lastErrorDescription_.clear();
    engine_.lastError.clear();
    // The worker thread of asynchronous sending is not part of this build; sending synchronously
    // instead would block a caller that expects to return at once and wait for events.
    if (asynchronous_ == 1)
        return RaiseAutomationError(u"Mail", u"asynchronous sending is not available in this build", IMail::kIid);

    idle_ = 0;
    *pVal = 1;
    bool sent = false;
    if (const HRESULT hr = mail_detail::GuardBuild([&] { sent = RunStages(); }); Failed(hr)) {
        EndFailedSend();
        return hr;
    }
    if (!sent) return S_OK;
    *pVal = 0;
    idle_ = 1;
    return S_OK;
}

bool CMail::RunStages() {
    if (reconnect_ == 1) {
        bool fromLookup = false;
        if (engine_.serverList.empty()) {
            engine_.serverList = DeliveryServerList(composer_, tryAllSmtpServers_ == 1, lastErrorDescription_);
            engine_.directDelivery = 1;
            fromLookup = true;
        } else {
            engine_.directDelivery = 0;
        }
        if (engine_.serverList.empty()) return FailStage(kExchangerLookup);
        const bool connected = engine_.ConnectServers();
        // After direct delivery ServerAddr reads back empty, so the next send looks up again.
        if (fromLookup) engine_.serverList.clear();
        if (!connected) return FailStage(kConnect);
        if (!engine_.SayHello()) return FailStage(kHello);
        // The credentials are for the user's own submission server; a recipient's exchanger never
        // gets them.
        if (!fromLookup && !engine_.userName.empty() && !engine_.password.empty() && !engine_.Authenticate())
            return FailStage(kAuthentication);
    }
    reconnect_ = 1;

    if (!engine_.MailFrom(SenderAddress())) return FailStage(kSender);
    const bool ccInEnvelope = (composer_.SpecialFlags & kCcNotInEnvelope) == 0;
    for (const auto* list : {&composer_.ToList, ccInEnvelope ? &composer_.CcList : nullptr, &composer_.BccList}) {
        if (!list) continue;
        for (const Recipient& recipient : *list)
            if (!engine_.RcptTo(recipient.address)) return FailStage(kRecipients);
    }

    if (testOnly_ == 0) {
        std::string text;
        composer_.BuildMessage(text, false, false);
        if ((composer_.SpecialFlags & kNoTraceHeader) == 0) engine_.InsertReceivedHeader(text);
        if (!engine_.SendData(text)) return FailStage(kData);
    }

    if (keepConnection_ == 1) {
        if (!engine_.Reset()) return FailStage(kReset);
        reconnect_ = 0;
    } else {
        engine_.Quit();
    }
    return true;
}

}  // namespace quillpost

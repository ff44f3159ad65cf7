// The send stages, run alike for the synchronous send and the asynchronous worker: lookup or kept
// connection, connect, greet, authenticate, envelope, build, transfer, RSET or QUIT, each failure handed
// to the caller's report. The stages themselves are the engine's; the message text is the composer's.
#include "mail/address_lists.h"
#include "mail/cmail.h"
#include "mail/delivery_server_list.h"
#include "smtp/domain_routes.h"

#include <utility>

namespace quillpost {
namespace {

constexpr uint32_t kNoTraceHeader = 0x200;

}  // namespace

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

void CMail::PrepareText() {
    try {
        preparedText_ = BuildForSending();
    } catch (...) {
        preparedFailure_ = std::current_exception();
    }
}

void CMail::ForgetPreparedText() {
    preparedText_.reset();
    preparedFailure_ = nullptr;
}

std::string CMail::TakeText() {
    if (preparedFailure_) std::rethrow_exception(std::exchange(preparedFailure_, nullptr));
    if (!preparedText_) return BuildForSending();
    std::string text = std::move(*preparedText_);
    preparedText_.reset();
    return text;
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

}  // namespace quillpost

// The built message handed on for later delivery: dropped into a pickup folder (SaveMailEx) or
// passed to the local queue service (SendMailToQueue). Neither sends anything itself, and neither
// hands on an envelope value that could add a line to the envelope it travels with.
#include "mail/build_guard.h"
#include "mail/cmail.h"
#include "mail/property_access.h"
#include "mail/queue_block.h"
#include "mail/queue_client.h"
#include "mail/queue_frame.h"
#include "platform/system/atomic_file.h"
#include "platform/system/error_text.h"
#include "platform/system/path_limit.h"

namespace quillpost {

using mail_detail::GuardBuild;

// The file appears in the folder whole, under a name of its own, so a watcher never takes a
// half-written file and two calls never share a name; no pause between calls is needed for that.
HRESULT CMail::SaveMailEx(BSTR PickupPath, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (!PickupPath) {
        lastErrorDescription_ = NativeErrorText(win_error::kInvalidParameter, "[PickupPath]");
        return S_OK;
    }
    if (PathTooLong(Utf8FromBstr(PickupPath))) {
        lastErrorDescription_ = NativeErrorText(win_error::kFilenameExcedRange, "[PickupPath]");
        return S_OK;
    }
    if (!PickupEnvelopeIsSafe(composer_)) {
        lastErrorDescription_ = NativeErrorText(win_error::kInvalidParameter, "[SaveMailEx]");
        return S_OK;
    }
    std::string text;
    bool signatureOk = true;
    if (const HRESULT hr = GuardBuild([&] { signatureOk = composer_.BuildMessage(text, true, false); }); Failed(hr))
        return hr;
    if (!signatureOk) {
        lastErrorDescription_ = composer_.LastErrorText;
        return S_OK;
    }
    if (const uint32_t error = WriteNewFileAtomically(Utf8FromBstr(PickupPath), ".eml", text, nullptr); error != 0) {
        composer_.LastErrorText = NativeErrorText(static_cast<int32_t>(error), "[SaveMailEx]");
        lastErrorDescription_ = composer_.LastErrorText;
        return S_OK;
    }
    *pVal = 0;
    return S_OK;
}

HRESULT CMail::SendMailToQueue(int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    std::string refusal;
    // A refusal's words (the message too large for the service, say) follow the system's text.
    const auto fail = [&](uint32_t error) {
        std::string description = NativeErrorText(static_cast<int32_t>(error), "[SendMailToQueue]");
        if (!refusal.empty()) description += refusal + "\r\n";
        lastErrorDescription_ = description;
        return S_OK;
    };
    if (!QueueEnvelopeIsSafe(composer_, engine_)) return fail(win_error::kInvalidParameter);
    std::string queueText;
    const auto giveUp = std::chrono::steady_clock::now() + kQueueBusyWait;
    for (;;) {
        QueueConnection connection(engine_.timeoutMs);
        if (const uint32_t error = connection.Open(queue_frame::SocketPath()); error != 0) return fail(error);
        if (queueText.empty()) {
            std::string text;
            if (const HRESULT hr = GuardBuild([&] { composer_.BuildMessage(text, false, true); }); Failed(hr)) return hr;
            queueText = BuildQueueBlock(composer_, engine_) + text;
        }
        uint32_t error = connection.Send(queueText);
        if (error == 0) error = connection.ReadReply();
        refusal = connection.refusalReason();
        // A service that holds as many unfinished requests of this user as it takes says busy: as
        // with a full backlog, the hand-off is tried again for a while.
        if (error == win_error::kPipeBusy && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(kQueueBusyRetry);
            continue;
        }
        if (error != 0) return fail(error);
        *pVal = 0;
        return S_OK;
    }
}

}  // namespace quillpost

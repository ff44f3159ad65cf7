// SendMail and TestEmailAddr: the synchronous send runs the send stages (send_stages.cpp) on the caller's
// thread and makes the code and description of the first stage that fails the last error; with
// Asynchronous 1 the send goes to the worker (async_worker.cpp), which reports through events instead.
#include "mail/build_guard.h"
#include "mail/cmail.h"
#include "mail/property_access.h"
#include "mail/stage_text.h"

namespace quillpost {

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
        CSmtp& engine = mail_.engine_;
        std::string text;
        bool sent = false;
        if (mail_.BuildsWhileServerAnswers()) {
            sent = engine.SendData([&]() -> std::string_view { return text = mail_.TakeText(); });
        } else {
            text = mail_.BuildForSending();
            sent = engine.SendData(std::string_view(text));
        }
        return sent || Fail(kData, engine.lastError);
    }

private:
    CMail& mail_;
};

HRESULT CMail::SendMail(int32_t* pVal) { return RunSendSequence(pVal, 0); }

HRESULT CMail::TestEmailAddr(int32_t* pVal) { return RunSendSequence(pVal, 1); }

void CMail::EndFailedSend() {
    idle_ = 1;
    ForgetPreparedText();
    CSmtp::CloseSocket(engine_.socket);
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

HRESULT CMail::get_DeliveredRecipients(BSTR* pVal) { return mail_detail::GiveAnsi(pVal, deliveredRecipients_.Get()); }

}  // namespace quillpost

// Asynchronous sending: SendMail and TestEmailAddr with Asynchronous 1 start a worker thread that
// runs the send stages and reports through the events instead of the result and the last error
// code; Terminate stops it. One object runs one worker at a time: a new send from the caller's
// thread waits for the old worker to end, and one asked for from inside the worker's own events
// starts when that worker has ended. A generation number tells each send's last steps whether
// they still own the object's state.
//
// The worker looks for Terminate's thread message at its check points and then ends at once,
// firing nothing more. Terminate also sets the engine's stop flag, so a wait for a reply or for
// room to send ends within one slice instead of at the time-out.
#include "compose/compose_error.h"
#include "mail/cmail.h"
#include "mail/async_worker_thread.h"
#include "mail/stage_text.h"
#include "platform/automation/com_error_info.h"
#include "platform/system/system_info.h"
#include "platform/system/thread_messages.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <system_error>

namespace quillpost {
namespace {

// Thrown by a check point that found Terminate's message; caught where the worker ends.
struct WorkerStopped {};

int32_t Count(size_t bytes) {
    return static_cast<int32_t>(std::min<size_t>(bytes, std::numeric_limits<int32_t>::max()));
}

}  // namespace

class CMail::WorkerReport final : public CMail::SendReport {
public:
    WorkerReport(CMail& mail, ThreadMessageQueue& queue) : mail_(mail), queue_(queue) {}

    // One message per check point; any other kind is dropped.
    void CheckPoint() override {
        uint32_t message = 0;
        if (queue_.Take(message) && message == kStopWorkerMessage) throw WorkerStopped{};
    }
    void Connected() override {
        CheckPoint();
        mail_.FireConnected();
    }
    void Authenticated() override {
        CheckPoint();
        mail_.FireAuthenticated();
    }
    void Closed() override { mail_.FireClosed(); }

    bool Fail(SendStage stage, const std::string& detail) override {
        if (deferredFailure) {
            *deferredFailure = {stage, detail};
            return false;
        }
        return Report(stage, StageText(stage, true) + detail, false);
    }

    // OnError, then the end with failure: the socket closed without QUIT and OnClosed. The
    // description becomes the last error description unless asIs (the transfer's socket errors and
    // the build failures go to the event as they stand).
    bool Report(int32_t code, const std::string& description, bool asIs) {
        CheckPoint();
        if (!asIs) mail_.lastErrorDescription_ = description;
        CheckPoint();
        mail_.FireError(code, description);
        CSmtp::CloseSocket(mail_.engine_.socket);
        CheckPoint();
        mail_.FireClosed();
        return false;
    }

    // DATA, then the message built and streamed in chunks with progress, then the final reply.
    // The chunks go through the engine's path for message text (dot-stuffing, TLS, the send
    // time-out); the counts are of the text itself, without the stuffing dots and the end mark.
    bool Transfer() override {
        CSmtp& engine = mail_.engine_;
        std::string reply;
        if (!engine.SendCommand("DATA\r\n")) return SocketFailure("socket error - DATA cmd");
        if (!engine.ReadReply(reply, "\r\n")) return SocketFailure("socket error - DATA cmd recv");
        if (!CSmtp::ReplyCodeIs(reply, "354")) return Fail(kData, reply);

        std::string text;
        try {
            text = mail_.BuildForSending();
        } catch (const ComposeError& error) {
            return Report(kMessageBuild, error.description(), true);
        } catch (const std::bad_alloc&) {
            return Report(kMessageBuild, "Out of memory!", true);
        }
        // Raw mode offers the whole text once; it is converted back only when a sink changed it.
        RunSessionHook(engine.callbacks.onSendCommand, engine.callbacks.context, text);

        const size_t total = text.size();
        CheckPoint();
        mail_.FireSending(0, Count(total));
        const auto progress = [&](size_t sent) {
            CheckPoint();
            mail_.FireSending(Count(sent), Count(total));
        };
        if (!engine.StreamData(text, progress)) return SocketFailure("socket error - DATA stream");
        if (!engine.ReadReply(reply, "\r\n")) return SocketFailure("socket error - DATA recv");
        if (!CSmtp::ReplyCodeIs(reply, "250")) return Fail(kData, reply);
        CheckPoint();
        mail_.FireSending(Count(total), Count(total));
        return true;
    }

private:
    // The transfer's socket errors go to the event as they stand, not into the last description.
    bool SocketFailure(const char* what) {
        if (deferredFailure) {
            *deferredFailure = {kData, what};
            return false;
        }
        return Report(kData, std::string("Error with sending data; ") + what, true);
    }

    CMail& mail_;
    ThreadMessageQueue& queue_;
};

HRESULT CMail::StartAsynchronousSend(int32_t testOnly) {
    if (OnWorkerThread()) {
        const std::lock_guard lock(workerMutex_);
        lastErrorCode_ = kNoError;
        pendingSend_ = testOnly;
        ++generation_;
        idle_ = 0;
        return S_OK;
    }
    Terminate();
    if (!WaitForWorker(engine_.timeoutMs))
        return RaiseAutomationError(u"Mail", u"the previous asynchronous send has not ended", IMail::kIid);
    lastErrorCode_ = kNoError;
    const std::lock_guard lock(workerMutex_);
    return StartWorker(++generation_, testOnly);
}

// The starter does not wait for the thread: the worker records its own id once it runs, so no
// Terminate can post into nothing; a Terminate that comes before that is seen by the worker as the
// stop flag when it starts.
HRESULT CMail::StartWorker(uint64_t generation, int32_t testOnly) {
    testOnly_ = testOnly;
    lastErrorDescription_.clear();
    deliveredRecipients_.clear();
    engine_.lastError.clear();
    stopFlag_ = 0;
    idle_ = 0;
    try {
        if (!workerThread_) workerThread_ = WorkerThread::Start();
        workerThread_->Run([self = ComPtr<CMail>(this), generation](ThreadMessageQueue& queue) {
            self->RunWorker(generation, queue);
        });
    } catch (const std::system_error&) {
        idle_ = 1;
        return RaiseAutomationError(u"Mail", u"cannot start the worker thread", IMail::kIid);
    } catch (const std::bad_alloc&) {
        idle_ = 1;
        return RaiseAutomationError(u"Mail", u"Out of memory!", IMail::kIid);
    }
    workerRunning_ = true;
    return S_OK;
}

void CMail::RunWorker(uint64_t generation, ThreadMessageQueue& queue) {
    WorkerReport report(*this, queue);
    try {
        {
            const std::lock_guard lock(workerMutex_);
            // A stop meant for an earlier send on this thread may still wait in the queue.
            for (uint32_t stale = 0; queue.Take(stale);) {
            }
            if (stopFlag_ != 0) throw WorkerStopped{};
            runningThread_ = queue.threadId();
            workerThreadId_ = runningThread_;
        }
        try {
            RunStages(report);
        } catch (const std::bad_alloc&) {
            report.Report(kMessageBuild, "Out of memory!", true);
        }
    } catch (const WorkerStopped&) {
        // Stopped: no event and no QUIT, but the connection is closed rather than left open; the
        // next send connects anew.
        CSmtp::CloseSocket(engine_.socket);
        reconnect_ = 1;
    }
    EndWorker(generation);
}

void CMail::EndWorker(uint64_t generation) {
    const std::lock_guard lock(workerMutex_);
    if (generation_ == generation) {
        workerThreadId_ = kNoWorker;
        idle_ = 1;
    }
    workerRunning_ = false;
    runningThread_ = kNoWorker;
    if (pendingSend_) {
        const int32_t testOnly = *pendingSend_;
        pendingSend_.reset();
        // Nobody is left to take an error: a send that cannot start leaves the object idle.
        if (Failed(StartWorker(generation_, testOnly))) SetErrorInfo(0, nullptr);
    }
    workerEnded_.notify_all();
}

bool CMail::OnWorkerThread() {
    const std::lock_guard lock(workerMutex_);
    return workerRunning_ && runningThread_ == CurrentThreadId();
}

bool CMail::WaitForWorker(uint32_t timeoutMs) {
    std::unique_lock lock(workerMutex_);
    if (workerRunning_ && runningThread_ == CurrentThreadId()) return false;
    return workerEnded_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !workerRunning_; });
}

HRESULT CMail::Terminate() {
    {
        const std::lock_guard lock(workerMutex_);
        pendingSend_.reset();
        if (workerRunning_) {
            stopFlag_ = 1;
            if (const uint32_t worker = workerThreadId_.exchange(kNoWorker); worker != kNoWorker)
                PostThreadMessage(worker, kStopWorkerMessage);
        }
    }
    idle_ = 1;
    return S_OK;
}

}  // namespace quillpost

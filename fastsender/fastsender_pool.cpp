// The FastSender's queue and pool: the entry points that make jobs, the queue, the workers that
// take them, and the control methods. Workers sleep on a condition variable and a new job wakes
// one; a worker ends after 20 s without a job while more than 3 others are idle, and that choice is
// made under the queue lock after the queue was looked at again, so a job queued meanwhile always
// finds a worker. The thread count is raised before a worker starts and lowered again when the
// start fails; when no worker can run at all, the entry point takes its job back and returns 1.
#include "fastsender/cfastsender.h"
#include "fastsender/worker.h"

#include "platform/system/system_info.h"
#include "platform/text/text_rules.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace quillpost {
namespace {

constexpr auto kIdleLimit = std::chrono::milliseconds(20000);
// A worker's kept connection is given up after this long without a job.
constexpr auto kKeptIdleLimit = std::chrono::milliseconds(5000);
constexpr int32_t kIdleKept = 3;
constexpr int kStartAttempts = 4;

// The object whose worker runs on this thread, if any.
thread_local const CFastSender* tls_workerOf = nullptr;

}  // namespace

CFastSender::~CFastSender() { StopAllThreads(); }

HRESULT CFastSender::Submit(std::unique_ptr<SendJob> job, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (job && EnqueueJob(std::move(job))) *pVal = 0;
    return S_OK;
}

HRESULT CFastSender::Send(IMail* pSmtp, int32_t nKey, BSTR tParam, int32_t* pVal) {
    return Submit(BuildJob(pSmtp, nKey, tParam, true, nullptr), pVal);
}

HRESULT CFastSender::Test(IMail* pSmtp, int32_t nKey, BSTR tParam, int32_t* pVal) {
    return Submit(BuildJob(pSmtp, nKey, tParam, false, nullptr), pVal);
}

HRESULT CFastSender::SendByPickup(BSTR PickupPath, IMail* pSmtp, int32_t nKey, BSTR tParam, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (!PickupPath) return S_OK;
    const std::string path = Utf8FromBstr(PickupPath);
    return Submit(BuildJob(pSmtp, nKey, tParam, true, path.empty() ? nullptr : &path), pVal);
}

HRESULT CFastSender::SendEmlFile(BSTR FileName, BSTR senderAddr, BSTR recipientAddrs, int32_t nKey, BSTR tParam, BSTR,
                                 int32_t* pVal) {
    return Submit(BuildEmlJob(FileName, senderAddr, recipientAddrs, nKey, tParam), pVal);
}

HRESULT CFastSender::get_MaxThreads(int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = maxThreads_;
    return S_OK;
}

HRESULT CFastSender::put_MaxThreads(int32_t newVal) {
    maxThreads_ = newVal > 0 ? newVal : 2;
    return S_OK;
}

HRESULT CFastSender::GetCurrentThreads(int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = currentThreads_;
    return S_OK;
}

HRESULT CFastSender::GetIdleThreads(int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = idleThreads_;
    return S_OK;
}

HRESULT CFastSender::GetQueuedCount(int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = queuedCount_;
    return S_OK;
}

HRESULT CFastSender::get_ComputerName(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = BstrFromAnsi(ComputerNameCopy());
    return S_OK;
}

HRESULT CFastSender::put_ComputerName(BSTR newVal) {
    std::string name = newVal ? AnsiFromBstr(newVal) : std::string();
    const std::lock_guard lock(nameMutex_);
    computerName_ = std::move(name);
    return S_OK;
}

std::string CFastSender::ComputerNameCopy() {
    const std::lock_guard lock(nameMutex_);
    return computerName_;
}

HRESULT CFastSender::LockEvent() {
    eventLock_.Lock();
    return S_OK;
}

HRESULT CFastSender::UnlockEvent() {
    eventLock_.Unlock();
    return S_OK;
}

HRESULT CFastSender::Pause() {
    const std::lock_guard lock(pauseMutex_);
    pauseFlag_ = 1;
    return S_OK;
}

HRESULT CFastSender::Resume() {
    const std::lock_guard lock(pauseMutex_);
    pauseFlag_ = 0;
    pauseChanged_.notify_all();
    return S_OK;
}

bool CFastSender::EnqueueJob(std::unique_ptr<SendJob> job) {
    const SendJob* const mine = job.get();
    bool startOne = false;
    {
        const std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(job));
        queuedCount_ = static_cast<int32_t>(queue_.size());
        // Idle workers wait for exactly this; a new one is started only when they are too few.
        startOne = static_cast<size_t>(idleThreads_.load()) < queue_.size() && currentThreads_ < maxThreads_;
        if (startOne) ++currentThreads_;
        jobArrived_.notify_one();
    }
    if (!startOne || StartWorker()) return true;

    // No worker could be started. If none runs either, nobody would ever take the job.
    const std::lock_guard lock(queueMutex_);
    if (currentThreads_ > 0) return true;
    const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const auto& queued) { return queued.get() == mine; });
    if (it == queue_.end()) return true;
    queue_.erase(it);
    queuedCount_ = static_cast<int32_t>(queue_.size());
    return false;
}

// currentThreads_ already counts the worker; it is given back when every attempt fails.
bool CFastSender::StartWorker() {
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        AddRef();  // the worker's, dropped as its very last step
        try {
            // The module lock outlasts the worker's last Release, which may destroy this object.
            threads_.Start([this] {
                const ModuleLock running;
                RunWorker();
            });
            return true;
        } catch (const std::system_error&) {
            Release();
        }
        if (attempt < kStartAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        const std::lock_guard lock(queueMutex_);
        --currentThreads_;
    }
    workerEnded_.notify_all();
    return false;
}

std::unique_ptr<SendJob> CFastSender::DequeueJob(bool& idleTimedOut, uint64_t& clearEpoch, bool& keptConnection) {
    idleTimedOut = false;
    std::unique_lock lock(queueMutex_);
    ++idleThreads_;
    while (true) {
        const bool kept = std::exchange(keptConnection, false);
        const bool woke = jobArrived_.wait_for(lock, kept ? kKeptIdleLimit : kIdleLimit,
                                               [&] { return stopFlag_ != 0 || !queue_.empty(); });
        if (stopFlag_ != 0) break;
        // The kept connection has waited long enough; the worker closes it and comes back.
        if (!woke && kept) {
            keptConnection = true;
            break;
        }
        if (!queue_.empty()) {
            std::unique_ptr<SendJob> job = std::move(queue_.front());
            queue_.pop_front();
            queuedCount_ = static_cast<int32_t>(queue_.size());
            clearEpoch = ClearEpoch();
            --idleThreads_;
            return job;
        }
        if (!woke && idleThreads_ > kIdleKept) {
            idleTimedOut = true;
            --currentThreads_;  // under the queue lock, so that EnqueueJob sees it at once
            break;
        }
    }
    --idleThreads_;
    return nullptr;
}

void CFastSender::RunWorker() {
    const uint32_t self = CurrentThreadId();
    tls_workerOf = this;
    AddWorkerEntry(self);
    bool idleTimedOut = false;
    {
        Worker worker(*this, self);
        uint64_t clearEpoch = 0;
        for (;;) {
            bool kept = worker.HoldsConnection();
            std::unique_ptr<SendJob> job = DequeueJob(idleTimedOut, clearEpoch, kept);
            if (job) {
                worker.Run(*job, clearEpoch);
            } else if (kept) {
                worker.EndKeptConnection();
            } else {
                break;
            }
        }
    }
    RemoveWorkerEntry(self);
    threads_.Ending();
    if (!idleTimedOut) {
        const std::lock_guard lock(queueMutex_);
        --currentThreads_;
    }
    workerEnded_.notify_all();
    tls_workerOf = nullptr;
    Release();
}

void CFastSender::ClearQueue(bool raiseClearEpoch) {
    std::deque<std::unique_ptr<SendJob>> dropped;
    {
        const std::lock_guard lock(queueMutex_);
        dropped.swap(queue_);
        queuedCount_ = 0;
        if (raiseClearEpoch) clearEpoch_.fetch_add(1, std::memory_order_acq_rel);
    }
}

HRESULT CFastSender::ClearQueuedMails() {
    ClearQueue(false);
    return S_OK;
}

void CFastSender::AddWorkerEntry(uint32_t threadId) {
    const std::lock_guard lock(workerMutex_);
    workers_.push_back({threadId, -1});
}

void CFastSender::RemoveWorkerEntry(uint32_t threadId) {
    const std::lock_guard lock(workerMutex_);
    std::erase_if(workers_, [&](const WorkerEntry& entry) { return entry.threadId == threadId; });
}

void CFastSender::PublishConnection(uint32_t threadId, int fd, uint64_t jobEpoch) {
    const std::lock_guard lock(workerMutex_);
    for (WorkerEntry& entry : workers_) {
        if (entry.threadId != threadId) continue;
        entry.connection = fd;
        if (fd >= 0 && ClearEpoch() != jobEpoch) ::shutdown(fd, SHUT_RDWR);
    }
}

// Only shut down: the worker that owns a connection closes it, so that no descriptor number is
// closed under a thread that may already use it for another connection.
// The count goes up with the queue emptied, under the queue lock: a job taken before it meets
// the shutdown whether or not its connection was published yet.
HRESULT CFastSender::ClearAllMails() {
    ClearQueue(true);
    const std::lock_guard lock(workerMutex_);
    for (const WorkerEntry& entry : workers_)
        if (entry.connection >= 0) ::shutdown(entry.connection, SHUT_RDWR);
    return S_OK;
}

// The stop flag goes up first, so that no worker takes another job or starts another step. Called
// while the caller holds the event lock (LockEvent, or from inside an event), workers waiting for
// that lock drop their event instead of waiting for a thread that waits for them; called from a
// worker's own event, that worker is not waited for and abandons its job once the event returns.
HRESULT CFastSender::StopAllThreads() {
    stopFlag_ = 1;
    stopEpoch_.fetch_add(1, std::memory_order_acq_rel);
    {
        const std::lock_guard lock(queueMutex_);
        jobArrived_.notify_all();
    }
    {
        const std::lock_guard lock(pauseMutex_);
        pauseChanged_.notify_all();
    }
    ClearAllMails();
    const bool holdsEvents = eventLock_.HeldByCaller();
    if (holdsEvents) eventLock_.GiveUp();
    const int32_t self = tls_workerOf == this ? 1 : 0;
    {
        std::unique_lock lock(workerMutex_);
        while (currentThreads_ > self) workerEnded_.wait_for(lock, std::chrono::milliseconds(10));
    }
    threads_.JoinEnded();
    if (holdsEvents) eventLock_.Resume();
    {
        const std::lock_guard lock(pauseMutex_);
        pauseFlag_ = 0;
    }
    stopFlag_ = 0;
    return S_OK;
}

}  // namespace quillpost

// CFastSender, the bulk sender: IFastSender over a queue of SendJobs and a pool of worker threads,
// each with an SMTP engine of its own, reporting through _IFastSenderEvents. It answers
// IFastSender, IDispatch and IConnectionPointContainer; late binding is left to the class the
// component layer derives from it, which knows the member table.
//
// Locks, never two held at once: the queue lock (queue, idle count, wake-ups), the worker lock
// (the table of running workers and their published connections), the event lock (every event,
// and LockEvent), the name lock (ComputerName). Counts and flags are atomics.
#pragma once

#include "fastsender/event_lock.h"
#include "fastsender/send_job.h"
#include "fastsender/worker_threads.h"
#include "platform/automation/com_error_info.h"
#include "platform/automation/com_object.h"
#include "platform/automation/connection_point.h"

#include <quillpost/ifastsender.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quillpost {

class CSmtp;

class CFastSender : public ComObject<CFastSender, IFastSender, SupportErrorInfoImpl<IFastSender>,
                                     ConnectionPointContainerImpl> {
public:
    CFastSender() = default;
    virtual ~CFastSender();

    HRESULT Send(IMail* pSmtp, int32_t nKey, BSTR tParam, int32_t* pVal) override;
    HRESULT Test(IMail* pSmtp, int32_t nKey, BSTR tParam, int32_t* pVal) override;
    HRESULT get_MaxThreads(int32_t* pVal) override;
    HRESULT put_MaxThreads(int32_t newVal) override;
    HRESULT GetCurrentThreads(int32_t* pVal) override;
    HRESULT GetQueuedCount(int32_t* pVal) override;
    HRESULT ClearQueuedMails() override;
    HRESULT StopAllThreads() override;
    HRESULT GetIdleThreads(int32_t* pVal) override;
    HRESULT SendByPickup(BSTR PickupPath, IMail* pSmtp, int32_t nKey, BSTR tParam, int32_t* pVal) override;
    HRESULT SendEmlFile(BSTR FileName, BSTR senderAddr, BSTR recipientAddrs, int32_t nKey, BSTR tParam, BSTR reserved,
                        int32_t* pVal) override;
    HRESULT get_ComputerName(BSTR* pVal) override;
    HRESULT put_ComputerName(BSTR newVal) override;
    HRESULT LockEvent() override;
    HRESULT UnlockEvent() override;
    HRESULT ClearAllMails() override;
    HRESULT Pause() override;
    HRESULT Resume() override;

private:
    class Worker;
    friend class Worker;

    // One running worker as ClearAllMails sees it: the descriptor of its current connection, or
    // -1, published by the worker itself, which alone closes it.
    struct WorkerEntry {
        uint32_t threadId;
        int connection;
    };

    std::span<ConnectionPoint* const> ConnectionPoints() override { return points_; }

    // The pool (fastsender_pool.cpp).
    HRESULT Submit(std::unique_ptr<SendJob> job, int32_t* pVal);
    bool EnqueueJob(std::unique_ptr<SendJob> job);
    bool StartWorker();
    void RunWorker();
    // Waits for a job; null when the worker is to end (stop, or idle too long with others idle),
    // or, with keptConnection true on entry, when the worker's kept connection has been idle long
    // enough (keptConnection true on return). clearEpoch: ClearAllMails' count when the job left
    // the queue.
    std::unique_ptr<SendJob> DequeueJob(bool& idleTimedOut, uint64_t& clearEpoch, bool& keptConnection);
    // Drops every waiting job; raiseClearEpoch for ClearAllMails, in the same hold of the lock.
    void ClearQueue(bool raiseClearEpoch);
    std::string ComputerNameCopy();

    // The worker table (fastsender_pool.cpp).
    void AddWorkerEntry(uint32_t threadId);
    void RemoveWorkerEntry(uint32_t threadId);
    // The worker's connection is fd (or -1 once it is about to close it). Shuts it down at once
    // when ClearAllMails ran since the job left the queue.
    void PublishConnection(uint32_t threadId, int fd, uint64_t jobEpoch);
    uint64_t ClearEpoch() const noexcept { return clearEpoch_.load(std::memory_order_acquire); }

    // The events (fastsender_events.cpp), each under the event lock; false when the object is
    // being stopped by the thread that holds the lock (the event is dropped).
    bool FireSent(int32_t lRet, const std::string& description, const SendJob& job);
    bool FireConnected(const SendJob& job);
    bool FireAuthenticated(const SendJob& job);
    bool FireSending(int32_t sent, int32_t total, const SendJob& job);
    bool FireUnderLock(DISPID id, VARIANT* arguments, uint32_t count);
    // No sink is advised and no caller holds the event lock: an event has nobody to reach.
    bool NobodyListens() const noexcept;

    std::atomic<int32_t> stopFlag_{0};
    // Counts the StopAllThreads calls, so that a job begun before one never reports after it.
    std::atomic<uint64_t> stopEpoch_{0};
    std::atomic<int32_t> pauseFlag_{0};
    std::atomic<int32_t> maxThreads_{5};
    std::atomic<int32_t> currentThreads_{0};
    std::atomic<int32_t> idleThreads_{0};
    std::atomic<int32_t> queuedCount_{0};

    std::mutex nameMutex_;
    std::string computerName_;

    std::mutex queueMutex_;
    std::condition_variable jobArrived_;
    std::deque<std::unique_ptr<SendJob>> queue_;

    std::mutex workerMutex_;
    std::vector<WorkerEntry> workers_;
    std::atomic<uint64_t> clearEpoch_{0};
    std::condition_variable workerEnded_;  // with workerMutex_, when currentThreads_ falls
    std::mutex pauseMutex_;
    std::condition_variable pauseChanged_;

    EventLock eventLock_;
    ConnectionPoint eventPoint_{this, _IFastSenderEvents::kIid};
    ConnectionPoint* const points_[1] = {&eventPoint_};
    WorkerThreads threads_;
};

}  // namespace quillpost

// IFastSender, the dual interface of the FastSender object: a pool of worker threads that deliver
// copies of Mail objects. Send (or Test, SendByPickup, SendEmlFile) copies everything one delivery
// needs out of the Mail object and queues it; the call returns at once and the Mail object may be
// changed or reused. Each queued job is reported once through _IFastSenderEvents::OnSent, on a
// worker thread, with the nKey and tParam given to the call that made it.
//
//     ComPtr<IFastSender> sender = quillpost::CreateFastSender();
//     ComPtr<FastSenderSink> sink(new FastSenderSink);   // a FastSenderEventsSink
//     ... Advise the sink on the _IFastSenderEvents connection point ...
//     int32_t queued = 1;
//     sender->Send(mail.get(), 7, nullptr, &queued);      // 0: queued
//     ...
//     sender->StopAllThreads();                           // before the last Release
//
// Events are fired one at a time for the whole object (LockEvent holds them all back) and on the
// workers' threads, so a sink must be thread-safe.
#pragma once

#include <quillpost/automation.h>
#include <quillpost/com.h>
#include <quillpost/imail.h>

#include <atomic>
#include <cstdint>

// Everything declared here is part of the shared library's interface.
#pragma GCC visibility push(default)

namespace quillpost {

struct IFastSender : IDispatch {
    static constexpr IID kIid = {0x8E3D41A2, 0x6C0B, 0x4F7E, {0xA1, 0x94, 0x2B, 0x5F, 0x70, 0xC3, 0x18, 0xD6}};

    // 0 when the job was queued, 1 when nothing was (no Mail object, a message that cannot be built).
    virtual HRESULT Send(IMail* pSmtp, int32_t nKey, BSTR tParam, int32_t* pVal) = 0;  // 1
    // As Send, without the message: the server is asked to accept the sender and the recipients.
    virtual HRESULT Test(IMail* pSmtp, int32_t nKey, BSTR tParam, int32_t* pVal) = 0;  // 2
    virtual HRESULT get_MaxThreads(int32_t* pVal) = 0;                                 // 3
    virtual HRESULT put_MaxThreads(int32_t newVal) = 0;
    virtual HRESULT GetCurrentThreads(int32_t* pVal) = 0;  // 4
    virtual HRESULT GetQueuedCount(int32_t* pVal) = 0;     // 5, jobs not yet taken by a worker
    virtual HRESULT ClearQueuedMails() = 0;                // 6, drops them without events
    // Stops every worker and drops the queue; returns when no worker runs. Jobs that finished are
    // reported before it returns, interrupted ones never.
    virtual HRESULT StopAllThreads() = 0;               // 7
    virtual HRESULT GetIdleThreads(int32_t* pVal) = 0;  // 8
    // Writes the message with an x-receiver line into the folder instead of sending it.
    virtual HRESULT SendByPickup(BSTR PickupPath, IMail* pSmtp, int32_t nKey, BSTR tParam, int32_t* pVal) = 0;  // 9
    // Queues an existing message file for the mail exchangers of the first recipient's domain;
    // recipientAddrs is ";"-separated. The sixth argument is not used.
    virtual HRESULT SendEmlFile(BSTR FileName, BSTR senderAddr, BSTR recipientAddrs, int32_t nKey, BSTR tParam,
                                BSTR reserved, int32_t* pVal) = 0;  // 10
    virtual HRESULT get_ComputerName(BSTR* pVal) = 0;               // 11, the HELO/EHLO name of every job
    virtual HRESULT put_ComputerName(BSTR newVal) = 0;
    virtual HRESULT LockEvent() = 0;      // 12, holds back every event until UnlockEvent
    virtual HRESULT UnlockEvent() = 0;    // 13
    // Drops the queue and shuts the running jobs' connections down; those jobs fail and are reported.
    virtual HRESULT ClearAllMails() = 0;  // 14
    // Workers hold each finished job's report until Resume.
    virtual HRESULT Pause() = 0;   // 15
    virtual HRESULT Resume() = 0;  // 16

protected:
    ~IFastSender() = default;
};

struct _IFastSenderEvents : IDispatch {
    static constexpr IID kIid = {0x2A6F0C93, 0x51D7, 0x4B3E, {0x8C, 0x0A, 0x9D, 0x12, 0x6E, 0x44, 0xB7, 0x5F}};

    // 1: a job ended; lRet 0 when delivered, else the stage that failed (1 before any connection,
    // 2 connect, 3 HELO/EHLO, 5 authentication, 4 MAIL FROM, 6 RCPT TO, 7 DATA). ErrDesc is the
    // server's host on success and the failure's text otherwise.
    virtual HRESULT OnSent(int32_t lRet, BSTR ErrDesc, int32_t nKey, BSTR tParam, BSTR senderAddr, BSTR Recipients) = 0;
    virtual HRESULT OnConnected(int32_t nKey, BSTR tParam) = 0;                         // 2
    virtual HRESULT OnAuthenticated(int32_t nKey, BSTR tParam) = 0;                     // 3
    virtual HRESULT OnSending(int32_t lSent, int32_t lTotal, int32_t nKey, BSTR tParam) = 0;  // 4

protected:
    ~_IFastSenderEvents() = default;
};

// A base for C++ sinks, reference counted from one (the creator's); every event does nothing until
// overridden. Invoke maps the dispatch ids onto the members.
class FastSenderEventsSink : public _IFastSenderEvents {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, uint32_t count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argumentError) override;

    HRESULT OnSent(int32_t, BSTR, int32_t, BSTR, BSTR, BSTR) override { return S_OK; }
    HRESULT OnConnected(int32_t, BSTR) override { return S_OK; }
    HRESULT OnAuthenticated(int32_t, BSTR) override { return S_OK; }
    HRESULT OnSending(int32_t, int32_t, int32_t, BSTR) override { return S_OK; }

    FastSenderEventsSink(const FastSenderEventsSink&) = delete;
    FastSenderEventsSink& operator=(const FastSenderEventsSink&) = delete;

protected:
    FastSenderEventsSink() = default;
    virtual ~FastSenderEventsSink() = default;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace quillpost

#pragma GCC visibility pop

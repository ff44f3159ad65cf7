// _IMailEvents, the outgoing interface of the Mail object, and MailEventsSink, a base for C++
// sinks. Events arrive through IDispatch::Invoke with the dispatch ids below, on the thread that
// fires them: an asynchronous send's worker for the first five, the sending thread for the raw-mode
// pair (OnSendCommand, OnServerRespond, while RawModeEnable is 1, in either mode).
//
//     class Progress final : public quillpost::MailEventsSink {
//         HRESULT OnSending(int32_t sent, int32_t total) override { ...; return S_OK; }
//     };
//     ComPtr<Progress> sink(new Progress);   // adopt with ComPtr<Progress>::Attach
//
// A late-bound sink answers QueryInterface for _IMailEvents::kIid with its IDispatch and handles
// the ids in Invoke itself.
#pragma once

#include <quillpost/automation.h>
#include <quillpost/com.h>

#include <atomic>
#include <cstdint>

// Everything declared here is part of the shared library's interface.
#pragma GCC visibility push(default)

namespace quillpost {

struct _IMailEvents : IDispatch {
    static constexpr IID kIid = {0x5B0C2A7E, 0x3F41, 0x4D8A, {0x9E, 0x21, 0x6C, 0x55, 0x0B, 0x7D, 0x12, 0xA4}};

    virtual HRESULT OnClosed() = 0;                                     // 1: the connection ended
    virtual HRESULT OnSending(int32_t lSent, int32_t lTotal) = 0;       // 2: message bytes sent of total
    virtual HRESULT OnError(int32_t lError, BSTR ErrDescription) = 0;   // 3: a stage failed (code, text)
    virtual HRESULT OnConnected() = 0;                                  // 4: connected and greeted
    virtual HRESULT OnAuthenticated() = 0;                              // 5: logged in
    virtual HRESULT OnSendCommand(BSTR* Command) = 0;                   // 6: [in,out] a command about to be sent
    virtual HRESULT OnServerRespond(BSTR* Response) = 0;                // 7: [in,out] a reply just read

protected:
    ~_IMailEvents() = default;
};

// Reference counted from one (the creator's); deleted on its last Release. Every event does
// nothing until overridden. Invoke maps the dispatch ids onto the members.
class MailEventsSink : public _IMailEvents {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, uint32_t count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argumentError) override;

    HRESULT OnClosed() override { return S_OK; }
    HRESULT OnSending(int32_t, int32_t) override { return S_OK; }
    HRESULT OnError(int32_t, BSTR) override { return S_OK; }
    HRESULT OnConnected() override { return S_OK; }
    HRESULT OnAuthenticated() override { return S_OK; }
    HRESULT OnSendCommand(BSTR*) override { return S_OK; }
    HRESULT OnServerRespond(BSTR*) override { return S_OK; }

    MailEventsSink(const MailEventsSink&) = delete;
    MailEventsSink& operator=(const MailEventsSink&) = delete;

protected:
    MailEventsSink() = default;
    virtual ~MailEventsSink() = default;

private:
    std::atomic<ULONG> references_{1};
};

}  // namespace quillpost

#pragma GCC visibility pop

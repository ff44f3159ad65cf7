// A late-bound event sink for the tests: it answers for _IMailEvents with its IDispatch alone and
// takes every event through Invoke, as a script engine's sink does. It records each event as a
// line ("OnSending 0 1234", "OnError 4 text", "OnSendCommand DATA\r\n"), lets a test act inside an
// event, and lets a test wait for an event. Events come from the worker thread.
#pragma once

#include "tests/test_support.h"

#include <quillpost/com.h>
#include <quillpost/connection_point.h>
#include <quillpost/mail_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quillpost::test {

class EventRecorder final : public IDispatch {
public:
    // Called inside each event with its line; for the raw-mode pair it may replace the text.
    std::function<void(const std::string& line, BSTR* text)> inside;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != _IMailEvents::kIid) return E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(uint32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, OLECHAR**, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }

    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   uint32_t*) override {
        if (iid != IID_NULL || lcid != 0x0400 || flags != DISPATCH_METHOD || params->cNamedArgs != 0)
            return E_INVALIDARG;
        static const char* const kNames[] = {"",          "OnClosed",        "OnSending",     "OnError",
                                             "OnConnected", "OnAuthenticated", "OnSendCommand", "OnServerRespond"};
        if (id < 1 || id > 7) return DISP_E_MEMBERNOTFOUND;
        std::string line = kNames[id];
        BSTR* text = nullptr;
        const VARIANT* args = params->rgvarg;  // last argument first
        if (id == 2 && params->cArgs == 2 && args[0].vt == VT_I4 && args[1].vt == VT_I4) {
            line += " " + std::to_string(args[1].lVal) + " " + std::to_string(args[0].lVal);
        } else if (id == 3 && params->cArgs == 2 && args[0].vt == VT_BSTR && args[1].vt == VT_I4) {
            line += " " + std::to_string(args[1].lVal) + " " + Utf8(args[0].bstrVal);
        } else if ((id == 6 || id == 7) && params->cArgs == 1 && args[0].vt == (VT_BYREF | VT_BSTR)) {
            text = args[0].pbstrVal;
            line += " " + Utf8(*text);
        } else if (params->cArgs != 0) {
            line += " (unexpected arguments)";
        }
        if (inside) inside(line, text);
        {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        changed_.notify_all();
        return S_OK;
    }

    std::vector<std::string> Lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines without the raw-mode pair.
    std::vector<std::string> Progress() const {
        std::vector<std::string> progress;
        for (const std::string& line : Lines())
            if (line.rfind("OnSendCommand", 0) != 0 && line.rfind("OnServerRespond", 0) != 0) progress.push_back(line);
        return progress;
    }
    // Waits until count lines begin with prefix; false at the limit.
    bool WaitFor(const std::string& prefix, size_t count = 1,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            size_t seen = 0;
            for (const std::string& line : lines_) seen += line.rfind(prefix, 0) == 0 ? 1 : 0;
            return seen >= count;
        });
    }

private:
    ~EventRecorder() = default;

    std::atomic<ULONG> references_{1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Advises a new recorder on the object's _IMailEvents point; the cookie is that of the advice.
inline ComPtr<EventRecorder> Advise(IDispatch* object, uint32_t* cookie = nullptr) {
    auto recorder = ComPtr<EventRecorder>::Attach(new EventRecorder);
    void* found = nullptr;
    if (Failed(object->QueryInterface(IID_IConnectionPointContainer, &found))) return nullptr;
    auto container = ComPtr<IConnectionPointContainer>::Attach(static_cast<IConnectionPointContainer*>(found));
    ComPtr<IConnectionPoint> point;
    if (Failed(container->FindConnectionPoint(_IMailEvents::kIid, point.Out()))) return nullptr;
    uint32_t given = 0;
    if (Failed(point->Advise(recorder.get(), &given))) return nullptr;
    if (cookie) *cookie = given;
    return recorder;
}

}  // namespace quillpost::test

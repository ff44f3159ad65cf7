// A thread-safe _IFastSenderEvents sink for the tests: every event with its key, in arrival order,
// and the OnSent reports by key, so that a test can tell a job reported twice from one never
// reported. An optional hook runs inside OnSent (on the worker's thread).
#pragma once

#include "tests/test_support.h"

#include <quillpost/quillpost.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillpost::test {

struct SentReport {
    int32_t lRet = -1;
    std::string description;
    std::string tParam;
    std::string sender;
    std::string recipients;
};

class SentRecorder final : public FastSenderEventsSink {
public:
    HRESULT OnSent(int32_t lRet, BSTR ErrDesc, int32_t nKey, BSTR tParam, BSTR senderAddr, BSTR Recipients) override {
        if (onSent) onSent(nKey);
        const std::lock_guard lock(mutex_);
        reports_[nKey].push_back({lRet, Utf8(ErrDesc), Utf8(tParam), Utf8(senderAddr), Utf8(Recipients)});
        events_.push_back("sent " + std::to_string(nKey) + " " + std::to_string(lRet));
        ++sent_;
        changed_.notify_all();
        return S_OK;
    }
    HRESULT OnConnected(int32_t nKey, BSTR) override { return Note("connected " + std::to_string(nKey)); }
    HRESULT OnAuthenticated(int32_t nKey, BSTR) override { return Note("authenticated " + std::to_string(nKey)); }
    HRESULT OnSending(int32_t lSent, int32_t lTotal, int32_t nKey, BSTR) override {
        return Note("sending " + std::to_string(nKey) + " " + std::to_string(lSent) + "/" + std::to_string(lTotal));
    }

    // Waits (bounded, so a lost report fails instead of hanging) until count OnSent have arrived.
    bool WaitForSent(size_t count, std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return sent_ >= count; });
    }
    size_t SentCount() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }
    std::map<int32_t, std::vector<SentReport>> Reports() {
        const std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<std::string> Events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    std::function<void(int32_t key)> onSent;

private:
    HRESULT Note(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        return S_OK;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int32_t, std::vector<SentReport>> reports_;
    std::vector<std::string> events_;
    size_t sent_ = 0;
};

// Advises a new recorder on the sender's event point.
inline ComPtr<SentRecorder> AdviseRecorder(IFastSender* sender) {
    ComPtr<SentRecorder> recorder = ComPtr<SentRecorder>::Attach(new SentRecorder);
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    void* found = nullptr;
    if (Failed(sender->QueryInterface(IID_IConnectionPointContainer, &found))) return nullptr;
    container = ComPtr<IConnectionPointContainer>::Attach(static_cast<IConnectionPointContainer*>(found));
    if (
        Failed(container->FindConnectionPoint(_IFastSenderEvents::kIid, point.Out())) ||
        Failed(point->Advise(recorder.get(), &cookie)))
        return nullptr;
    return recorder;
}

// Polls a condition for at most limit; the bound only keeps a broken build from hanging.
template <class Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quillpost::test

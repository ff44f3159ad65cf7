// Asynchronous sending against Postfix's smtp-sink, in one run:
//  - 1,000 asynchronous sends with a sink attached beside 1,000 synchronous sends of the same
//    message over the same kind of kept connection to the same sink, in five interleaved rounds of
//    200 each so that a busy machine weighs on both alike; async_vs_sync is the time of the first
//    over the second (goal: at most 1.10, the event machinery costing at most 10%);
//  - the time from Terminate to the worker's end while the worker waits for a reply that smtp-sink
//    holds back (-w), terminate_to_end_ms (goal: under 20 ms).
#include "bench/bench_mail.h"
#include "component/mail_members.h"
#include "mail/cmail.h"
#include "platform/automation/dispatch_impl.h"
#include "tests/peers/smtp_server.h"

#include <quillpost/com_ptr.h>
#include <quillpost/connection_point.h>
#include <quillpost/mail_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillpost {
namespace {

constexpr int kMessages = 1000;
constexpr int kRounds = 5;
constexpr int kTerminations = 20;

using bench::Clock;
using bench::SecondsSince;

// The Mail class with the wait for its worker in reach.
class WaitableMail final : public DispatchImpl<CMail, &MailMembers> {
public:
    using CMail::WaitForWorker;
};

// Counts what a progress display would look at.
class CountingSink final : public MailEventsSink {
public:
    std::atomic<int> events{0};
    std::atomic<bool> dataSent{false};
    HRESULT OnConnected() override { return Count(); }
    HRESULT OnSending(int32_t, int32_t) override { return Count(); }
    HRESULT OnError(int32_t, BSTR) override { return Count(); }
    HRESULT OnClosed() override { return Count(); }
    HRESULT OnSendCommand(BSTR* command) override {
        if (*command && std::u16string_view(*command) == u"DATA\r\n") dataSent = true;
        return S_OK;
    }

private:
    HRESULT Count() {
        events.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }
};

ComPtr<WaitableMail> NewMail(int port) {
    auto mail = MakeObject<WaitableMail>();
    bench::PrepareMail(mail.get(), "127.0.0.1", port, 10240);
    mail->put_KeepConnection(1);
    return mail;
}

uint32_t Advise(WaitableMail* mail, MailEventsSink* sink) {
    ComPtr<IConnectionPoint> point;
    if (Failed(mail->FindConnectionPoint(_IMailEvents::kIid, point.Out()))) throw std::runtime_error("no events");
    uint32_t cookie = 0;
    if (Failed(point->Advise(sink, &cookie))) throw std::runtime_error("no advice");
    return cookie;
}

void Unadvise(WaitableMail* mail, uint32_t cookie) {
    ComPtr<IConnectionPoint> point;
    if (Succeeded(mail->FindConnectionPoint(_IMailEvents::kIid, point.Out()))) point->Unadvise(cookie);
}

double SendSynchronously(WaitableMail* mail, int messages) {
    int32_t result = 0;
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i)
        if (Failed(mail->SendMail(&result)) || result != 0) throw std::runtime_error("a send failed");
    return SecondsSince(start);
}

// Each send waits for the one before to end, as a caller of the object must.
double SendAsynchronously(WaitableMail* mail, int messages) {
    int32_t result = 0;
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i) {
        if (Failed(mail->SendMail(&result))) throw std::runtime_error("a send did not start");
        if (!mail->WaitForWorker(60000)) throw std::runtime_error("a worker did not end");
    }
    return SecondsSince(start);
}

void BM_AsynchronousWithSinkVersusSynchronous(benchmark::State& state) {
    test::SmtpSink sink;
    double syncSeconds = 0, asyncSeconds = 0;
    auto synchronous = NewMail(sink.port());
    auto asynchronous = NewMail(sink.port());
    auto events = ComPtr<CountingSink>::Attach(new CountingSink);
    const uint32_t cookie = Advise(asynchronous.get(), events.get());
    asynchronous->put_Asynchronous(1);
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            syncSeconds += SendSynchronously(synchronous.get(), kMessages / kRounds);
            asyncSeconds += SendAsynchronously(asynchronous.get(), kMessages / kRounds);
        }
        state.SetIterationTime(asyncSeconds);
    }
    Unadvise(asynchronous.get(), cookie);
    // OnConnected once; per message OnSending(0, n), one per further chunk and OnSending(n, n).
    if (events->events < 1 + 3 * kMessages) state.SkipWithError("events missing");
    state.counters["sync_msg_per_s"] = kMessages / syncSeconds;
    state.counters["async_msg_per_s"] = kMessages / asyncSeconds;
    state.counters["events"] = events->events.load();
    state.counters["async_vs_sync"] = asyncSeconds / syncSeconds;
}
BENCHMARK(BM_AsynchronousWithSinkVersusSynchronous)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TerminateDuringAHeldReply(benchmark::State& state) {
    test::SmtpSink sink({"-w", "30"});
    double worstMs = 0, totalMs = 0;
    for (auto _ : state) {
        for (int i = 0; i < kTerminations; ++i) {
            auto mail = NewMail(sink.port());
            mail->put_KeepConnection(0);
            mail->put_RawModeEnable(1);
            auto events = ComPtr<CountingSink>::Attach(new CountingSink);
            const uint32_t cookie = Advise(mail.get(), events.get());
            mail->put_Asynchronous(1);
            int32_t result = 0;
            mail->SendMail(&result);
            while (!events->dataSent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is in its wait for 354
            const auto start = Clock::now();
            mail->Terminate();
            if (!mail->WaitForWorker(60000)) throw std::runtime_error("the worker did not end");
            const double ms = SecondsSince(start) * 1000;
            worstMs = std::max(worstMs, ms);
            totalMs += ms;
            Unadvise(mail.get(), cookie);
        }
        state.SetIterationTime(totalMs / 1000);
    }
    state.counters["terminate_to_end_ms"] = totalMs / kTerminations;
    state.counters["terminate_to_end_worst_ms"] = worstMs;
}
BENCHMARK(BM_TerminateDuringAHeldReply)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

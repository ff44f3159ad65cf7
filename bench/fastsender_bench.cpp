// The bulk sender beside Postfix's smtp-source in the same run: 10,000 messages of 10 KB to
// smtp-sink. A new connection per message on both sides: smtp-source with 5 and 20 sessions, the
// FastSender with MaxThreads 1, 5 and 20. Kept connections: smtp-source -s 20 -d beside the
// FastSender at 20 threads with SpecialFlags 0x00100000 (kept connection) | 0x00020000
// (pipelining). The FastSender's time runs from the first Send to the last OnSent, the message
// composed (7bit, lines of 58 characters) for every job included; smtp-source sends canned text.
// Every process of the run (this one, smtp-sink, smtp-source) shares the cores it was started on:
// pin the whole run with taskset to compare like with like. Within them the sink runs on one core
// and every sender, ours and smtp-source, on the others (bench::ServersAndSendersApart). Counters:
// messages per second of each, ratio_t5_vs_smtp_source (goal >= 1.1), ratio_t20_vs_smtp_source
// (goal >= 1.1), growth_t20_vs_t5 (goal >= 1.2), ratio_t20_kept_pipelining_vs_source_d (goal >= 1.5).
#include "bench/bench_mail.h"
#include "tests/peers/smtp_server.h"

#include <quillpost/quillpost.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quillpost {
namespace {

constexpr int kMessages = 10000;
// Used as the length given to smtp-source and, less 400 bytes for headers, as the body size for
// the FastSender.
constexpr size_t kMessageBytes = 10 * 1024;

using Clock = std::chrono::steady_clock;

using bench::Text;

// Counts finished jobs for one run. The mutex guards both counts, since events may arrive while
// the main thread is waiting; each run needs a new object because the counts start at 0 and are
// not reset.
class Counter final : public FastSenderEventsSink {
public:
    HRESULT OnSent(int32_t lRet, BSTR, int32_t, BSTR, BSTR, BSTR) override {
        const std::lock_guard lock(mutex_);
        ++done_;
        // A failed job still counts as done, so the waiter wakes after the last job whatever the
        // results were, and failures are reported then.
        if (lRet != 0) ++failed_;
        if (done_ == kMessages) finished_.notify_all();
        return S_OK;
    }
    void WaitForAll() {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so nothing is lost when the last job ends
        // before this call.
        finished_.wait(lock, [&] { return done_ == kMessages; });
        if (failed_ != 0) throw std::runtime_error(std::to_string(failed_) + " jobs failed");
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    int done_ = 0;
    int failed_ = 0;
};

constexpr int32_t kKeptPipelining = 0x00100000 | 0x00020000;

double FastSenderRate(const test::SmtpSink& sink, int32_t threads, int32_t specialFlags = 0) {
    ComPtr<IMail> mail = CreateMail();
    ComPtr<IFastSender> sender = CreateFastSender();
    if (!mail || !sender) throw std::runtime_error("no objects");
    const auto counter = ComPtr<Counter>::Attach(new Counter);
    void* found = nullptr;
    sender->QueryInterface(IID_IConnectionPointContainer, &found);
    const auto container = ComPtr<IConnectionPointContainer>::Attach(static_cast<IConnectionPointContainer*>(found));
    ComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    if (!container || Failed(container->FindConnectionPoint(_IFastSenderEvents::kIid, point.Out())) ||
        Failed(point->Advise(counter.get(), &cookie)))
        throw std::runtime_error("no events");
    sender->put_MaxThreads(threads);
    int32_t result = 0;
    mail->put_ServerAddr(Text("127.0.0.1 " + std::to_string(sink.port())).get());
    mail->put_FromAddr(Text("sender@bench.test").get());
    mail->put_Subject(Text("Benchmark message").get());
    mail->put_TransferEncoding(1);  // 7bit
    mail->put_SpecialFlags(specialFlags);
    std::string body;
    while (body.size() < kMessageBytes - 400) body += "The quarterly numbers are in; see the summary for details.\r\n";
    mail->put_BodyText(Text(body).get());
    mail->AddRecipient(Text("").get(), Text("rcpt@bench.test").get(), 0, &result);

    const auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) {
        int32_t queued = 1;
        if (Failed(sender->Send(mail.get(), i, nullptr, &queued)) || queued != 0) throw std::runtime_error("not queued");
    }
    counter->WaitForAll();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender->StopAllThreads();
    return kMessages / seconds;
}

// smtp-source with sessions parallel sessions; with keep, each session sends message after message.
double SmtpSourceRate(const test::SmtpSink& sink, int sessions, bool keep = false) {
    const std::string command = "/usr/sbin/smtp-source -s " + std::to_string(sessions) + (keep ? " -d" : "") + " -m " +
                                std::to_string(kMessages) + " -l " +
                                std::to_string(kMessageBytes) +
                                " -f sender@bench.test -t rcpt@bench.test -M bench.test 127.0.0.1:" +
                                std::to_string(sink.port()) + " >/dev/null 2>&1";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("smtp-source failed");
    return kMessages / std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FastSenderBesideSmtpSource(benchmark::State& state) {
    test::SmtpSink sink;
    const bench::ServersAndSendersApart cores({sink.pid()});
    double source5 = 0, source20 = 0, sourceKept = 0, one = 0, five = 0, twenty = 0, kept = 0;
    for (auto _ : state) {
        // Each pair back to back, so that a change in the machine's load falls on both sides alike.
        one = FastSenderRate(sink, 1);
        source5 = SmtpSourceRate(sink, 5);
        five = FastSenderRate(sink, 5);
        source20 = SmtpSourceRate(sink, 20);
        twenty = FastSenderRate(sink, 20);
        sourceKept = SmtpSourceRate(sink, 20, true);
        kept = FastSenderRate(sink, 20, kKeptPipelining);
        state.SetIterationTime(kMessages / five);
    }
    state.SetLabel("ours composes every message (7bit); smtp-source sends canned text; " + cores.Placement());
    state.counters["smtp_source_s5_msg_per_s"] = source5;
    state.counters["smtp_source_s20_msg_per_s"] = source20;
    state.counters["smtp_source_s20_d_msg_per_s"] = sourceKept;
    state.counters["fastsender_t1_msg_per_s"] = one;
    state.counters["fastsender_t5_msg_per_s"] = five;
    state.counters["fastsender_t20_msg_per_s"] = twenty;
    state.counters["fastsender_t20_kept_pipelining_msg_per_s"] = kept;
    state.counters["ratio_t5_vs_smtp_source"] = five / source5;
    state.counters["ratio_t20_vs_smtp_source"] = twenty / source20;
    state.counters["ratio_t20_kept_pipelining_vs_source_d"] = kept / sourceKept;
    state.counters["growth_t5_vs_t1"] = five / one;
    state.counters["growth_t20_vs_t5"] = twenty / five;
}
BENCHMARK(BM_FastSenderBesideSmtpSource)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

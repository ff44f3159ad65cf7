// The queue hand-off beside the other ways out, 2,000 messages each in the same run: SendMailToQueue
// to the real quillpost-queued (each message on disk, flushed, before the answer), SaveMailEx into a
// folder, and a direct SendMail to Postfix's smtp-sink (a new connection per message, as a caller
// without KeepConnection does). Also what the atomic writer adds per message (its file and folder
// flushes and its unique naming) beside the same files written and renamed without either. Counters:
// messages per second, ratios to the direct send, and atomic_write_extra_us_per_msg.
#include "component/mail_object.h"
#include "platform/system/atomic_file.h"
#include "tests/peers/smtp_server.h"
#include "tests/platform/scoped_env.h"
#include "tests/queued/service_fixture.h"

#include <quillpost/com_ptr.h>
#include <quillpost/imail.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace quillpost {
namespace {

constexpr int kMessages = 2000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Bstr Text(std::string_view ascii) { return Bstr(std::u16string(ascii.begin(), ascii.end())); }

ComPtr<IMail> Letter() {
    ComPtr<IDispatch> object;
    if (Failed(CreateMailObject(object.Out()))) throw std::runtime_error("no Mail object");
    ComPtr<IMail> mail;
    if (Failed(object.As(&mail))) throw std::runtime_error("no IMail");
    int32_t result = 0;
    mail->put_ComputerName(Text("bench.test").get());
    mail->put_FromAddr(Text("sender@bench.test").get());
    mail->put_Subject(Text("Benchmark message").get());
    std::string body;
    while (body.size() < 4096) body += "The quarterly numbers are in; see the attached summary for details.\r\n";
    mail->put_BodyText(Text(body).get());
    mail->AddRecipient(Text("").get(), Text("rcpt@bench.test").get(), 0, &result);
    return mail;
}

template <class Call>
double Timed(Call call) {
    const auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) {
        int32_t result = 1;
        if (Failed(call(&result)) || result != 0) throw std::runtime_error("a hand-off failed");
    }
    return SecondsSince(start);
}

// The same bytes as a new file renamed into place, without the flushes and naming the atomic writer adds.
double WriteWithoutSync(const std::string& folder, const std::string& bytes) {
    const auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i) {
        const std::string temporary = folder + "/.tmp-" + std::to_string(i);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::close(fd) != 0)
            throw std::runtime_error("write failed");
        if (::rename(temporary.c_str(), (folder + "/" + std::to_string(i) + ".eml").c_str()) != 0)
            throw std::runtime_error("rename failed");
    }
    return SecondsSince(start);
}

double WriteAtomically(const std::string& folder, const std::string& bytes) {
    const auto start = Clock::now();
    for (int i = 0; i < kMessages; ++i)
        if (WriteNewFileAtomically(folder, ".eml", bytes, nullptr) != 0) throw std::runtime_error("write failed");
    return SecondsSince(start);
}

void BM_QueueHandOffBesideSaveMailExAndDirectSend(benchmark::State& state) {
    test::SmtpSink sink;
    test::QueuedService service({"--relay=127.0.0.1:" + std::to_string(sink.port()), "--no-pickup"});
    test::ScopedEnv socket("QUILLPOST_QUEUE_SOCKET", service.socket().c_str());
    test::TempDir pickup, durable, plain;
    double handoff = 0, saveEx = 0, direct = 0, atomic = 0, unsynced = 0;
    for (auto _ : state) {
        ComPtr<IMail> mail = Letter();
        handoff = Timed([&](int32_t* result) { return mail->SendMailToQueue(result); });
        // The service's deliveries flush the disk too; the next measurement starts once they are done.
        test::WaitUntil([&] { return std::filesystem::is_empty(service.spool() / "dead") &&
                                     std::distance(std::filesystem::directory_iterator(service.spool()), {}) == 1; },
                        std::chrono::seconds(120));
        const Bstr folder = Text(pickup.path().string());
        saveEx = Timed([&](int32_t* result) { return mail->SaveMailEx(folder.get(), result); });
        mail->put_ServerAddr(Text("127.0.0.1 " + std::to_string(sink.port())).get());
        direct = Timed([&](int32_t* result) { return mail->SendMail(result); });
        Bstr content;
        mail->GetEmailContent(content.Out());
        const std::string bytes(content.get(), content.get() + SysStringLen(content.get()));
        atomic = WriteAtomically(durable.path().string(), bytes);
        unsynced = WriteWithoutSync(plain.path().string(), bytes);
        state.SetIterationTime(handoff);
    }
    state.counters["handoff_msg_per_s"] = kMessages / handoff;
    state.counters["saveex_msg_per_s"] = kMessages / saveEx;
    state.counters["direct_msg_per_s"] = kMessages / direct;
    state.counters["handoff_ratio_vs_direct"] = direct / handoff;
    state.counters["saveex_ratio_vs_direct"] = direct / saveEx;
    state.counters["atomic_write_extra_us_per_msg"] = (atomic - unsynced) / kMessages * 1e6;
}
BENCHMARK(BM_QueueHandOffBesideSaveMailExAndDirectSend)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

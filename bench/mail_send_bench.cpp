// One Mail object sending 2,000 messages of about 10 KB over a kept connection to Postfix's
// smtp-sink, beside Postfix's own bulk sender smtp-source against the same sink in the same run:
// once as the plain `smtp-source -s 1 -m 2000 -l 10240` (a new connection per message) and once
// with -d (one connection, like KeepConnection). Reports messages per second and the ratios.
#include "bench/bench_mail.h"
#include "tests/peers/smtp_server.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quillpost {
namespace {

constexpr int kMessages = 2000;
constexpr size_t kBodySize = 10240;

using bench::Clock;
using bench::SecondsSince;

// Seconds the Mail object takes for all messages over one kept connection.
double SendWithMail(int port) {
    bench::BenchMail mail("127.0.0.1", port, kBodySize);
    mail->put_KeepConnection(1);
    return mail.Send(kMessages);
}

// Seconds smtp-source takes for the same count and payload.
double SendWithSmtpSource(int port, bool keepConnection) {
    std::vector<std::string> args{"/usr/sbin/smtp-source", "-s", "1", "-m", std::to_string(kMessages), "-l",
                                  std::to_string(kBodySize), "-M", "bench.test", "-f", "sender@bench.test",
                                  "-t", "rcpt@bench.test"};
    if (keepConnection) args.emplace_back("-d");
    args.push_back("127.0.0.1:" + std::to_string(port));
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("smtp-source did not start");
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = SecondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("smtp-source failed");
    return seconds;
}

void BM_MailKeptConnectionVersusSmtpSource(benchmark::State& state) {
    test::SmtpSink sink;
    double mailSeconds = 0, sourceSeconds = 0, sourceKeptSeconds = 0;
    for (auto _ : state) {
        mailSeconds = SendWithMail(sink.port());
        sourceSeconds = SendWithSmtpSource(sink.port(), false);
        sourceKeptSeconds = SendWithSmtpSource(sink.port(), true);
        state.SetIterationTime(mailSeconds);
    }
    state.counters["mail_msg_per_s"] = kMessages / mailSeconds;
    state.counters["source_msg_per_s"] = kMessages / sourceSeconds;
    state.counters["source_d_msg_per_s"] = kMessages / sourceKeptSeconds;
    state.counters["ratio_vs_source"] = sourceSeconds / mailSeconds;
    state.counters["ratio_vs_source_d"] = sourceKeptSeconds / mailSeconds;
}
BENCHMARK(BM_MailKeptConnectionVersusSmtpSource)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

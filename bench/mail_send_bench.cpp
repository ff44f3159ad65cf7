// One Mail object sending 2,000 messages of about 10 KB over a kept connection to Postfix's
// smtp-sink, beside Postfix's own bulk sender smtp-source against the same sink in the same run
// (three rounds of this, see below):
// once as the plain `smtp-source -s 1 -m 2000 -l 10240` (a new connection per message) and once
// with -d (one connection, like KeepConnection). The Mail object runs twice: with the plain
// sequence and with pipelining (SpecialFlags 0x00020000; smtp-sink offers PIPELINING). Reports
// messages per second, the ratios, the Mail object's CPU time per message and one loopback TCP round
// trip, a byte sent and echoed. ratio_vs_source_d is the like-for-like figure: without pipelining
// our kept connection takes five round trips a message (its RSET) to smtp-source -d's four, so its
// floor is 0.8 and its goal 0.78 in a quiet run; with pipelining (two round trips)
// ratio_pipelining_vs_source_d's goal is 1.8. ratio_kept_vs_source_new sets our kept connection
// beside smtp-source's new connection per message. Our side composes every message
// (quoted-printable); smtp-source sends canned text. The four senders take turns, one after the
// other in each of kRounds rounds (each round a new Mail object and a new smtp-source run, so a
// new connection for each), and every figure sums the rounds: a machine whose speed drifts during
// the run then weighs on all four alike instead of on whichever ran in the slow stretch. The sink
// runs on one core and every sender on another (bench::ServersAndSendersApart), and so does the
// round trip's echo.
#include "bench/bench_mail.h"
#include "tests/peers/smtp_server.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quillpost {
namespace {

constexpr int kMessages = 2000;
constexpr int kRounds = 3;
constexpr size_t kBodySize = 10240;

using bench::Clock;
using bench::SecondsSince;

// This thread's CPU seconds so far, user and system.
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct MailRun {
    double seconds = 0;
    double cpuSeconds = 0;
    MailRun& operator+=(const MailRun& other) {
        seconds += other.seconds;
        cpuSeconds += other.cpuSeconds;
        return *this;
    }
};

// The Mail object sending all messages over one kept connection.
MailRun SendWithMail(int port, int32_t specialFlags) {
    bench::BenchMail mail("127.0.0.1", port, kBodySize);
    mail->put_KeepConnection(1);
    mail->put_SpecialFlags(specialFlags);
    const double cpuStart = ThreadCpuSeconds();
    MailRun run;
    run.seconds = mail.Send(kMessages);
    run.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    return run;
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

// A socket closed with its owner.
struct Socket {
    explicit Socket(int descriptor) : fd(descriptor) {
        if (fd < 0) throw std::runtime_error("no socket");
    }
    ~Socket() { close(fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

// Microseconds of one round trip over a loopback TCP connection: one byte sent and echoed back.
double LoopbackRoundTripMicroseconds(const bench::ServersAndSendersApart& cores) {
    constexpr int kRounds = 20000;
    const Socket listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener.fd, 1) != 0 ||
        getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback listener");
    const Socket client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no loopback connection");
    const Socket server(accept(listener.fd, nullptr, nullptr));
    for (const int fd : {client.fd, server.fd}) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::thread echo([&] {
        cores.JoinServers();
        char byte = 0;
        for (int i = 0; i < kRounds && read(server.fd, &byte, 1) == 1 && write(server.fd, &byte, 1) == 1; ++i) {
        }
    });
    char byte = 'p';
    int done = 0;
    const auto start = Clock::now();
    while (done < kRounds && write(client.fd, &byte, 1) == 1 && read(client.fd, &byte, 1) == 1) ++done;
    const double seconds = SecondsSince(start);
    shutdown(client.fd, SHUT_RDWR);
    echo.join();
    if (done != kRounds) throw std::runtime_error("the ping-pong broke off");
    return seconds * 1e6 / kRounds;
}

void BM_MailKeptConnectionVersusSmtpSource(benchmark::State& state) {
    constexpr int32_t kPipelining = 0x00020000;
    test::SmtpSink sink;
    const bench::ServersAndSendersApart cores({sink.pid()});
    MailRun mail, pipelined;
    double sourceSeconds = 0, sourceKeptSeconds = 0, roundTripMicroseconds = 0;
    for (auto _ : state) {
        mail = pipelined = MailRun{};
        sourceSeconds = sourceKeptSeconds = 0;
        for (int round = 0; round < kRounds; ++round) {
            mail += SendWithMail(sink.port(), 0);
            pipelined += SendWithMail(sink.port(), kPipelining);
            sourceSeconds += SendWithSmtpSource(sink.port(), false);
            sourceKeptSeconds += SendWithSmtpSource(sink.port(), true);
        }
        roundTripMicroseconds = LoopbackRoundTripMicroseconds(cores);
        state.SetIterationTime(mail.seconds);
    }
    constexpr int kSent = kMessages * kRounds;
    constexpr double kMicro = 1e6 / kSent;
    state.SetLabel("ours composes every message (quoted-printable); smtp-source sends canned text; " +
                   cores.Placement());
    state.counters["mail_msg_per_s"] = kSent / mail.seconds;
    state.counters["pipelining_msg_per_s"] = kSent / pipelined.seconds;
    state.counters["source_msg_per_s"] = kSent / sourceSeconds;
    state.counters["source_d_msg_per_s"] = kSent / sourceKeptSeconds;
    state.counters["ratio_kept_vs_source_new"] = sourceSeconds / mail.seconds;
    state.counters["ratio_vs_source_d"] = sourceKeptSeconds / mail.seconds;
    state.counters["ratio_pipelining_vs_source_d"] = sourceKeptSeconds / pipelined.seconds;
    state.counters["mail_cpu_us_per_msg"] = mail.cpuSeconds * kMicro;
    state.counters["pipelining_cpu_us_per_msg"] = pipelined.cpuSeconds * kMicro;
    state.counters["round_trip_us"] = roundTripMicroseconds;
}
BENCHMARK(BM_MailKeptConnectionVersusSmtpSource)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

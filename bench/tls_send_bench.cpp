// One Mail object sending 2,000 messages of about 10 KB over one implicit-TLS connection kept open
// (stunnel4 in front of Postfix's smtp-sink, certificate checked against the test CA), beside
// Python's smtplib.SMTP_SSL over the same path and the same Mail object over plain text to the
// sink, all in the same run; then the time of one new TLS connection with its message, for both.
// Counters: tls_msg_per_s, python_tls_msg_per_s, ratio_vs_python, plain_msg_per_s, plain_over_tls,
// connect_ms, python_connect_ms, new_session_vs_python (goal >= 1.0), ratio_pipelining_vs_python
// (goal >= 2.5: without pipelining both sides wait for the same round trips, so only pipelining
// can be well ahead of Python over the same stunnel path); and the
// processor time of this process per message, tls_cpu_us_per_msg and plain_cpu_us_per_msg, which
// tell our own cost from the time spent waiting for the peers' replies; the same kept TLS
// connection with pipelining (SpecialFlags 0x00020000): tls_pipelining_msg_per_s and
// tls_pipelining_cpu_us_per_msg. stunnel and the sink run on one core, every sender (ours and
// Python) on the others (bench::ServersAndSendersApart).
#include "bench/bench_mail.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/peers/tls_front.h"
#include "tests/test_support.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillpost {
namespace {

constexpr int kMessages = 2000;
constexpr int kConnections = 100;
constexpr size_t kBodySize = 10240;

// A Mail object that speaks TLS from the first byte to localhost:port.
std::unique_ptr<bench::BenchMail> TlsMail(int port) {
    auto mail = std::make_unique<bench::BenchMail>("localhost", port, kBodySize);
    int32_t result = 0;
    (*mail)->SSL_init(&result);
    (*mail)->put_ServerPort(port);  // after SSL_init, which moved it to 465
    return mail;
}

double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double PythonSeconds(int port, int count, const char* mode) {
    const std::string command = std::string(test::kSystemPython) + " " + test::SourcePath("bench/smtps_send.py").string() +
                                " " + std::to_string(port) + " " + test::TestPki::Shared().caFile() + " " +
                                std::to_string(count) + " " + std::to_string(kBodySize) + " " + mode;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("python did not start");
    double seconds = 0;
    const bool read = fscanf(pipe, "%lf", &seconds) == 1;
    if (pclose(pipe) != 0 || !read) throw std::runtime_error("smtps_send.py failed");
    return seconds;
}

void BM_TlsKeptConnectionVersusPython(benchmark::State& state) {
    const test::TestPki& pki = test::TestPki::Shared();
    setenv("SSL_CERT_FILE", pki.caFile().c_str(), 1);
    test::SmtpSink sink;
    test::TlsFront front(sink.port(), pki.certFile(test::ServerCertificate::kLocalhost),
                         pki.keyFile(test::ServerCertificate::kLocalhost), {});
    const bench::ServersAndSendersApart cores({sink.pid(), front.pid()});
    double tls = 0, python = 0, plain = 0, connect = 0, pythonConnect = 0, tlsCpu = 0, plainCpu = 0;
    double pipelined = 0, pipelinedCpu = 0;
    for (auto _ : state) {
        auto kept = TlsMail(front.port());
        (*kept)->put_KeepConnection(1);
        tlsCpu = ProcessSeconds();
        tls = kept->Send(kMessages);
        tlsCpu = ProcessSeconds() - tlsCpu;
        auto pipelining = TlsMail(front.port());
        (*pipelining)->put_KeepConnection(1);
        (*pipelining)->put_SpecialFlags(0x00020000);
        pipelinedCpu = ProcessSeconds();
        pipelined = pipelining->Send(kMessages);
        pipelinedCpu = ProcessSeconds() - pipelinedCpu;
        python = PythonSeconds(front.port(), kMessages, "kept");
        bench::BenchMail direct("127.0.0.1", sink.port(), kBodySize);
        direct->put_KeepConnection(1);
        plainCpu = ProcessSeconds();
        plain = direct.Send(kMessages);
        plainCpu = ProcessSeconds() - plainCpu;
        connect = TlsMail(front.port())->Send(kConnections) / kConnections;
        pythonConnect = PythonSeconds(front.port(), kConnections, "new") / kConnections;
        state.SetIterationTime(tls);
    }
    state.SetLabel("ours composes every message (quoted-printable); smtplib sends canned text; " + cores.Placement());
    state.counters["tls_msg_per_s"] = kMessages / tls;
    state.counters["python_tls_msg_per_s"] = kMessages / python;
    state.counters["ratio_vs_python"] = python / tls;
    state.counters["plain_msg_per_s"] = kMessages / plain;
    state.counters["plain_over_tls"] = tls / plain;
    state.counters["connect_ms"] = connect * 1000;
    state.counters["python_connect_ms"] = pythonConnect * 1000;
    state.counters["new_session_vs_python"] = pythonConnect / connect;
    state.counters["ratio_pipelining_vs_python"] = python / pipelined;
    state.counters["tls_cpu_us_per_msg"] = tlsCpu / kMessages * 1e6;
    state.counters["plain_cpu_us_per_msg"] = plainCpu / kMessages * 1e6;
    state.counters["tls_pipelining_msg_per_s"] = kMessages / pipelined;
    state.counters["tls_pipelining_cpu_us_per_msg"] = pipelinedCpu / kMessages * 1e6;
}
BENCHMARK(BM_TlsKeptConnectionVersusPython)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

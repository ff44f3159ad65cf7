// Peak memory of building and sending one message with a 30 MB body to Postfix's smtp-sink, beside
// Python's email and smtplib doing the same in the same run. Each sender runs in a process of its
// own (bench/probes) and reports its resident size once the body text exists and its peak after
// the send; the difference is what building and sending took. Counters: that difference for both,
// in MB, its ratio to the message size (the goal is at most 3) and the ratio ours / smtplib's.
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillpost {
namespace {

constexpr int kMegabytes = 30;

struct Memory {
    double beforeMb;
    double peakMb;
};

Memory Run(const std::string& command) {
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    long before = -1;
    long peak = -1;
    if (!pipe || std::fscanf(pipe.get(), "%ld %ld", &before, &peak) != 2 || before < 0 || peak < 0)
        throw std::runtime_error("the probe failed: " + command);
    return {before / 1024.0, peak / 1024.0};
}

void SendMemory(benchmark::State& state) {
    test::SmtpSink sink;
    const std::string args = " " + std::to_string(sink.port()) + " " + std::to_string(kMegabytes);
    Memory ours{};
    Memory python{};
    for (auto _ : state) {
        ours = Run(std::string(QUILLPOST_SEND_PROBE) + args);
        python = Run(std::string(test::kSystemPython) + " " +
                     test::SourcePath("bench/probes/send_memory_smtplib.py").string() + args);
    }
    const double oursMb = ours.peakMb - ours.beforeMb;
    const double pythonMb = python.peakMb - python.beforeMb;
    state.counters["quillpost_peak_mb"] = ours.peakMb;
    state.counters["quillpost_send_mb"] = oursMb;
    state.counters["smtplib_peak_mb"] = python.peakMb;
    state.counters["smtplib_send_mb"] = pythonMb;
    state.counters["ratio_send_to_message"] = oursMb / kMegabytes;
    state.counters["ratio_to_smtplib"] = oursMb / pythonMb;
}
BENCHMARK(SendMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quillpost

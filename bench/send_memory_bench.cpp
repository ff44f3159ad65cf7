// Peak memory of building and sending one message with a 30 MB body to Postfix's smtp-sink, beside
// Python's email and smtplib doing the same in the same run. Each sender runs in a process of its
// own (bench/probes) and reports its resident size once the body text exists and its peak after
// the send; the difference is what building and sending took. Counters: that difference for both,
// in MB, its ratio to the message size and the ratio ours / smtplib's. Then the whole path as a
// user takes it, `quillpost send --body-file` with a 30 MB file, beside the Python probe: the peak
// resident size of each process, less that of the same process sending a body of one line, over
// the message size: cli_send_peak_over_message (goal <= 3.0) and python_peak_over_message, and
// cli_send_over_python (goal < 1).
#include "tests/peers/smtp_server.h"
#include "tests/test_support.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

#ifdef QUILLPOST_CLI
// The peak resident size of a program run to its end, in MB.
double PeakMb(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, args[0], &quiet, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) throw std::runtime_error("cannot run " + argv[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void CliSendMemory(benchmark::State& state) {
    test::SmtpSink sink;
    test::TempDir dir;
    const std::string line = "The quarterly numbers are in; see the attached summary for details.\r\n";
    const size_t size = static_cast<size_t>(kMegabytes) << 20;
    {
        std::ofstream body(dir.path() / "body.txt", std::ios::binary);
        for (size_t written = 0; written < size; written += line.size()) body << line.substr(0, size - written);
        std::ofstream(dir.path() / "line.txt", std::ios::binary) << line;
    }
    const std::string port = std::to_string(sink.port());
    const auto cli = [&](const char* file) {
        return PeakMb({QUILLPOST_CLI, "send", "--server", "127.0.0.1:" + port, "--from", "sender@bench.test", "--to",
                       "rcpt@bench.test", "--subject", "Large message", "--body-file", (dir.path() / file).string()});
    };
    const auto python = [&](int megabytes) {
        return PeakMb({test::kSystemPython, test::SourcePath("bench/probes/send_memory_smtplib.py").string(), port,
                       std::to_string(megabytes)});
    };
    double ours = 0, oursIdle = 0, theirs = 0, theirsIdle = 0;
    for (auto _ : state) {
        ours = cli("body.txt");
        oursIdle = cli("line.txt");
        theirs = python(kMegabytes);
        theirsIdle = python(0);
    }
    state.counters["cli_send_peak_mb"] = ours;
    state.counters["cli_send_one_line_peak_mb"] = oursIdle;
    state.counters["python_peak_mb"] = theirs;
    state.counters["python_one_line_peak_mb"] = theirsIdle;
    state.counters["cli_send_peak_over_message"] = (ours - oursIdle) / kMegabytes;
    state.counters["python_peak_over_message"] = (theirs - theirsIdle) / kMegabytes;
    state.counters["cli_send_over_python"] = (ours - oursIdle) / (theirs - theirsIdle);
}
BENCHMARK(CliSendMemory)->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace
}  // namespace quillpost

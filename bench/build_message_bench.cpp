// BuildMessage throughput for a message with a 10 MiB text body, base64 and quoted-printable, beside
// the body encoding of the same text as the composer calls it (appended to an output reserved as
// the composer reserves it), which shows what the composer adds to the encoder; and the cost per
// byte of an 8bit message of 100 MiB over one of 10 MiB, per_byte_100mb_over_10mb (goal <= 1.3:
// the build grows linearly).
#include "compose/smtp_message.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace quillpost {
namespace {

constexpr size_t kBodySize = 10 * 1024 * 1024;

// Mail-like text: lines of words with the odd Latin-1 letter, dot and "=" that the encoders treat specially.
std::string BodyText(size_t bodySize = kBodySize) {
    static const char* const words[] = {"message", "compose", "delivery", "caf\xe9", "na\xefve", "x=y", "end.",
                                        "quillpost", "header", "body", "\xfc" "ber", "line"};
    std::string text;
    text.reserve(bodySize + 128);
    size_t column = 0;
    for (size_t i = 0; text.size() < bodySize; ++i) {
        const std::string_view word = words[(i * 7) % std::size(words)];
        if (column + word.size() > 70) {
            text += "\r\n";
            if (i % 11 == 0) text += ".";
            column = 0;
        }
        text += word;
        text += ' ';
        column += word.size() + 1;
    }
    text.resize(bodySize);
    return text;
}

void BM_BuildMessage(benchmark::State& state) {
    CSmtpMessage message;
    message.Charset = "iso-8859-1";
    message.CodePage = 28591;
    message.TransferEncoding = static_cast<uint32_t>(state.range(0));
    message.From = "Bench Sender";
    message.FromAddr = "bench@example.com";
    message.AddRecipient("reader@example.org", "Reader", 0);
    message.Subject = "A large message";
    message.BodyText = BodyText();
    size_t size = 0;
    for (auto _ : state) {
        std::string out;
        message.BuildMessage(out, false, false);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
    state.counters["message_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BuildMessage)->Arg(4)->ArgName("base64")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildMessage)->Arg(3)->ArgName("quoted_printable")->Unit(benchmark::kMillisecond);

void BM_EncodeBodyOnly(benchmark::State& state) {
    const CSmtpMessage message;
    const std::string body = BodyText();
    const auto mode = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        std::string out;
        out.reserve(body.size() + body.size() / 2 + 256);
        message.AppendEncodedBody(out, body, mode);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}
BENCHMARK(BM_EncodeBodyOnly)->Arg(4)->ArgName("base64")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBodyOnly)->Arg(3)->ArgName("quoted_printable")->Unit(benchmark::kMillisecond);

// Seconds for one 8bit build of a message whose body has bodySize bytes, the best of a few.
double EightBitBuildSeconds(size_t bodySize) {
    CSmtpMessage message;
    message.Charset = "iso-8859-1";
    message.CodePage = 28591;
    message.TransferEncoding = 0;
    message.FromAddr = "bench@example.com";
    message.AddRecipient("reader@example.org", "Reader", 0);
    message.BodyText = BodyText(bodySize);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        std::string out;
        message.BuildMessage(out, false, false);
        benchmark::DoNotOptimize(out.data());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_ComposeCostPerByte(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = EightBitBuildSeconds(kBodySize);
        large = EightBitBuildSeconds(10 * kBodySize);
    }
    state.counters["build_10mb_ms"] = small * 1000;
    state.counters["build_100mb_ms"] = large * 1000;
    state.counters["per_byte_100mb_over_10mb"] = (large / 10) / small;
}
BENCHMARK(BM_ComposeCostPerByte)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

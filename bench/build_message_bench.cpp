// BuildMessage throughput for a message with a 10 MiB text body, base64 and quoted-printable, beside
// the bare body encoding of the same text, which shows what the composer adds to the encoder.
#include "compose/smtp_message.h"

#include <benchmark/benchmark.h>

#include <string>

namespace quillpost {
namespace {

constexpr size_t kBodySize = 10 * 1024 * 1024;

// Mail-like text: lines of words with the odd Latin-1 letter, dot and "=" that the encoders treat specially.
std::string BodyText() {
    static const char* const words[] = {"message", "compose", "delivery", "caf\xe9", "na\xefve", "x=y", "end.",
                                        "quillpost", "header", "body", "\xfc" "ber", "line"};
    std::string text;
    text.reserve(kBodySize + 128);
    size_t column = 0;
    for (size_t i = 0; text.size() < kBodySize; ++i) {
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
    text.resize(kBodySize);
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
    for (auto _ : state) benchmark::DoNotOptimize(message.EncodeBody(body, mode));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}
BENCHMARK(BM_EncodeBodyOnly)->Arg(4)->ArgName("base64")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBodyOnly)->Arg(3)->ArgName("quoted_printable")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

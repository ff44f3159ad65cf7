// Throughput of the body codecs on 1 MiB inputs: base64 with 76-character lines both ways, and
// quoted-printable encoding of text-like input (words, punctuation, some 8-bit letters, CR LF lines).
// OpenSSL's one-line base64 block functions run beside them as the reference. And the code-page
// conversion of text that its page cannot write, beside the same amount of text it can.
#include "compose/base64.h"
#include "compose/quoted_printable.h"
#include "platform/code_page.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <random>

namespace quillpost {
namespace {

constexpr size_t kInputSize = 1 << 20;

std::string RandomBytes() {
    std::mt19937 rng(1);
    std::string bytes(kInputSize, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

std::string TextLike() {
    static const char* const kWords[] = {"the", "message", "of", "delivery", "and", "server,", "Grüße", "a",
                                         "connection.", "to", "café", "line", "report;", "=", "value", "mail"};
    std::mt19937 rng(2);
    std::string text;
    size_t line = 0;
    while (text.size() < kInputSize) {
        const std::string_view word = kWords[rng() % std::size(kWords)];
        text += word;
        line += word.size() + 1;
        if (line > 60 + rng() % 30) {
            text += "\r\n";
            line = 0;
        } else {
            text += ' ';
        }
    }
    text.resize(kInputSize);
    return text;
}

void Base64Encode(benchmark::State& state) {
    const std::string input = RandomBytes();
    for (auto _ : state) benchmark::DoNotOptimize(EncodeBase64(input, true, 76, "\r\n"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(Base64Encode);

void Base64Decode(benchmark::State& state) {
    const std::string input = RandomBytes();
    const std::string text = EncodeBase64(input, true, 76, "\r\n");
    for (auto _ : state) benchmark::DoNotOptimize(DecodeBase64(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Base64Decode);

void OpenSslBase64Encode(benchmark::State& state) {
    const std::string input = RandomBytes();
    std::string out(EncodeBase64(input).size() + 1, '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(input.data()),
                                                 static_cast<int>(input.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(OpenSslBase64Encode);

void OpenSslBase64Decode(benchmark::State& state) {
    const std::string text = EncodeBase64(RandomBytes());
    std::string out(text.size(), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                 reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(OpenSslBase64Decode);

void QuotedPrintableEncode(benchmark::State& state) {
    const std::string input = TextLike();
    for (auto _ : state) benchmark::DoNotOptimize(EncodeQuotedPrintable(input, 76, "\r\n"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(QuotedPrintableEncode);

void QuotedPrintableDecode(benchmark::State& state) {
    const std::string text = EncodeQuotedPrintable(TextLike(), 76, "\r\n");
    for (auto _ : state) benchmark::DoNotOptimize(DecodeQuotedPrintable(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(QuotedPrintableDecode);

// 640k UTF-16 units that Latin-1 cannot write, each replaced, beside 640k that it can: replacing
// must cost about what converting does (it used to move the whole rest of the buffer each time).
void CodePageReplacing(benchmark::State& state) {
    constexpr size_t kUnits = 640 * 1024;
    const std::u16string unmappable(kUnits, u'\x65E5');
    const std::u16string mappable(kUnits, u'\xE9');
    double replacing = 0;
    double converting = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(FromUtf16(unmappable, 28591));
        const auto middle = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(FromUtf16(mappable, 28591));
        const auto end = std::chrono::steady_clock::now();
        replacing += std::chrono::duration<double>(middle - start).count();
        converting += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["replacing_ms"] = 1000 * replacing / static_cast<double>(state.iterations());
    state.counters["converting_ms"] = 1000 * converting / static_cast<double>(state.iterations());
    state.counters["ratio_replacing_to_converting"] = replacing / converting;
}
BENCHMARK(CodePageReplacing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

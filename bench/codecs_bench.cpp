// Throughput of the body codecs on 1 MiB inputs: base64 with 76-character lines both ways, and
// quoted-printable encoding of text-like input (words, punctuation, some 8-bit letters, CR LF lines).
// OpenSSL's one-line base64 block functions run beside them as the reference, and side by side in one
// benchmark with the ratios. And the code-page
// conversion of text that its page cannot write, beside the same amount of text it can.
#include "compose/base64.h"
#include "compose/quoted_printable.h"
#include "platform/text/code_page.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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

// Seconds of the fastest of a few runs of work.
template <class Work>
double Fastest(Work work) {
    double best = 1e9;
    for (int run = 0; run < 20; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Ours (76-column lines) beside OpenSSL's block functions on the same 1 MiB in the same run:
// encode_ratio_vs_openssl and decode_ratio_vs_openssl (goal >= 3 each), and ours beside a memcpy
// of the same bytes.
void Base64VersusOpenSsl(benchmark::State& state) {
    const std::string input = RandomBytes();
    const std::string lines = EncodeBase64(input, true, 76, "\r\n");
    const std::string block = EncodeBase64(input);
    std::string out(lines.size() + 1, '\0');
    double ours = 0, theirs = 0, oursDecode = 0, theirsDecode = 0, copy = 0;
    for (auto _ : state) {
        // Into a buffer kept from run to run, as OpenSSL's is: the composer appends to its reserved output.
        std::string encoded;
        encoded.reserve(lines.size());
        ours = Fastest([&] {
            encoded.clear();
            AppendBase64(encoded, input, true, 76, "\r\n");
            benchmark::DoNotOptimize(encoded.data());
        });
        theirs = Fastest([&] {
            benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                     reinterpret_cast<const unsigned char*>(input.data()),
                                                     static_cast<int>(input.size())));
            benchmark::ClobberMemory();
        });
        oursDecode = Fastest([&] { benchmark::DoNotOptimize(DecodeBase64(lines)); });
        theirsDecode = Fastest([&] {
            benchmark::DoNotOptimize(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                     reinterpret_cast<const unsigned char*>(block.data()),
                                                     static_cast<int>(block.size())));
            benchmark::ClobberMemory();
        });
        copy = Fastest([&] {
            std::memcpy(out.data(), input.data(), input.size());
            benchmark::ClobberMemory();
        });
    }
    state.counters["encode_ratio_vs_openssl"] = theirs / ours;
    state.counters["decode_ratio_vs_openssl"] = theirsDecode / oursDecode;
    state.counters["encode_over_memcpy"] = ours / copy;
    state.counters["decode_over_memcpy"] = oursDecode / copy;
}
BENCHMARK(Base64VersusOpenSsl)->Iterations(1)->Unit(benchmark::kMillisecond);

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

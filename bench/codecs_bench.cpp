// Throughput of the body codecs on 1 MiB inputs: base64 with 76-character lines both ways, and
// quoted-printable encoding of text-like input (words, punctuation, some 8-bit letters, CR LF lines).
// OpenSSL's one-line base64 block functions run beside them as the reference.
#include "compose/base64.h"
#include "compose/quoted_printable.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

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

}  // namespace
}  // namespace quillpost

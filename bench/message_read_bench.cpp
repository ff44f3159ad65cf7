// Reading a message back beside GMime 3: a text body and a 10 MiB base64 attachment are parsed and
// the attachment decoded, by GMime's parser and by the message reader (part tree, body choice, the
// carried parts copied as LoadMessage copies them). Both decodings are checked against the original
// bytes before timing. The reader's "vs_gmime" counter is GMime's time over ours (above 1: ours is
// faster); "peak_over_message" is the reader's peak resident growth for one load over the message size.
#include "bench/gmime_support.h"
#include "compose/base64.h"
#include "compose/message_reader.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

namespace quillpost {
namespace {

constexpr size_t kAttachmentSize = 10 * 1024 * 1024;

struct Sample {
    std::string attachment;
    std::string message;
    Sample() {
        attachment.resize(kAttachmentSize);
        uint32_t state = 12345;
        for (char& c : attachment) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
        message = "From: a@example.test\r\nTo: b@example.test\r\nSubject: report\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n--sep\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n--sep\r\n"
                  "Content-Type: application/octet-stream; name=\"report.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment; filename=\"report.bin\"\r\n\r\n" +
                  EncodeBase64(attachment, true, 76, "\r\n") + "\r\n--sep--\r\n";
    }
};

const Sample& TheSample() {
    static const Sample sample;
    return sample;
}

// The decoded attachment as the reader finds it, after a load's work.
std::string ReadOurs(std::string_view message) {
    const std::unique_ptr<MimeNode> root = BuildMimeTree(message);
    ImportState state;
    state.message = message;
    ExtractBodies(*root, state);
    CollectAttachmentParts(*root, state);
    std::string decoded;
    for (const MimeNode* part : state.partList) {
        benchmark::DoNotOptimize(CarriedPartText(*part, message).data());
        decoded = DecodePartBytes(*part, message);
    }
    return decoded;
}

std::string ReadGMime(std::string_view message) {
    GPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(message.data(), message.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> parsed(g_mime_parser_construct_message(parser.get(), nullptr));
    GMimeObject* top = parsed ? g_mime_message_get_mime_part(parsed.get()) : nullptr;
    if (top == nullptr || !GMIME_IS_MULTIPART(top) || g_mime_multipart_get_count(GMIME_MULTIPART(top)) < 2) return {};
    GMimeObject* file = g_mime_multipart_get_part(GMIME_MULTIPART(top), 1);
    if (!GMIME_IS_PART(file)) return {};
    GPtr<GMimeStream> decoded(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(file)), decoded.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Resident kilobytes: "VmHWM" is the peak since the last reset, "VmRSS" the current.
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

double PeakOverMessage() {
    const Sample& sample = TheSample();
    malloc_trim(0);  // what earlier runs freed would otherwise be reused without showing
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS");
    benchmark::DoNotOptimize(ReadOurs(sample.message).data());
    const long peak = StatusKb("VmHWM");
    return before < 0 || peak < 0 ? 0 : static_cast<double>(peak - before) * 1024.0 / static_cast<double>(sample.message.size());
}

double gmimeSeconds = 0;

void BM_Read(benchmark::State& state, bool ours) {
    InitGMimeOnce();
    const Sample& sample = TheSample();
    const double peak = ours ? PeakOverMessage() : 0;
    const std::string check = ours ? ReadOurs(sample.message) : ReadGMime(sample.message);
    if (check != sample.attachment) {
        state.SkipWithError("the decoded attachment differs from the original");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize((ours ? ReadOurs(sample.message) : ReadGMime(sample.message)).data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sample.message.size()));
    if (!ours) {
        gmimeSeconds = seconds;
        return;
    }
    if (gmimeSeconds > 0) state.counters["vs_gmime"] = gmimeSeconds / seconds;
    state.counters["peak_over_message"] = peak;
}

BENCHMARK_CAPTURE(BM_Read, gmime, false)->Name("ReadVsGMime/10MiB_attachment/gmime")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, quillpost, true)->Name("ReadVsGMime/10MiB_attachment/quillpost")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

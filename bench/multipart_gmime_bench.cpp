// A multipart message beside GMime 3 composing the same one: an HTML body with its plain-text
// alternative and a 10 MiB binary attachment, multipart/mixed around multipart/alternative, written
// to memory with CR LF lines. Our side adds the attachment (it is encoded then) and builds the message;
// GMime builds its objects and writes them (it encodes then). Before timing, both outputs are parsed
// back with GMime and must give the same structure and attachment bytes. Counters: "vs_gmime" is the
// throughput ratio ours/GMime (above 1: we are faster); "peak_vs_message" is the most memory our side
// held at once while adding and building, over the size of the message made (goal: at most 3).
#include "bench/gmime_support.h"
#include "compose/smtp_message.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

// Allocation accounting, switched on only around the measured build.
std::atomic<bool> gTracking{false};
// Bytes held by operator new since the last reset, counted as malloc_usable_size reports them. The
// count is signed because a block allocated before tracking and freed during it takes it below
// where it started.
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

// Backs the replaced operator new. A request for zero bytes becomes one byte, since operator new
// must not return null. Memory that a library takes from malloc directly does not pass through
// here and is not counted.
void* Allocate(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    if (gTracking.load(std::memory_order_relaxed)) {
        // fetch_add returns the value before the addition, so the size is added once more to get
        // the new total: 100 bytes live and a block of 24 give 124. The usable size is counted
        // rather than the requested one because Release can ask malloc for the same figure again.
        const long long live = gLive.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                               static_cast<long long>(malloc_usable_size(p));
        long long peak = gPeak.load();
        // A failed exchange reloads peak with the current value, so the loop ends once this total
        // is stored or another thread has stored one at least as high.
        while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
        }
    }
    return p;
}

void Release(void* p) noexcept {
    if (!p) return;
    // The size has to be read before free, while the block still belongs to the program.
    if (gTracking.load(std::memory_order_relaxed)) gLive.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

// These replace the global operators for the whole program, so new and delete must both go through
// malloc and free, whether or not tracking is on.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
// The size passed in is dropped, because it may be smaller than the usable size that Allocate
// added.
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace quillpost {
namespace {

constexpr size_t kAttachmentSize = 10 * 1024 * 1024;
constexpr const char* kHtml = "<html><body><p>Quarterly figures are attached.</p><p>Regards, Bench</p></body></html>\r\n";
constexpr const char* kText = "Quarterly figures are attached.\r\nRegards, Bench\r\n";
// Written in the form TreeOf produces, in lower case and with the parts in message order.
constexpr const char* kTree = "multipart/mixed(multipart/alternative(text/plain,text/html),application/octet-stream)";


// A xorshift generator with a fixed seed, so each run encodes the same bytes. The seed must not be
// zero, since shifts and exclusive-ors would then yield zero for ever.
std::string Attachment() {
    std::string bytes(kAttachmentSize, '\0');
    uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return bytes;
}

// The caller owns the returned reference. The charset is set after the text because setting the
// text updates the charset parameter by itself.
GMimeObject* TextPart(const char* subtype, const char* text) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    g_mime_text_part_set_text(part, text);
    g_mime_text_part_set_charset(part, "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return GMIME_OBJECT(part);
}

// Borrows the attachment array and returns a new array with the message. A non-zero reserve sizes
// the output beforehand, so that the timed runs need not pay for growing it. The multiparts take
// references of their own, so the handles here can all let go at the end.
ByteArrayPtr GMimeBuild(GByteArray* attachment, size_t reserve) {
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, "Bench", "bench@example.com");
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, "Reader", "reader@example.org");
    g_mime_message_set_subject(message.get(), "Figures", "utf-8");
    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    GPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
    GPtr<GMimeObject> text(TextPart("plain", kText));
    GPtr<GMimeObject> html(TextPart("html", kHtml));
    g_mime_multipart_add(alternative.get(), text.get());
    g_mime_multipart_add(alternative.get(), html.get());
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(alternative.get()));
    GPtr<GMimePart> file(g_mime_part_new_with_type("application", "octet-stream"));
    g_mime_part_set_filename(file.get(), "figures.bin");
    GPtr<GMimeStream> source(g_mime_stream_mem_new_with_byte_array(attachment));
    // The stream must not free the array on its end, as Case owns it and later builds read it
    // again.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(source.get()), FALSE);
    // DEFAULT marks the source bytes as not yet encoded; the base64 set on the part below is
    // applied when the message is written.
    GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(source.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(file.get(), content.get());
    g_mime_part_set_content_encoding(file.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(file.get()));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));

    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    ByteArrayPtr bytes(g_byte_array_sized_new(static_cast<guint>(reserve)));
    GPtr<GMimeStream> out(g_mime_stream_mem_new_with_byte_array(bytes.get()));
    // Leaves the array to its own handle, so it outlives the stream and can be returned.
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out.get()), FALSE);
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options, out.get());
    g_mime_format_options_free(options);
    return bytes;
}

// Holds the same addresses, subject and bodies as GMimeBuild, but no attachment, since adding that
// is part of the measured work.
CSmtpMessage Template() {
    CSmtpMessage message;
    message.Charset = "utf-8";
    message.CodePage = 65001;
    message.SpecialFlags = 0;
    message.From = "Bench";
    message.FromAddr = "bench@example.com";
    message.AddRecipient("reader@example.org", "Reader", kRecipientTo);
    message.Subject = "Figures";
    message.BodyFormat = 1;
    message.BodyText = kHtml;
    message.AltBody = kText;
    return message;
}

// Works on a copy, so that repeated runs do not pile up attachments in the shared fields. The copy
// counts in both the time and the peak.
std::string OurBuild(const CSmtpMessage& fields, const std::string& attachment) {
    CSmtpMessage message = fields;
    message.AddEncodedPart("figures.bin", attachment, {}, "application/octet-stream");
    std::string out;
    message.BuildMessage(out, false, false);
    return out;
}

// Walks depth first, appending each type and putting a multipart's children in brackets, so two
// text parts give "multipart/alternative(text/plain,text/html)". A part with a filename also has
// its decoded bytes stored in attachment; a later one would replace them.
void TreeOf(GMimeObject* object, std::string& tree, std::string& attachment) {
    gchar* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    tree += type;
    g_free(type);
    if (GMIME_IS_MULTIPART(object)) {
        tree += "(";
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i) {
            if (i > 0) tree += ",";
            TreeOf(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), tree, attachment);
        }
        tree += ")";
    } else if (GMIME_IS_PART(object) && g_mime_part_get_filename(GMIME_PART(object))) {
        GPtr<GMimeStream> decoded(g_mime_stream_mem_new());
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(object)), decoded.get());
        const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
        // The array belongs to the decoded stream, so its bytes are copied before that handle
        // goes.
        attachment.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
    }
}

// Empty when GMime reads the message as the expected structure with the attachment's bytes.
std::string Check(const char* data, size_t size, const std::string& attachment) {
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data, size));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return "not parsed";
    std::string tree, decoded;
    TreeOf(g_mime_message_get_mime_part(message.get()), tree, decoded);
    // MIME type names are case-insensitive, so a difference in case alone must not fail the
    // comparison.
    for (char& c : tree) c = static_cast<char>(g_ascii_tolower(c));
    if (tree != kTree) return "structure " + tree;
    if (decoded != attachment) return "attachment bytes differ";
    return {};
}

// Prepares the inputs, checks both outputs and measures the peak, all before timing. An empty
// problem means both checks passed; otherwise it holds the first failure, and the benchmarks
// report it instead of a time.
struct Case {
    Case() : attachment(Attachment()), fields(Template()), gmimeBytes(g_byte_array_sized_new(kAttachmentSize)) {
        InitGMimeOnce();
        g_byte_array_append(gmimeBytes.get(), reinterpret_cast<const guint8*>(attachment.data()), kAttachmentSize);
        const std::string ours = OurBuild(fields, attachment);
        const ByteArrayPtr theirs = GMimeBuild(gmimeBytes.get(), 0);
        messageSize = ours.size();
        if (std::string e = Check(ours.data(), ours.size(), attachment); !e.empty()) problem = "composer output: " + e;
        else if (std::string g = Check(reinterpret_cast<const char*>(theirs->data), theirs->len, attachment); !g.empty())
            problem = "GMime output: " + g;
        // The most our side holds at once while it adds the part and builds the message.
        gLive = 0;
        // The counters are cleared before tracking starts, so the inputs and the outputs already
        // held here stay out of the peak.
        gPeak = 0;
        gTracking = true;
        { benchmark::DoNotOptimize(OurBuild(fields, attachment).size()); }
        gTracking = false;
        peak = static_cast<double>(gPeak.load());
    }
    std::string attachment;
    CSmtpMessage fields;
    ByteArrayPtr gmimeBytes;
    size_t messageSize = 0;
    double peak = 0;
    std::string problem;
};

// Built on the first call and shared by both benchmarks, so the checks run once and outside the
// timed loops.
Case& TheCase() {
    static Case c;
    return c;
}

// Seconds per GMime build, left by the GMime run for ours to read. It stays 0 if that run was
// filtered out, and vs_gmime is then omitted.
double gGMimeSeconds = 0;

void BM_MultipartVsGMime(benchmark::State& state, bool ours) {
    Case& c = TheCase();
    if (!c.problem.empty()) {
        state.SkipWithError(c.problem.c_str());
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (ours) benchmark::DoNotOptimize(OurBuild(c.fields, c.attachment).size());
        else benchmark::DoNotOptimize(GMimeBuild(c.gmimeBytes.get(), c.messageSize)->len);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double seconds = state.iterations() ? elapsed.count() / static_cast<double>(state.iterations()) : 0;
    // Throughput counts the raw attachment bytes for both sides, not the larger encoded message.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kAttachmentSize));
    state.counters["message_bytes"] = static_cast<double>(c.messageSize);
    if (!ours) {
        gGMimeSeconds = seconds;
        return;
    }
    // Both times are per build, so 0.06 s for GMime and 0.03 s for ours give 2.
    if (gGMimeSeconds > 0 && seconds > 0) state.counters["vs_gmime"] = gGMimeSeconds / seconds;
    state.counters["peak_vs_message"] = c.peak / static_cast<double>(c.messageSize);
}

// GMime is registered first because our run needs its time for the ratio.
BENCHMARK_CAPTURE(BM_MultipartVsGMime, gmime, false)->Name("MultipartVsGMime/10MiB_attachment/gmime")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MultipartVsGMime, quillpost, true)->Name("MultipartVsGMime/10MiB_attachment/quillpost")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

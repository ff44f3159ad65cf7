// BuildMessage beside GMime 3 composing the same message (From with a display name, To, Subject, Date,
// Message-ID, one ISO-8859-1 text/plain body with CR LF lines) into memory, for a 10 MiB body and a
// 10 KiB one, base64 and quoted-printable. Each pair runs GMime first, then the composer; the composer's
// "vs_gmime" counter and the summary printed at exit give the throughput ratio ours/GMime (above 1 means
// the composer is faster); the 10 MiB quoted-printable row prints the same ratio as "qp_vs_gmime" too. Before timing, both outputs are parsed back with GMime and must decode to the
// body, and their encoded bodies must be of comparable size, so neither side is measured doing less.
// This is not a conformance test of either composer.
#include "bench/gmime_support.h"
#include "compose/smtp_message.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillpost {
namespace {

constexpr std::string_view kSubject = "A large message";
constexpr std::string_view kFromName = "Bench Sender";
constexpr std::string_view kFromAddress = "bench@example.com";
constexpr const char* kMessageIdDomain = "example.com";
constexpr std::string_view kToName = "Reader";
constexpr std::string_view kToAddress = "reader@example.org";
constexpr uint32_t kBase64 = 4;
constexpr uint32_t kQuotedPrintable = 3;
// Largest difference between the two encoded bodies, in percent of the composer's.
constexpr double kBodySizeTolerance = 5.0;


// Paragraphs of 8-bit mail text, lines CR LF: Latin-1 letters, "=", trailing spaces and lines that
// start with a dot, all of which quoted-printable has to escape or keep.
std::string MailText(size_t size) {
    static constexpr std::string_view lines[] = {
        "Dear reader, the caf\xe9 on the corner opens at eight; the na\xefve plan is to meet there.\r\n",
        "Totals: a=1, b=2, sum=3 and the \xfc" "bliche Rabatt of 5% still applies.  \r\n",
        ".This line starts with a dot, as a signature separator might.\r\n",
        "Short line.\r\n",
        "\r\n",
        "R\xe9sum\xe9 attached as text below, one item per line, nothing wider than seventy-six columns.\r\n",
    };
    std::string text;
    text.reserve(size + 128);
    for (size_t i = 0; text.size() < size; ++i) text += lines[i % std::size(lines)];
    text.resize(size);
    return text;
}

// The text with LF line breaks and none at the end: a parser cannot tell whether the line break that
// ends a part belongs to its content.
std::string NormalizedLines(std::string_view text) {
    std::string out(text);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

GMimeContentEncoding GMimeEncoding(uint32_t mode) {
    return mode == kBase64 ? GMIME_CONTENT_ENCODING_BASE64 : GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
}

// GMime's counterpart of one BuildMessage call: the message is made from its fields and written out in
// CR LF form, the way the composer makes it from its fields each time. The Date and Message-ID values
// are made once and set on every message.
class GMimeComposer {
public:
    GMimeComposer(const std::string& body, uint32_t mode)
        : body_(g_byte_array_sized_new(static_cast<guint>(body.size()))), encoding_(GMimeEncoding(mode)),
          options_(g_mime_format_options_new()), date_(g_date_time_new_now_local()),
          messageId_(g_mime_utils_generate_message_id(kMessageIdDomain)) {
        g_byte_array_append(body_.get(), reinterpret_cast<const guint8*>(body.data()), static_cast<guint>(body.size()));
        g_mime_format_options_set_newline_format(options_.get(), GMIME_NEWLINE_FORMAT_DOS);
    }

    // Writes into a byte array of reserveSize bytes, as the composer reserves its output up front.
    ByteArrayPtr Build(size_t reserveSize) const {
        GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
        g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, kFromName.data(), kFromAddress.data());
        g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, kToName.data(), kToAddress.data());
        g_mime_message_set_subject(message.get(), kSubject.data(), "iso-8859-1");
        g_mime_message_set_date(message.get(), date_.get());
        g_mime_message_set_message_id(message.get(), messageId_.get());

        GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
        g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "iso-8859-1");
        // The body bytes are shared, not copied: the composer reads its BodyText in place as well.
        GPtr<GMimeStream> source(g_mime_stream_mem_new_with_byte_array(body_.get()));
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(source.get()), FALSE);
        GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(source.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(GMIME_PART(part.get()), content.get());
        g_mime_part_set_content_encoding(GMIME_PART(part.get()), encoding_);
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(part.get()));

        ByteArrayPtr bytes(g_byte_array_sized_new(static_cast<guint>(reserveSize)));
        GPtr<GMimeStream> out(g_mime_stream_mem_new_with_byte_array(bytes.get()));
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out.get()), FALSE);
        g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), options_.get(), out.get());
        return bytes;
    }

private:
    struct FormatOptionsFree {
        void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
    };
    struct DateTimeUnref {
        void operator()(GDateTime* date) const { g_date_time_unref(date); }
    };
    struct GFree {
        void operator()(char* text) const { g_free(text); }
    };
    ByteArrayPtr body_;
    GMimeContentEncoding encoding_;
    std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> options_;
    // Made once: GMime would read the zone file and /dev/urandom for every message, which the composer
    // does not, and a per-message figure should not be inflated by that.
    std::unique_ptr<GDateTime, DateTimeUnref> date_;
    std::unique_ptr<char, GFree> messageId_;
};

CSmtpMessage OurComposer(const std::string& body, uint32_t mode) {
    CSmtpMessage message;
    message.Charset = "iso-8859-1";
    message.CodePage = 28591;
    message.TransferEncoding = mode;
    message.From = std::string(kFromName);
    message.FromAddr = std::string(kFromAddress);
    message.AddRecipient(kToAddress, kToName, kRecipientTo);
    message.Subject = std::string(kSubject);
    message.BodyText = body;
    return message;
}

// Empty when GMime parses text as a single part with this transfer encoding whose decoded content is
// body (line breaks aside), else what is wrong.
std::string CheckDecodesTo(std::string_view text, GMimeContentEncoding encoding, const std::string& body) {
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return "not parsed as a message";
    const char* subject = g_mime_message_get_subject(message.get());
    if (subject == nullptr || kSubject != subject) return "subject lost";
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    if (top == nullptr || !GMIME_IS_PART(top)) return "not a single part";
    if (g_mime_part_get_content_encoding(GMIME_PART(top)) != encoding) return "wrong transfer encoding";
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(top));
    if (content == nullptr) return "no content";
    GPtr<GMimeStream> decoded(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, decoded.get());
    const GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
    const std::string_view got(reinterpret_cast<const char*>(bytes->data), bytes->len);
    if (NormalizedLines(got) != NormalizedLines(body)) return "decoded body differs";
    return {};
}

size_t EncodedBodySize(std::string_view message) {
    const size_t end = message.find("\r\n\r\n");
    return end == std::string_view::npos ? 0 : message.size() - end - 4;
}

// One case of the comparison, checked once before either side is timed.
struct Case {
    Case(size_t bodySize, uint32_t mode)
        : body(MailText(bodySize)), gmime(body, mode), ours(OurComposer(body, mode)) {
        std::string ourText;
        ours.BuildMessage(ourText, false, false);
        const ByteArrayPtr gmimeBytes = gmime.Build(0);
        const std::string_view gmimeText(reinterpret_cast<const char*>(gmimeBytes->data), gmimeBytes->len);
        outputSize = std::max(ourText.size(), gmimeText.size());

        const GMimeContentEncoding encoding = GMimeEncoding(mode);
        if (std::string e = CheckDecodesTo(gmimeText, encoding, body); !e.empty()) {
            problem = "GMime output: " + e;
        } else if (std::string o = CheckDecodesTo(ourText, encoding, body); !o.empty()) {
            problem = "composer output: " + o;
        } else if (mode == kBase64 && gmimeText.find(ours.EncodeBody(body, mode)) == std::string_view::npos) {
            problem = "GMime output does not hold the base64 body";
        } else {
            const double ourBody = static_cast<double>(EncodedBodySize(ourText));
            const double gmimeBody = static_cast<double>(EncodedBodySize(gmimeText));
            if (ourBody < static_cast<double>(body.size()) ||
                std::abs(ourBody - gmimeBody) * 100.0 > ourBody * kBodySizeTolerance) {
                char text[128];
                std::snprintf(text, sizeof text, "encoded bodies not comparable: ours %.0f, GMime %.0f bytes",
                              ourBody, gmimeBody);
                problem = text;
            }
        }
    }

    std::string body;
    GMimeComposer gmime;
    CSmtpMessage ours;
    size_t outputSize = 0;
    std::string problem;  // empty when the case may be timed
};

Case& CaseFor(size_t bodySize, uint32_t mode) {
    InitGMimeOnce();
    static std::map<std::pair<size_t, uint32_t>, std::unique_ptr<Case>> cases;
    auto& slot = cases[{bodySize, mode}];
    if (!slot) slot = std::make_unique<Case>(bodySize, mode);
    return *slot;
}

// Seconds per message of the latest run of each side, by case name, and the summary made from them.
class Results {
public:
    void Record(const std::string& name, bool ours, double seconds, size_t bodySize) {
        Entry& entry = entries_[name];
        (ours ? entry.ours : entry.gmime) = seconds;
        entry.bodySize = bodySize;
    }
    // Throughput ours/GMime; 0 when GMime has not run in this process.
    double Ratio(const std::string& name) const {
        const auto it = entries_.find(name);
        if (it == entries_.end() || it->second.gmime <= 0 || it->second.ours <= 0) return 0;
        return it->second.gmime / it->second.ours;
    }
    ~Results() {
        bool header = false;
        for (const auto& [name, entry] : entries_) {
            if (entry.gmime <= 0 || entry.ours <= 0) continue;
            if (!header) {
                std::printf("\n%-24s %14s %14s %12s\n", "BuildMessage vs GMime", "ours MiB/s", "GMime MiB/s",
                            "ours/GMime");
                header = true;
            }
            const double mib = static_cast<double>(entry.bodySize) / (1024.0 * 1024.0);
            std::printf("%-24s %14.1f %14.1f %12.2f\n", name.c_str(), mib / entry.ours, mib / entry.gmime,
                        Ratio(name));
        }
        std::fflush(stdout);
    }

private:
    struct Entry {
        double ours = 0;
        double gmime = 0;
        size_t bodySize = 0;
    };
    std::map<std::string, Entry> entries_;
};

Results& TheResults() {
    static Results results;
    return results;
}

// One message built by either side; the size of the message made.
size_t BuildOnce(Case& c, bool ours) {
    if (ours) {
        std::string out;
        c.ours.BuildMessage(out, false, false);
        benchmark::DoNotOptimize(out.data());
        return out.size();
    }
    const ByteArrayPtr out = c.gmime.Build(c.outputSize);
    benchmark::DoNotOptimize(out->data);
    return out->len;
}

void BM_Compose(benchmark::State& state, const std::string& name, size_t bodySize, uint32_t mode, bool ours,
                const char* ratioName) {
    Case& c = CaseFor(bodySize, mode);
    if (!c.problem.empty()) {
        state.SkipWithError(c.problem.c_str());
        return;
    }
    size_t size = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) size = BuildOnce(c, ours);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0) {
        TheResults().Record(name, ours, elapsed.count() / static_cast<double>(state.iterations()), bodySize);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bodySize));
    state.counters["message_bytes"] = static_cast<double>(size);
    if (const double ratio = TheResults().Ratio(name); ours && ratio > 0) {
        state.counters["vs_gmime"] = ratio;
        if (ratioName != nullptr) state.counters[ratioName] = ratio;
    }
}

const bool registered = [] {
    struct PairedCase {
        const char* name;
        size_t bodySize;
        uint32_t mode;
        const char* ratioName;  // the ratio's own counter name, beside "vs_gmime"
    };
    static constexpr PairedCase cases[] = {
        {"base64/10MiB", 10 * 1024 * 1024, kBase64, nullptr},
        {"quoted_printable/10MiB", 10 * 1024 * 1024, kQuotedPrintable, "qp_vs_gmime"},
        {"base64/10KiB", 10 * 1024, kBase64, nullptr},
        {"quoted_printable/10KiB", 10 * 1024, kQuotedPrintable, nullptr},
    };
    for (const PairedCase& s : cases) {
        const benchmark::TimeUnit unit = s.bodySize >= 1024 * 1024 ? benchmark::kMillisecond : benchmark::kMicrosecond;
        const std::string name = s.name;
        for (const bool ours : {false, true}) {
            const std::string full = "VsGMime/" + name + (ours ? "/quillpost" : "/gmime");
            benchmark::RegisterBenchmark(full.c_str(), BM_Compose, name, s.bodySize, s.mode, ours, s.ratioName)
                ->Unit(unit);
        }
    }
    return true;
}();

}  // namespace
}  // namespace quillpost

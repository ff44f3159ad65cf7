// DomainKeys and DKIM signing of 10,000 messages of 10 KB by the composer (both signatures; every
// build reads its settings file and checks the key's PFX or store folder), beside dkimpy signing
// the same message 10,000 times (one DKIM signature) in the same run. Reports messages per second
// and the ratio to dkimpy: on one thread, and on four threads with a composer each, as a bulk
// sender's workers sign. Each side's output is checked for its signatures. A second benchmark
// makes one DKIM signature per message (rsa-sha256, then Ed25519) the way the composer makes it,
// beside dkimpy's rsa-sha256.
#include "compose/smtp_message.h"
#include "security/dk_signer.h"
#include "security/dkim_signature.h"
#include "security/signed_headers.h"

#include <benchmark/benchmark.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillpost {
namespace {

// Must stay divisible by kThreads: each of the 4 workers signs 10000 / 4 = 2500 messages, and the
// rates are worked out from the full 10000.
constexpr int kMessages = 10000;
constexpr size_t kBodySize = 10240;
constexpr int kThreads = 4;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Reads until the command closes its output. The deleter calls pclose, which also waits for the
// command to end.
std::string Output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string text;
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, got);
    return text;
}

void Write(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so a command
    // started next reads the complete file. Binary mode keeps the CR LF line ends as given.
    std::ofstream(path, std::ios::binary) << text;
}

// A folder with a 2048-bit key, its certificate in a PFX and in a certificate store.
struct Keys {
    Keys() {
        // The process id in the name keeps two runs at the same time out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("quillpost-dkim-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "home/.config/quillpost/certstore/MY");
        const std::string d = dir.string();
        // With -nodes the key is written without a passphrase, so the later openssl, cat and
        // Python steps can read key.pem unattended.
        Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/key.pem -out " + d +
            "/cert.pem -days 2 -subj /CN=bench.test 2>/dev/null");
        Run("openssl pkcs12 -export -inkey " + d + "/key.pem -in " + d + "/cert.pem -passout pass:pw -out " + d +
            "/key.pfx");
        Run("cat " + d + "/key.pem " + d + "/cert.pem > " + d + "/home/.config/quillpost/certstore/MY/bench.pem");
        // Both settings files share the selector, domain and DKIM lines and differ only in where
        // the key comes from, so the two timings compare the key sources. CertSubjectName in
        // store.conf matches the CN given to the certificate above.
        const std::string names = "dk_s: bench\r\ndk_d: bench.test\r\nDKIMSupport: yes\r\n";
        Write(dir / "pfx.conf", names + "PFXPath: " + d + "/key.pfx\r\nPFXPassword: pw\r\n");
        Write(dir / "store.conf", names + "CertStoreName: MY\r\nCertSubjectName: bench.test\r\n");
    }
    ~Keys() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

CSmtpMessage Message() {
    CSmtpMessage message;
    message.Charset = "utf-8";
    message.CodePage = 65001;
    message.FromAddr = "sender@bench.test";
    message.AddRecipient("rcpt@bench.test", "", 0);
    message.Subject = "Benchmark message";
    while (message.BodyText.size() < kBodySize)
        message.BodyText += "The quarterly numbers are in; see the attached summary for details.\r\n";
    message.BodyText.resize(kBodySize);
    return message;
}

// Whether both signatures the settings ask for stand in front of the message, DKIM first, each with
// a signature value: a lost DomainKeys signature would otherwise pass as a faster signer.
bool SignedTwice(const std::string& out) {
    const std::string_view header = std::string_view(out).substr(0, out.find("\r\n\r\n") + 2);
    const size_t domainKey = header.find("\r\nDomainKey-Signature: ");
    if (!header.starts_with("DKIM-Signature: ") || domainKey == std::string_view::npos) return false;
    const auto hasValue = [](std::string_view field) {
        const size_t value = field.find("\r\n  b=");
        return value != std::string_view::npos && value + 6 < field.size() && field[value + 6] != '\r';
    };
    return hasValue(header.substr(0, domainKey)) && hasValue(header.substr(domainKey + 2));
}

void SignMessages(const std::filesystem::path& settings, int count, std::atomic<bool>& failed) {
    CSmtpMessage message = Message();
    message.SetHeader("X-DK-File", settings.string());
    for (int i = 0; i < count; ++i) {
        std::string out;
        if (!message.BuildMessage(out, false, false) || !SignedTwice(out)) failed = true;
    }
}

// Seconds for kMessages signed messages, split over the threads.
double SignWithComposer(const std::filesystem::path& settings, int threads) {
    std::atomic<bool> failed = false;
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    // std::thread copies its arguments, so the flag needs std::ref for the workers to set the
    // caller's copy.
    for (int t = 0; t < threads; ++t) workers.emplace_back(SignMessages, settings, kMessages / threads, std::ref(failed));
    // All workers are joined before the clock and the flag are read, so the time covers the
    // slowest worker and no failure is missed. Thread start and each worker's message setup are
    // included in it.
    for (std::thread& worker : workers) worker.join();
    const double seconds = SecondsSince(start);
    if (failed) throw std::runtime_error("a message was not signed");
    return seconds;
}

void BM_DkimSigningVersusDkimpy(benchmark::State& state) {
    const Keys keys;
    // Points HOME at the folder that holds the certstore made by Keys. It is set before any worker
    // starts, because changing the environment while other threads read it is a data race.
    setenv("HOME", (keys.dir / "home").c_str(), 1);
    // Has no X-DK-File header, unlike the messages in SignMessages; its text is the input for the
    // Python signer.
    CSmtpMessage unsigned_ = Message();
    std::string text;
    unsigned_.BuildMessage(text, false, false);
    Write(keys.dir / "message.eml", text);
    double pfxSeconds = 0, storeSeconds = 0, parallelSeconds = 0, dkimpySeconds = 0;
    for (auto _ : state) {
        pfxSeconds = SignWithComposer(keys.dir / "pfx.conf", 1);
        storeSeconds = SignWithComposer(keys.dir / "store.conf", 1);
        parallelSeconds = SignWithComposer(keys.dir / "pfx.conf", kThreads);
        // The script must print its seconds first: std::stod takes the leading number and throws
        // when there is none.
        dkimpySeconds = std::stod(Output("/usr/bin/python3 " QUILLPOST_BENCH_DIR "/dkim_sign_bench.py " +
                                         (keys.dir / "message.eml").string() + " " + (keys.dir / "key.pem").string() +
                                         " bench bench.test " + std::to_string(kMessages)));
        // Only the single-threaded PFX run becomes the benchmark's reported time; the other runs
        // show up as counters.
        state.SetIterationTime(pfxSeconds);
    }
    state.counters["pfx_msg_per_s"] = kMessages / pfxSeconds;
    state.counters["store_msg_per_s"] = kMessages / storeSeconds;
    state.counters["dkimpy_msg_per_s"] = kMessages / dkimpySeconds;
    // Both sides sign the same number of messages, so dividing seconds gives the throughput ratio:
    // 20 s for dkimpy against 5 s here is 4, the same as 2000 / 500 messages per second.
    state.counters["ratio_pfx_vs_dkimpy"] = dkimpySeconds / pfxSeconds;
    state.counters["ratio_store_vs_dkimpy"] = dkimpySeconds / storeSeconds;
    state.counters["pfx_4_threads_msg_per_s"] = kMessages / parallelSeconds;
    state.counters["ratio_pfx_4_threads_vs_dkimpy"] = dkimpySeconds / parallelSeconds;
}
BENCHMARK(BM_DkimSigningVersusDkimpy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kSignatures = 1000;

// One DKIM signature per message, as the composer makes it (signed fields, body hash, signature,
// header), by a signer that shares the loaded key; seconds for kSignatures messages. Each header
// must carry a signature value.
double SignDkimOnly(const DkSigner& key, DkimAlgorithm algorithm, const std::string& text) {
    const DkimChoices choices;
    const auto start = Clock::now();
    for (int i = 0; i < kSignatures; ++i) {
        const std::string_view message(text);
        const size_t headerEnd = message.find("\r\n\r\n");
        std::string_view body = message.substr(headerEnd + 4);
        while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
        DkSigner signer;
        signer.ShareKeyOf(key);
        signer.selector = "bench";
        signer.domain = "bench.test";
        if (!signer.Prepare(algorithm)) throw std::runtime_error("cannot prepare the signer");
        const SignedFields fields = DkimFields(message.substr(0, headerEnd + 2), false);
        signer.headerList = fields.headerList;
        const std::string header =
            DkimSignatureHeader(signer, algorithm, choices, fields, DkimBodyHash(body, "\r\n", algorithm));
        const size_t value = header.find("\r\n  b=");
        if (value == std::string::npos || header.size() < value + 40) throw std::runtime_error("a message was not signed");
    }
    return SecondsSince(start);
}

// rsa-sha256 with one signature per message beside dkimpy's rsa-sha256 on the same message, both on
// one thread; and Ed25519 signatures per second.
void BM_DkimSha256AndEd25519(benchmark::State& state) {
    const Keys keys;
    CSmtpMessage unsigned_ = Message();
    std::string text;
    unsigned_.BuildMessage(text, false, false);
    Write(keys.dir / "message.eml", text);
    Run("openssl genpkey -algorithm ed25519 -out " + (keys.dir / "ed25519.pem").string());
    DkSigner rsa;
    DkSigner ed25519;
    if (!rsa.LoadFromPfx((keys.dir / "key.pfx").string(), "pw") || !ed25519.LoadEd25519Key((keys.dir / "ed25519.pem").string()))
        throw std::runtime_error("cannot load the keys");
    double rsaSeconds = 0, ed25519Seconds = 0, dkimpySeconds = 0;
    for (auto _ : state) {
        rsaSeconds = SignDkimOnly(rsa, DkimAlgorithm::kRsaSha256, text);
        ed25519Seconds = SignDkimOnly(ed25519, DkimAlgorithm::kEd25519Sha256, text);
        dkimpySeconds = std::stod(Output("/usr/bin/python3 " QUILLPOST_BENCH_DIR "/dkim_sign_bench.py " +
                                         (keys.dir / "message.eml").string() + " " + (keys.dir / "key.pem").string() +
                                         " bench bench.test " + std::to_string(kSignatures) + " rsa-sha256"));
        state.SetIterationTime(rsaSeconds);
    }
    state.counters["sha256_msgs_per_s"] = kSignatures / rsaSeconds;
    state.counters["dkimpy_sha256_msgs_per_s"] = kSignatures / dkimpySeconds;
    state.counters["ratio_sha256_vs_dkimpy"] = dkimpySeconds / rsaSeconds;
    state.counters["ed25519_msgs_per_s"] = kSignatures / ed25519Seconds;
}
BENCHMARK(BM_DkimSha256AndEd25519)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

// S/MIME beside OpenSSL's own calls on the same 1 MiB content: a detached SHA-1 signature beside
// PKCS7_sign with the same key, and an envelope for one recipient (triple DES) beside
// PKCS7_encrypt. Ours is measured twice: as the message build signs and encrypts (the content
// handed over as it is), and through the automation members SignMessage and EncryptMessage, whose
// content crosses as a byte-array VARIANT both ways. Both sides run in this process, so no program
// start-up is measured. "vs_openssl" is OpenSSL's time over ours (1 means equal; the goal is at
// least 1/1.2).
#include "platform/automation/bytes_variant.h"
#include "security/certificate.h"
#include "security/certificate_collection.h"
#include "security/certificate_object.h"

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quillpost {
namespace {

// 1,048,576 bytes. The OpenSSL calls take this length as an int, so a larger size must stay within
// that range.
constexpr size_t kContentSize = 1 << 20;

// Holds one key pair in two forms: the signer and recipient objects that our side uses, and the
// raw X509 and EVP_PKEY that OpenSSL's calls use, so both sides work with the same key. The raw
// pointers belong to this struct and the benchmarks only borrow them.
struct Material {
    // The process id keeps two runs at the same time from overwriting, or removing at exit, each
    // other's key files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quillpost-smime-bench-" + std::to_string(getpid()));
    std::string content = std::string(kContentSize, 'x');
    ComPtr<ICertificate> signer = NewCertificate();
    ComPtr<ICertificateCollection> recipients = NewCertificateCollection();
    ComPtr<ICertificate> recipient = NewCertificate();
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    bool ready = false;

    Material() {
        std::filesystem::create_directories(dir);
        const std::string d = dir.string();
        // The steps are chained with &&, so a failure in any of them gives a non-zero status and
        // leaves ready false.
        const std::string make = "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -days 1 "
                                 "-subj /CN=bench 2>/dev/null && openssl pkcs12 -export -inkey k.pem -in c.pem -passout pass: "
                                 "-out s.pfx 2>/dev/null";
        if (std::system(make.c_str()) != 0) return;
        // Replaces the filler with the repeating alphabet: index 25 is 'z' and index 26 is 'a'
        // again.
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
        VARIANT_BOOL ok = 0;
        const std::u16string pfx(d.begin(), d.end());
        signer->LoadPFXFromFile(Bstr((pfx + u"/s.pfx").c_str()).get(), Bstr(u"").get(), 0x1000, &ok);
        VARIANT_BOOL loaded = 0;
        recipient->LoadCertFromFile(Bstr((pfx + u"/c.pem").c_str()).get(), &loaded);
        recipients->Add(recipient.get());
        FILE* c = std::fopen((d + "/c.pem").c_str(), "r");
        FILE* k = std::fopen((d + "/k.pem").c_str(), "r");
        if (c) certificate = PEM_read_X509(c, nullptr, nullptr, nullptr);
        if (k) key = PEM_read_PrivateKey(k, nullptr, nullptr, nullptr);
        if (c) std::fclose(c);
        if (k) std::fclose(k);
        // Both forms must have loaded, so neither side is timed with a missing key or certificate.
        ready = ok == VARIANT_TRUE && loaded == VARIANT_TRUE && certificate && key;
    }
    ~Material() {
        X509_free(certificate);
        EVP_PKEY_free(key);
        std::filesystem::remove_all(dir);
    }
};

// Built on the first call and kept until exit. BM_Smime calls it before starting its clock, so
// making the key is never timed.
Material& TheMaterial() {
    static Material material;
    return material;
}

// PKCS7_PARTIAL starts the structure without a signer, which lets the next call name SHA-1 instead
// of taking the default digest; PKCS7_final then reads the content and signs.
size_t OpensslSign(Material& m) {
    BIO* in = BIO_new_mem_buf(m.content.data(), static_cast<int>(m.content.size()));
    constexpr int kFlags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOSMIMECAP | PKCS7_PARTIAL;
    PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, kFlags);
    PKCS7_sign_add_signer(p7, m.certificate, m.key, EVP_sha1(), kFlags);
    PKCS7_final(p7, in, kFlags);
    // With a null output i2d_PKCS7 only returns the encoded length and writes nothing.
    const int length = i2d_PKCS7(p7, nullptr);
    PKCS7_free(p7);
    BIO_free(in);
    return static_cast<size_t>(length);
}

size_t OpensslEncrypt(Material& m) {
    BIO* in = BIO_new_mem_buf(m.content.data(), static_cast<int>(m.content.size()));
    STACK_OF(X509)* recipients = sk_X509_new_null();
    sk_X509_push(recipients, m.certificate);
    PKCS7* p7 = PKCS7_encrypt(recipients, in, EVP_des_ede3_cbc(), PKCS7_BINARY);
    const int length = i2d_PKCS7(p7, nullptr);
    PKCS7_free(p7);
    // Frees the stack alone. The push took no reference, so the certificate stays with Material.
    sk_X509_free(recipients);
    BIO_free(in);
    return static_cast<size_t>(length);
}

enum class Path { kOpenssl, kBuildStep, kMember };

// Casts to the concrete classes to hand the content over as a std::string, with no VARIANT on the
// way. Call results are not looked at; the caller judges by the size returned.
size_t BuildStep(Material& m, bool sign) {
    std::string out;
    if (sign) dynamic_cast<CCertificate*>(m.signer.get())->Sign(m.content, out);
    else dynamic_cast<CCertificateCollection*>(m.recipients.get())->Encrypt(3, m.content, out);
    return out.size();
}

size_t Member(Material& m, bool sign) {
    VARIANT in;
    // This conversion and the one back below are inside the timed loop on purpose: they are the
    // cost that sets this path apart from BuildStep.
    BytesToVariant(m.content, &in);
    VARIANT out;
    // VariantClear reads the type field, so out must be valid even if the call leaves it
    // untouched.
    VariantInit(&out);
    if (sign) m.signer->SignMessage(in, &out);
    else m.recipients->EncryptMessage(3, in, &out);
    std::string bytes;
    VariantToBytes(out, bytes);
    VariantClear(&in);
    VariantClear(&out);
    return bytes.size();
}

// Indexed by the sign flag: [0] is encryption, [1] is signing. Zero means that OpenSSL's run has
// not happened yet.
double openssl_seconds[2] = {0, 0};

void BM_Smime(benchmark::State& state, bool sign, Path path) {
    const bool ours = path != Path::kOpenssl;
    Material& m = TheMaterial();
    if (!m.ready) {
        state.SkipWithError("the test key could not be made");
        return;
    }
    size_t size = 0;
    // A clock of its own, because the ratio needs this run's time per iteration inside the
    // function.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        size = path == Path::kBuildStep ? BuildStep(m, sign)
             : path == Path::kMember    ? Member(m, sign)
             : sign                     ? OpensslSign(m)
                                        : OpensslEncrypt(m);
    }
    if (size == 0) state.SkipWithError("nothing was produced");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kContentSize));
    // The library may call this function several times with growing iteration counts; each OpenSSL
    // run overwrites the last, so the final one counts. If OpenSSL takes 4 ms and ours 5 ms, the
    // counter is 0.8. When a filter leaves the OpenSSL row out, there is no counter.
    if (!ours) openssl_seconds[sign] = seconds;
    else if (openssl_seconds[sign] > 0) state.counters["vs_openssl"] = openssl_seconds[sign] / seconds;
}

// The OpenSSL row is registered ahead of ours because benchmarks normally run in this order and
// ours read the time it stores.
BENCHMARK_CAPTURE(BM_Smime, sign_openssl, true, Path::kOpenssl)->Name("Smime/sign_1MiB/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Smime, sign_build, true, Path::kBuildStep)->Name("Smime/sign_1MiB/quillpost_build")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Smime, sign_member, true, Path::kMember)->Name("Smime/sign_1MiB/quillpost_member")->Unit(benchmark::kMillisecond);
// Encryption has its own baseline slot, so this row too must stay ahead of the two that follow.
BENCHMARK_CAPTURE(BM_Smime, encrypt_openssl, false, Path::kOpenssl)
    ->Name("Smime/encrypt_3des_1MiB/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Smime, encrypt_build, false, Path::kBuildStep)
    ->Name("Smime/encrypt_3des_1MiB/quillpost_build")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Smime, encrypt_member, false, Path::kMember)
    ->Name("Smime/encrypt_3des_1MiB/quillpost_member")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillpost

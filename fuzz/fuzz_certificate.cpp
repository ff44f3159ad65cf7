// Fuzzes the readers of certificate input that no MAC guards: certificate files and blobs (DER,
// PEM, PKCS #7 bundles), the usage and validity checks on what they yield, and PFX blobs without a
// MAC, whose bags go straight to the bag walker. Nothing may crash or leak, the first certificate
// must be the first of all, and a failed PFX read must give no certificates.
#include "security/cert_store.h"
#include "security/certificate_file.h"
#include "security/certificate_usage.h"
#include "security/pfx_loader.h"

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void CheckCertificate(X509* certificate) {
    quillpost::SigningUsageProblem(certificate);
    quillpost::EncryptionUsageProblem(certificate);
    quillpost::ValidityProblem(certificate);
    quillpost::SubjectText(certificate);
}

void Check(std::string_view input) {
    const std::vector<quillpost::X509Ptr> certificates = quillpost::ReadCertificates(input);
    const quillpost::X509Ptr first = quillpost::FirstCertificate(input);
    if (certificates.empty() != (first == nullptr)) __builtin_trap();
    if (first && X509_cmp(first.get(), certificates.front().get()) != 0) __builtin_trap();
    for (const quillpost::X509Ptr& certificate : certificates) CheckCertificate(certificate.get());

    const quillpost::PfxContents pfx = quillpost::ReadPfx(input, "");
    if (pfx.error != 0 && !pfx.certificates.empty()) __builtin_trap();
    for (const quillpost::KeyedCertificate& entry : pfx.certificates) {
        if (!entry.certificate) __builtin_trap();
        CheckCertificate(entry.certificate.get());
    }
}

}  // namespace

// OpenSSL's provider and method caches fill on first use and stay: fill them before the leak check
// of each input starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Check("-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n");
    Check(std::string_view("\x30\x03\x02\x01\x03", 5));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

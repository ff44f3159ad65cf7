/*
 * Turns the bytes of a certificate file or blob into owned X.509 handles by trying one encoding
 * after another: a DER certificate, DER PKCS #7, PEM certificates, then PEM PKCS #7. A DER form
 * that parses ends the search, even a bundle that carries no certificates.
 */
#include "security/certificate_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace quillpost {
namespace {

std::vector<X509Ptr> BundleCertificates(PKCS7* p7) {
    std::vector<X509Ptr> certificates;
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->cert) return certificates;
    // The stack and its entries belong to p7, so each one goes through ShareCertificate; wrapping
    // the bare pointer would free it twice.
    for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i)
        certificates.push_back(ShareCertificate(sk_X509_value(p7->d.sign->cert, i)));
    return certificates;
}

}  // namespace

std::vector<X509Ptr> ReadCertificates(std::string_view bytes) {
    std::vector<X509Ptr> certificates;
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    const long size = static_cast<long>(bytes.size());
    if (X509* certificate = d2i_X509(nullptr, &der, size)) {
        certificates.emplace_back(certificate);
        return certificates;
    }
    // The d2i functions may move the pointer they are given, so the second attempt starts again at
    // the first byte.
    der = reinterpret_cast<const unsigned char*>(bytes.data());
    if (const Pkcs7Ptr p7{d2i_PKCS7(nullptr, &der, size)}) return BundleCertificates(p7.get());
    if (BioPtr bio = MemoryBio(bytes)) {
        while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certificates.emplace_back(certificate);
    }
    if (certificates.empty()) {
        if (BioPtr bio = MemoryBio(bytes)) {
            const Pkcs7Ptr p7{PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr)};
            certificates = BundleCertificates(p7.get());
        }
    }
    // The PEM loop ends on a failed read, which leaves an error queued.
    ERR_clear_error();
    return certificates;
}

X509Ptr FirstCertificate(std::string_view bytes) {
    std::vector<X509Ptr> certificates = ReadCertificates(bytes);
    return certificates.empty() ? nullptr : std::move(certificates.front());
}

}  // namespace quillpost

/*
 * Decides from a certificate's own extensions and dates whether it fits signing, encryption or the
 * present time. The checks return an empty string for no objection and otherwise a reason, which
 * WrongUsageText can wrap into the full error text. An absent usage extension restricts nothing.
 */
#include "security/certificate_usage.h"

#include "security/cert_store.h"
#include "security/crypto_codes.h"

#include <openssl/x509v3.h>

namespace quillpost {
namespace {

bool HasKeyUsage(X509* certificate) { return (X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) != 0; }

std::string Of(X509* certificate) { return " (" + SubjectText(certificate) + ")"; }

}  // namespace

std::string SigningUsageProblem(X509* certificate) {
    if (HasKeyUsage(certificate) && (X509_get_key_usage(certificate) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0)
        return "its key usage allows neither digitalSignature nor nonRepudiation" + Of(certificate);
    // Key usage and extended key usage are separate limits, so a certificate that passed the first
    // test can still be refused here.
    if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0 &&
        (X509_get_extended_key_usage(certificate) & (XKU_SMIME | XKU_ANYEKU)) == 0) {
        return "its extended key usage allows neither emailProtection nor anyExtendedKeyUsage" + Of(certificate);
    }
    return {};
}

std::string EncryptionUsageProblem(X509* certificate) {
    if (!HasKeyUsage(certificate)) return {};
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    const int kind = key ? EVP_PKEY_get_base_id(key) : 0;
    const uint32_t usage = X509_get_key_usage(certificate);
    // An RSA certificate with only digitalSignature is refused here, while one with
    // keyEncipherment as well passes. Other key kinds, and a key that cannot be read (kind 0),
    // meet no objection.
    if (kind == EVP_PKEY_RSA && (usage & KU_KEY_ENCIPHERMENT) == 0)
        return "its key usage lacks keyEncipherment, which an RSA recipient needs" + Of(certificate);
    if (kind == EVP_PKEY_EC && (usage & KU_KEY_AGREEMENT) == 0)
        return "its key usage lacks keyAgreement, which an EC recipient needs" + Of(certificate);
    return {};
}

std::string WrongUsageText(std::string_view reason, std::string_view tag) {
    return "The certificate is not valid for the requested usage: " + std::string(reason) + "\r\nNativeErrorCode: " +
           std::to_string(static_cast<int32_t>(crypto_code::kWrongUsage)) + " " + std::string(tag) + "\r\n";
}

std::string ValidityProblem(X509* certificate) {
    // A negative result means the time lies before now.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0) return "expired";
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0) return "not yet valid";
    return {};
}

}  // namespace quillpost

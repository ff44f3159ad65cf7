// S/MIME from the command line. The objects come from the Mail object itself (SignerCert,
// RecipientsCerts) and are filled through their interfaces; `cert show` reads certificates the way
// the Certificate object does and prints what a person checks before trusting one.
#include "tools/quillpost/smime_options.h"

#include "compose/resource_read.h"
#include "platform/automation/bytes_variant.h"
#include "security/cert_store.h"
#include "security/certificate.h"
#include "security/certificate_file.h"
#include "security/certificate_usage.h"
#include "security/certificate_object.h"
#include "tools/quillpost/argument_value.h"
#include "tools/quillpost/cli_error.h"
#include "tools/quillpost/password_prompt.h"
#include "tools/quillpost/script_host.h"
#include "tools/quillpost/send_options.h"

#include <quillpost/imail.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <iostream>

namespace quillpost::cli {
namespace {

// Asks the object on which the call failed, so it has to be the same one. A null text gives an
// empty reason, and line breaks become spaces to keep the message on one line.
std::string ErrorOf(ICertificate* certificate) {
    Bstr text;
    certificate->GetLastError(text.Out());
    std::string reason = Utf8FromWide({text.get() ? text.get() : u"", SysStringLen(text.get())});
    for (size_t at; (at = reason.find("\r\n")) != std::string::npos;) reason.replace(at, 2, " ");
    return reason;
}

std::string PfxPassword(const std::string& file) {
    // A variable that is set but empty still counts: it gives the empty password and no prompt.
    if (const char* fromEnvironment = std::getenv("QUILLPOST_PFX_PASSWORD")) return fromEnvironment;
    return PromptPassword("Password for " + file + ": ", "QUILLPOST_PFX_PASSWORD");
}

std::string Field(BIO* bio) {
    char* data = nullptr;
    // The bytes belong to the BIO, so they are copied into the string before the caller's BIO is
    // freed.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string Name(const X509_NAME* name) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // Without the ESC_MSB flag, letters outside ASCII come out as UTF-8 and not as backslash
    // escapes.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    return Field(bio.get());
}

std::string Time(const ASN1_TIME* time) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    ASN1_TIME_print(bio.get(), time);
    return Field(bio.get());
}

std::string Usage(X509* certificate) {
    std::string usage;
    const uint32_t keyUsage = X509_get_key_usage(certificate);
    static const std::pair<uint32_t, const char*> kKeyUsages[] = {
        {KU_DIGITAL_SIGNATURE, "digitalSignature"}, {KU_NON_REPUDIATION, "nonRepudiation"},
        {KU_KEY_ENCIPHERMENT, "keyEncipherment"}, {KU_KEY_CERT_SIGN, "keyCertSign"}};
    // OpenSSL returns UINT32_MAX, all bits set, when the extension is absent; without that test
    // such a certificate would list every usage in the table. Key usages come first and extended
    // ones join the same list, as in "digitalSignature, emailProtection".
    for (const auto& [bit, name] : kKeyUsages)
        if (keyUsage != UINT32_MAX && (keyUsage & bit)) usage += std::string(usage.empty() ? "" : ", ") + name;
    const uint32_t extended = X509_get_extended_key_usage(certificate);
    static const std::pair<uint32_t, const char*> kExtended[] = {
        {XKU_SMIME, "emailProtection"}, {XKU_SSL_SERVER, "serverAuth"}, {XKU_SSL_CLIENT, "clientAuth"}};
    for (const auto& [bit, name] : kExtended)
        if (extended != UINT32_MAX && (extended & bit)) usage += std::string(usage.empty() ? "" : ", ") + name;
    return usage.empty() ? "any" : usage;
}

// The key and the other X509 fields are borrowed from the certificate and not freed here. A public
// key that cannot be decoded prints as "none 0 bits", and a validity problem follows the dates in
// brackets.
void Print(X509* certificate, bool hasKey, std::ostream& out) {
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    out << "Subject: " << Name(X509_get_subject_name(certificate)) << "\n"
        << "Issuer: " << Name(X509_get_issuer_name(certificate)) << "\n"
        << "Valid: " << Time(X509_get0_notBefore(certificate)) << " to " << Time(X509_get0_notAfter(certificate))
        << (ValidityProblem(certificate).empty() ? "" : " (" + ValidityProblem(certificate) + ")") << "\n"
        << "Key: " << (key ? OBJ_nid2sn(EVP_PKEY_base_id(key)) : "none") << " " << (key ? EVP_PKEY_bits(key) : 0)
        << " bits" << (hasKey ? ", private key present" : "") << "\n"
        << "Usage: " << Usage(certificate) << "\n";
}

// A Certificate object holding the certificate, loaded from its DER bytes.
ComPtr<ICertificate> CertificateObjectFor(X509* certificate) {
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, so it has to be released with
    // OPENSSL_free.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) throw AutomationError("cannot encode a certificate");
    VARIANT bytes;
    BytesToVariant(std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(length)), &bytes);
    OPENSSL_free(der);
    ComPtr<ICertificate> object = NewCertificate();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    object->LoadCert(bytes, &loaded);
    // Cleared before the result is judged, so that the throw below does not leak the bytes.
    VariantClear(&bytes);
    if (loaded != VARIANT_TRUE) throw AutomationError("cannot load a certificate: " + ErrorOf(object.get()));
    return object;
}

// A password is asked for only for a file that is a PKCS #12 structure at all.
bool LooksLikePfx(const std::string& bytes) {
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    // Only the outer structure is parsed, which needs no password; a wrong password therefore
    // plays no part here. d2i_PKCS12 moves the pointer it is given, and PKCS12_free accepts null.
    PKCS12* p12 = d2i_PKCS12(nullptr, &der, static_cast<long>(bytes.size()));
    const bool parsed = p12 != nullptr;
    PKCS12_free(p12);
    return parsed;
}

}  // namespace

// Works through the signer, the cipher and then the recipients, and throws at the first problem.
// What was set or added before the throw stays in the Mail object, so a caller should not go on to
// send with it.
void UseSmime(IDispatch* mail, const SendOptions& options) {
    ComPtr<IMail> object;
    if (Failed(ComPtr<IDispatch>(mail).As(&object))) throw AutomationError("the object is no Mail object");
    if (!options.signPfx.empty()) {
        const std::string& pfx = options.signPfx;
        ComPtr<ICertificate> signer;
        // The signer is loaded into the object the Mail object hands out; no put call follows.
        object->get_SignerCert(signer.Out());
        VARIANT_BOOL loaded = VARIANT_FALSE;
        // The outcome is read from loaded, which starts as false, so a call that fails without
        // setting it counts as a failure. The temporary strings live until the call returns.
        signer->LoadPFXFromFile(BstrFromArgument(pfx).get(), BstrFromArgument(PfxPassword(pfx)).get(), 0x1000, &loaded);
        if (loaded != VARIANT_TRUE) throw UsageError("--sign " + pfx + ": " + ErrorOf(signer.get()));
        // The usage check takes the X509 itself, which is reached through the implementation
        // class. It runs after the load, since there is no certificate to judge before it.
        const CCertificate* own = dynamic_cast<CCertificate*>(signer.get());
        if (const std::string problem = SigningUsageProblem(own->Certificate()); !problem.empty())
            throw UsageError("--sign " + pfx + ": the certificate cannot sign mail: " + problem);
        signer->put_DigestAlgorithm(BstrFromArgument(options.digest).get());
    }
    // Set on each call, also when there is nobody to encrypt for.
    object->put_EncryptionAlgorithm(options.cipher);
    ComPtr<ICertificateCollection> recipients;
    object->get_RecipientsCerts(recipients.Out());
    // One file may hold several certificates, and each becomes a recipient: a single certificate
    // and a bundle of three make four Add calls. Nothing here filters duplicates, so a file named
    // twice is added twice.
    for (const std::string& file : options.encryptTo) {
        std::string bytes, error;
        if (!ReadFileToString(file, "[CERTFile]", bytes, error)) throw UsageError("--encrypt-to " + file + ": " + error);
        std::vector<X509Ptr> certificates = ReadCertificates(bytes);
        if (certificates.empty()) {
            // The object's own words for what is wrong with the file.
            ComPtr<ICertificate> certificate = NewCertificate();
            VARIANT_BOOL loaded = VARIANT_FALSE;
            // Loaded only for its error text; this branch throws even if the load succeeds.
            certificate->LoadCertFromFile(BstrFromArgument(file).get(), &loaded);
            throw UsageError("--encrypt-to " + file + ": " + (loaded == VARIANT_TRUE ? "no certificate" : ErrorOf(certificate.get())));
        }
        for (const X509Ptr& each : certificates) {
            // A forbidden usage ends the run, while a validity problem only warns. The usage comes
            // first, so no warning promises encryption for a certificate that is then refused.
            if (const std::string problem = EncryptionUsageProblem(each.get()); !problem.empty())
                throw UsageError("--encrypt-to " + file + ": the message cannot be encrypted for it: " + problem);
            if (const std::string validity = ValidityProblem(each.get()); !validity.empty()) {
                std::cerr << "quillpost: warning: --encrypt-to " << file << ": the certificate of "
                          << SubjectText(each.get()) << " is " << validity
                          << "; the message is encrypted for it all the same\n";
            }
            recipients->Add(CertificateObjectFor(each.get()).get());
        }
    }
}

int RunCert(const std::vector<std::string>& arguments) {
    constexpr const char* kUsage = "usage: quillpost cert show FILE | quillpost cert show --store NAME [--machine]\n";
    // Comes before the argument checks, so that a request for help is not answered with a usage
    // error.
    if (AsksForHelp(arguments)) {
        std::cout << kUsage;
        return kExitOk;
    }
    // The count is tested first, which makes arguments[0] and arguments[1] valid from here on.
    if (arguments.size() < 2 || arguments[0] != "show") throw UsageError(std::string("cert: ") + kUsage);
    if (arguments[1] == "--store") {
        // Three arguments are "show --store NAME"; a fourth is accepted only if it is "--machine",
        // and it switches from the current user's store to the machine's.
        if (arguments.size() < 3 || arguments.size() > 4 || (arguments.size() == 4 && arguments[3] != "--machine")) {
            throw UsageError(std::string("cert: ") + kUsage);
        }
        const StoreLocation location = arguments.size() == 4 ? StoreLocation::kLocalMachine : StoreLocation::kCurrentUser;
        const CertStoreContents store = ReadCertStore(location, arguments[2]);
        if (store.error != 0) throw AutomationError("cannot read the store " + arguments[2] + " (error " +
                                                    std::to_string(store.error) + ")");
        // A store without certificates prints nothing and still returns success.
        for (size_t i = 0; i < store.certificates.size(); ++i) {
            if (i > 0) std::cout << "\n";
            Print(store.certificates[i].certificate.get(), store.certificates[i].key != nullptr, std::cout);
        }
        return kExitOk;
    }
    if (arguments.size() != 2) throw UsageError(std::string("cert: ") + kUsage);
    const std::string& file = arguments[1];
    std::string bytes, error;
    if (!ReadFileToString(file, {}, bytes, error)) throw AutomationError("cannot read " + file + ": " + error);
    // A certificate file (every certificate of a bundle), or a PFX whose password is asked for.
    if (const std::vector<X509Ptr> certificates = ReadCertificates(bytes); !certificates.empty()) {
        for (const X509Ptr& each : certificates) {
            // Comparing addresses finds the first element, so blank lines stand between
            // certificates and not before the first.
            if (&each != &certificates.front()) std::cout << "\n";
            Print(each.get(), false, std::cout);
        }
        return kExitOk;
    }
    ComPtr<ICertificate> certificate = NewCertificate();
    VARIANT_BOOL loaded = VARIANT_FALSE;
    certificate->LoadCertFromFile(BstrFromArgument(file).get(), &loaded);
    // The PFX load is tried only after the plain load has failed, so a readable certificate never
    // leads to a password prompt. Both attempts share the object and loaded, so the one check
    // below covers either.
    if (loaded != VARIANT_TRUE && LooksLikePfx(bytes)) {
        certificate->LoadPFXFromFile(BstrFromArgument(file).get(), BstrFromArgument(PfxPassword(file)).get(), 0x1000,
                                     &loaded);
    }
    if (loaded != VARIANT_TRUE) throw AutomationError(file + ": " + ErrorOf(certificate.get()));
    // The implementation class gives the X509 and tells whether a private key came with it, which
    // Print reports on the "Key:" line.
    const CCertificate* loadedCertificate = dynamic_cast<CCertificate*>(certificate.get());
    Print(loadedCertificate->Certificate(), loadedCertificate->HasKey(), std::cout);
    return kExitOk;
}

}  // namespace quillpost::cli

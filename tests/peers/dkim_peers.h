// Signing material and independent verifiers for the DomainKeys/DKIM tests: an RSA key with its
// self-signed certificate and PFX files made by the openssl program, and the verdicts of dkimpy
// and Perl's Mail::DKIM on a message, each answering the key lookup from the test's own record.
#pragma once

#include "tests/test_support.h"

#include <string>
#include <string_view>

namespace quillpost::test {

class SigningKeys {
public:
    // Made once per test program: key.pem, cert.pem (key and certificate, PEM), signer.pfx
    // (password kPassword), legacy.pfx (RC2/3DES, same password), certs-only.pfx (no key).
    static const SigningKeys& Get();

    static constexpr const char* kPassword = "s3cret";
    static constexpr const char* kSubject = "Quillpost DKIM Signer";
    std::string Path(std::string_view file) const { return (dir_.path() / file).string(); }
    const std::string& PublicKey() const { return spki_; }  // base64 DER SubjectPublicKeyInfo
    // The TXT record a domain owner publishes for the key.
    std::string Record() const { return "v=DKIM1; k=rsa; p=" + spki_; }

private:
    SigningKeys();
    TempDir dir_;
    std::string spki_;
};

struct Verdicts {
    bool dkimpy = false;    // dkimpy's verdict on the DKIM-Signature
    std::string dkim;       // Mail::DKIM on the DKIM-Signature: "pass", "fail (...)", ...; "" when absent
    std::string domainKey;  // Mail::DKIM on the DomainKey-Signature
};
// Both verifiers on the exact bytes, the key published as SELECTOR._domainkey.DOMAIN.
Verdicts Verify(std::string_view message, std::string_view selector, std::string_view domain,
                const std::string& record = SigningKeys::Get().Record());

// Runs a command line through the shell; its standard output. Fails the test on a non-zero exit.
std::string RunCommand(const std::string& command);
std::string ShellQuote(std::string_view text);

}  // namespace quillpost::test

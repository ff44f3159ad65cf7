// Signing material and independent verifiers for the DomainKeys/DKIM tests: an RSA key with its
// self-signed certificate and PFX files made by the openssl program, and the verdicts of dkimpy
// and Perl's Mail::DKIM on a message, each answering the key lookup from the test's own record.
#pragma once

#include "tests/test_support.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillpost::test {

class SigningKeys {
public:
    // Made once per test program: key.pem, cert.pem (key and certificate, PEM), signer.pfx
    // (password kPassword), legacy.pfx (RC2/3DES, same password), legacy-rc2.pfx (the key sealed
    // with RC2-40), certs-only.pfx (no key), and an
    // Ed25519 key: ed25519.pem (private, mode 0600) and ed25519.pub.
    static const SigningKeys& Get();

    static constexpr const char* kPassword = "s3cret";
    static constexpr const char* kSubject = "Quillpost DKIM Signer";
    std::string Path(std::string_view file) const { return (dir_.path() / file).string(); }
    const std::string& PublicKey() const { return spki_; }  // base64 DER SubjectPublicKeyInfo
    // The TXT record a domain owner publishes for the key.
    std::string Record() const { return "v=DKIM1; k=rsa; p=" + spki_; }
    // The record of the Ed25519 key: p= is the raw 32-byte public key (RFC 8463).
    std::string Ed25519Record() const { return "v=DKIM1; k=ed25519; p=" + ed25519_; }

private:
    SigningKeys();
    TempDir dir_;
    std::string spki_;
    std::string ed25519_;
};

struct Verdicts {
    bool dkimpy = false;     // dkimpy passes every DKIM-Signature (and there is one)
    int dkimpyCount = 0;     // DKIM-Signatures dkimpy judged
    std::string dkim;        // strict Mail::DKIM on the RSA DKIM-Signature: "pass", "fail (...)", ...; "" when absent
    std::string dkimAlgorithm;  // that signature's a= tag
    std::string ed25519;     // strict Mail::DKIM on the ed25519-sha256 DKIM-Signature
    std::string domainKey;   // Mail::DKIM on the DomainKey-Signature
};
// Both verifiers on the exact bytes, the key published as SELECTOR._domainkey.DOMAIN, and any more
// records as (selector, TXT) pairs under the same domain.
Verdicts Verify(std::string_view message, std::string_view selector, std::string_view domain,
                const std::string& record = SigningKeys::Get().Record(),
                const std::vector<std::pair<std::string, std::string>>& moreRecords = {});

// A settings or key file only its owner can read, as the signer expects secrets to be kept.
void WritePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// Runs a command line through the shell; its standard output. Fails the test on a non-zero exit.
std::string RunCommand(const std::string& command);
std::string ShellQuote(std::string_view text);

}  // namespace quillpost::test

// The S/MIME test PKI (tests/peers/make_smime_pki.sh), made with the openssl program when first
// asked for and kept for the test program's life; no key material is committed.
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/test_support.h"

#include <string>
#include <string_view>

namespace quillpost::test {

class SmimePki {
public:
    static const SmimePki& Shared();
    // ca.crt, signer.crt/.key, recip.crt/.key, recip2.crt/.key, signer-pw.pfx (password "s3cret"),
    // signer-empty.pfx, signer-legacy.pfx, signer-legacy-rc2.pfx (key sealed with RC2-40), certs-only.pfx, recip.der, recip.p7b, both.p7b, both.pem,
    // ec.crt/.key, ed25519.crt, expired.crt (recip's key), and with .crt, .key and .pfx (empty
    // password): encipher-only, tls-client, sign-only, ec-sign-only.
    std::string Path(std::string_view file) const { return (dir_.path() / file).string(); }

private:
    SmimePki();
    TempDir dir_;
};

}  // namespace quillpost::test

// A validating resolver for the DANE tests: unbound on 127.0.0.53 of the private network, serving
// a zone signed at test time (ldns-signzone, keys made by ldns-keygen) with its trust anchor, and an
// unsigned zone beside it whose answers carry no AD bit. /etc/resolv.conf names it while it lives.
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/peers/private_network.h"
#include "tests/test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace quillpost::test {

class ValidatingDnsServer {
public:
    // The records are zone-file lines relative to their zone's origin ("mx IN A 127.0.0.25").
    ValidatingDnsServer(const std::string& signedZone, const std::vector<std::string>& signedRecords,
                        const std::string& unsignedZone, const std::vector<std::string>& unsignedRecords);

private:
    TempDir dir_;
    std::unique_ptr<PeerProcess> process_;
    std::unique_ptr<ResolverOverride> resolver_;
};

// The hex SHA-256 of a certificate's public key (the "x 1 1" association data of a TLSA record).
std::string KeyHash(const std::string& certificate);

// A self-signed certificate no trust store holds, for an exchanger only DANE-EE vouches for.
class SelfSignedCertificate {
public:
    SelfSignedCertificate();
    std::string cert() const { return (dir_.path() / "s.crt").string(); }
    std::string key() const { return (dir_.path() / "s.key").string(); }

private:
    TempDir dir_;
};

}  // namespace quillpost::test

// A throw-away PKI for the TLS tests, made with the openssl program when first asked for and kept
// for the life of the test program (no key material is committed): a test CA, and server
// certificates for localhost (with 127.0.0.1 and ::1), for another name, an expired one, one for
// client authentication only, and one from a CA the client does not trust.
#pragma once

#include "tests/test_support.h"

#include <string>

namespace quillpost::test {

// kTestDomains holds every name of the direct-delivery domains one.test to four.test and dane.test
// (*.one.test, ...).
enum class ServerCertificate { kLocalhost, kWrongName, kExpired, kClientUsageOnly, kUnknownCa, kTestDomains };

class TestPki {
public:
    // Throws std::runtime_error when the openssl program fails.
    static const TestPki& Shared();

    // The test CA's certificate, for SSL_CERT_FILE.
    std::string caFile() const { return File("ca.crt"); }
    std::string certFile(ServerCertificate which) const { return File(Name(which) + ".crt"); }
    std::string keyFile(ServerCertificate which) const { return File(Name(which) + ".key"); }

private:
    TestPki();
    static std::string Name(ServerCertificate which);
    std::string File(const std::string& name) const { return (dir_.path() / name).string(); }
    TempDir dir_;
};

}  // namespace quillpost::test

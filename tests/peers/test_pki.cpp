// Making the test PKI with the openssl program: EC keys (quick to make), a CA of two days, and the
// expired certificate through "openssl ca", which alone can set dates in the past.
#include "tests/peers/test_pki.h"

#include <cstdlib>
#include <stdexcept>

namespace quillpost::test {
namespace {

// Builds a folder of keys and certificates once and hands out paths into it. The constructor
// writes this script to the temporary folder and runs it there, and the accessors in the header
// turn an enumerator into a file name through Name(). The first argument of each server or key
// call is therefore the stem that Name() must return. Because of "set -e" the first failing
// command ends the script, and its status is what the constructor checks. The CAs have to be made
// before the certificates they sign.
constexpr const char* kScript = R"(set -e
key() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.csr -subj "/CN=$2"; }
authority() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.crt -days 2 \
    -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}
extensions() { printf "subjectAltName=$2\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=$3\n" > $1.ext; }
server() { # name CN SAN usage CA
  key $1 $2; extensions $1 "$3" $4
  openssl x509 -req -in $1.csr -CA $5.crt -CAkey $5.key -CAcreateserial -days 2 -out $1.crt -extfile $1.ext
}
authority ca "Quillpost Test CA"
authority other-ca "Untrusted Test CA"
server localhost localhost "DNS:localhost,IP:127.0.0.1,IP:::1" serverAuth ca
server wrong-name wrong.example "DNS:wrong.example" serverAuth ca
server client-usage localhost "DNS:localhost,IP:127.0.0.1" clientAuth ca
server test-domains one.test "DNS:*.one.test,DNS:*.two.test,DNS:*.three.test,DNS:*.four.test,DNS:*.dane.test" serverAuth ca
server unknown-ca localhost "DNS:localhost,IP:127.0.0.1" serverAuth other-ca
key expired localhost; extensions expired "DNS:localhost,IP:127.0.0.1" serverAuth
printf "[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n" > ca.cnf
: > index.txt; echo 01 > serial
openssl ca -batch -config ca.cnf -cert ca.crt -keyfile ca.key -in expired.csr -out expired.crt -notext \
  -startdate 20200101000000Z -enddate 20200102000000Z -extfile expired.ext
)";

}  // namespace

// The local static is built on the first call and shared by later ones, also when threads race to
// be first. If the constructor throws, nothing is kept and the next call tries again.
const TestPki& TestPki::Shared() {
    static const TestPki pki;
    return pki;
}

TestPki::TestPki() {
    WriteFile(dir_.path() / "make.sh", kScript);
    // The log's name is relative, so it lands in the folder the command has changed to, where the
    // exception below reads it back.
    const std::string command = "cd '" + dir_.path().string() + "' && sh make.sh >make.log 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make the test PKI: " + ReadFile(dir_.path() / "make.log"));
}

// These stems have to match the names in kScript: kExpired gives "expired", hence expired.crt and
// expired.key. A new enumerator needs a case here and a certificate in the script.
std::string TestPki::Name(ServerCertificate which) {
    switch (which) {
        case ServerCertificate::kLocalhost: return "localhost";
        case ServerCertificate::kWrongName: return "wrong-name";
        case ServerCertificate::kExpired: return "expired";
        case ServerCertificate::kClientUsageOnly: return "client-usage";
        case ServerCertificate::kUnknownCa: return "unknown-ca";
        case ServerCertificate::kTestDomains: return "test-domains";
    }
    return {};
}

}  // namespace quillpost::test

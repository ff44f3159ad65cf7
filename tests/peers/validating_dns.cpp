// The zones are signed with ECDSA P-256 keys made for each fixture; signatures expire four weeks
// after signing, so nothing signed is kept between runs.
#include "tests/peers/validating_dns.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quillpost::test {
namespace {

// Puts a signed and an unsigned zone behind one local unbound and makes the test process resolve
// through it. The server's constructor runs in a fixed order: enter the network, write the zones,
// sign one, start unbound, and switch the resolver last. This address ties the steps together,
// being the zones' name server, unbound's interface and the resolver override. KeyHash and
// SelfSignedCertificate stand apart from the server and supply the certificate side of a DANE
// test.
constexpr const char* kAddress = "127.0.0.53";

std::string Zone(const std::string& origin, const std::vector<std::string>& records) {
    std::string zone = "$ORIGIN " + origin + ".\n$TTL 300\n@ IN SOA ns." + origin + ". hostmaster." + origin +
                       ". 1 3600 600 86400 300\n@ IN NS ns." + origin + ".\nns IN A " + kAddress + "\n";
    for (const std::string& record : records) zone += record + "\n";
    return zone;
}

}  // namespace

ValidatingDnsServer::ValidatingDnsServer(const std::string& signedZone, const std::vector<std::string>& signedRecords,
                                         const std::string& unsignedZone,
                                         const std::vector<std::string>& unsignedRecords) {
    // This comes before unbound is started, because a child process inherits its parent's network.
    EnterPrivateNetwork();
    const std::string dir = dir_.path().string();
    WriteFile(dir_.path() / "signed.zone", Zone(signedZone, signedRecords));
    WriteFile(dir_.path() / "unsigned.zone", Zone(unsignedZone, unsignedRecords));
    // ldns-keygen prints the base name of the files it writes, which the shell keeps in KSK (made
    // with -k) and ZSK. The key-signing key's DS record becomes the trust anchor. The steps are
    // joined with &&, so a failure in one of them reaches the status checked below.
    const std::string sign = "cd '" + dir + "' && (KSK=$(ldns-keygen -a ECDSAP256SHA256 -k " + signedZone +
                             ") && ZSK=$(ldns-keygen -a ECDSAP256SHA256 " + signedZone +
                             ") && ldns-signzone -f signed.zone.signed -o " + signedZone +
                             " signed.zone $ZSK $KSK && cp $KSK.ds anchor.ds) >sign.log 2>&1";
    if (std::system(sign.c_str()) != 0)
        throw std::runtime_error("the test zone could not be signed: " + ReadFile(dir_.path() / "sign.log"));
    // The zones feed the resolver (for-upstream) instead of answering clients directly
    // (for-downstream), so their data passes through the validator. Without the nodefault line
    // unbound would answer for "test." from its built-in empty zone. With fallback off, a zone
    // that fails to load isn't looked up elsewhere.
    WriteFile(dir_.path() / "unbound.conf",
              "server:\n    interface: " + std::string(kAddress) +
                  "\n    do-ip6: no\n    username: \"\"\n    chroot: \"\"\n    directory: \"" + dir +
                  "\"\n    pidfile: \"\"\n    use-syslog: no\n    logfile: \"" + dir +
                  "/unbound.log\"\n    access-control: 127.0.0.0/8 allow\n    module-config: \"validator iterator\"\n"
                  "    local-zone: \"test.\" nodefault\n    trust-anchor-file: \"" + dir + "/anchor.ds\"\n"
                  "auth-zone:\n    name: \"" + signedZone + ".\"\n    zonefile: \"" + dir +
                  "/signed.zone.signed\"\n    for-downstream: no\n    for-upstream: yes\n    fallback-enabled: no\n"
                  "auth-zone:\n    name: \"" + unsignedZone + ".\"\n    zonefile: \"" + dir +
                  "/unsigned.zone\"\n    for-downstream: no\n    for-upstream: yes\n    fallback-enabled: no\n"
                  "remote-control:\n    control-enable: no\n");
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/sbin/unbound", "-d", "-c", (dir_.path() / "unbound.conf").string()});
    if (!process_->WaitUntilListening(53, std::chrono::seconds(15)))
        throw std::runtime_error("unbound did not start: " + ReadFile(dir_.path() / "unbound.log"));
    // Set only once unbound is listening. As the last member it is also destroyed first, so the
    // override ends before unbound stops.
    resolver_ = std::make_unique<ResolverOverride>(kAddress);
}

// The pipeline hashes the public key in DER form, not the whole certificate. With -r the digest is
// printed first, so the first 64 characters are the 32 bytes in hex.
std::string KeyHash(const std::string& certificate) {
    const std::string command = "openssl x509 -in '" + certificate +
                                "' -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("openssl did not run");
    char hex[65] = {};
    const size_t got = fread(hex, 1, 64, pipe);
    pclose(pipe);
    if (got != 64) throw std::runtime_error("no key hash for " + certificate);
    return hex;
}

SelfSignedCertificate::SelfSignedCertificate() {
    const std::string command = "cd '" + dir_.path().string() +
                                "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                "-keyout s.key -out s.crt -days 2 -subj /CN=mx.dane.test >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
}

}  // namespace quillpost::test

// The check of the server's certificate: a chain to a root of the trust store, every certificate
// within its validity, a server-authentication usage (serverAuth, or either server-gated-cryptography
// usage), and the server's name (a host name against the certificate's DNS names, an IP literal
// against its IP addresses). The library runs the check during the handshake without ending it;
// the verdict is read afterwards, so that the caller decides whether a failed check ends the setup.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace quillpost {

// The verdict when there is no certificate to check or no name to check it against.
inline constexpr uint32_t kNoServerIdentity = 0x80090322;

// Sets the check up on a session before its handshake; sends the name (SNI) only for host names.
// False when the library refuses the name.
bool PrepareServerCheck(SSL* session, const std::string& serverName);
// 0 when the certificate was accepted; otherwise the library's verification code or kNoServerIdentity.
uint32_t ServerCertificateVerdict(const SSL* session, const std::string& serverName);

// One line on the session after its handshake, for the log and for a person who reads why a check
// failed: "TLSv1.3, TLS_AES_256_GCM_SHA384; subject CN=mail.example.com; issuer CN=Example CA;
// names DNS:mail.example.com, IP:192.0.2.1; valid from Jan  1 00:00:00 2027 GMT until ...".
std::string SessionSummary(const SSL* session);

}  // namespace quillpost

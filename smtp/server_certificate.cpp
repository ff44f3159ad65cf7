// Setting up and reading the server-certificate check of a TLS session.
#include "smtp/server_certificate.h"

#include <openssl/x509v3.h>

namespace quillpost {

bool PrepareServerCheck(SSL* session, const std::string& serverName) {
    X509_VERIFY_PARAM* check = SSL_get0_param(session);
    if (X509_VERIFY_PARAM_set_purpose(check, X509_PURPOSE_SSL_SERVER) != 1) return false;
    if (serverName.empty()) return true;
    // An address is matched against the certificate's IP addresses and is never sent as SNI
    // (RFC 6066 allows host names only).
    if (X509_VERIFY_PARAM_set1_ip_asc(check, serverName.c_str()) == 1) return true;
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(check, serverName.c_str(), serverName.size()) == 1 &&
           SSL_set_tlsext_host_name(session, serverName.c_str()) == 1;
}

uint32_t ServerCertificateVerdict(const SSL* session, const std::string& serverName) {
    if (serverName.empty() || SSL_get0_peer_certificate(session) == nullptr) return kNoServerIdentity;
    return static_cast<uint32_t>(SSL_get_verify_result(session));
}

}  // namespace quillpost

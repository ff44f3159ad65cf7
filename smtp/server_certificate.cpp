// Setting up and reading the server-certificate check of a TLS session.
#include "smtp/server_certificate.h"

#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <memory>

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

namespace {

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// What a print into a memory BIO wrote.
template <typename Print>
std::string Printed(Print print) {
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || print(bio.get()) <= 0) return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string NameText(const X509_NAME* name) {
    return Printed([name](BIO* bio) { return X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253); });
}

std::string TimeText(const ASN1_TIME* time) {
    return Printed([time](BIO* bio) { return ASN1_TIME_print(bio, time); });
}

// The DNS names and IP addresses of the subjectAltName extension.
std::string AlternativeNames(X509* certificate) {
    const auto names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) return {};
    std::string text;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        std::string one;
        if (name->type == GEN_DNS) {
            one = "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                       static_cast<size_t>(ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            const int length = ASN1_STRING_length(name->d.iPAddress);
            char address[INET6_ADDRSTRLEN] = {};
            if ((length == 4 || length == 16) &&
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), address,
                          sizeof address) != nullptr)
                one = std::string("IP:") + address;
        }
        if (one.empty()) continue;
        if (!text.empty()) text += ", ";
        text += one;
    }
    GENERAL_NAMES_free(names);
    return text;
}

}  // namespace

std::string SessionSummary(const SSL* session) {
    std::string summary = std::string(SSL_get_version(session)) + ", " + SSL_CIPHER_get_name(SSL_get_current_cipher(session));
    X509* certificate = SSL_get0_peer_certificate(session);
    if (certificate == nullptr) return summary + "; no certificate";
    const std::string names = AlternativeNames(certificate);
    summary += "; subject " + NameText(X509_get_subject_name(certificate)) + "; issuer " +
               NameText(X509_get_issuer_name(certificate)) + "; names " + (names.empty() ? "none" : names) +
               "; valid from " + TimeText(X509_get0_notBefore(certificate)) + " until " +
               TimeText(X509_get0_notAfter(certificate));
    // The names are the server's choice: a control byte in one would break the log's line.
    for (char& c : summary)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return summary;
}

}  // namespace quillpost

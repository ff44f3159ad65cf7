// The hints, each read from the failure's text and the session's dialogue.
#include "tools/quillpost/failure_hints.h"

#include "platform/system/error_text.h"
#include "platform/text/text_util.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace quillpost::cli {
namespace {

// The engine's texts carry system error codes in hexadecimal ("connect failed, error: 0x0000274d");
// each one is explained once, with its decimal number as the platform writes it.
void ExplainErrorCodes(std::ostream& out, const std::string& description) {
    // The search resumes one character past each match, so a description with several codes has
    // each of them examined.
    static constexpr std::string_view kMark = "error: 0x";
    std::vector<unsigned long> explained;
    for (size_t at = description.find(kMark); at != std::string::npos; at = description.find(kMark, at + 1)) {
        // The certificate check's code is the TLS library's, explained by ExplainCertificate.
        if (std::string_view(description).substr(0, at).ends_with("certificate ")) continue;
        // Parsing stops at the first character that is not a hexadecimal digit: "0x0000274d"
        // followed by other text gives 10061, the decimal form that is printed.
        const unsigned long code = std::strtoul(description.c_str() + at + kMark.size(), nullptr, 16);
        // Zero stands for no error or for missing digits, so neither gets a hint.
        if (code == 0 || std::find(explained.begin(), explained.end(), code) != explained.end()) continue;
        explained.push_back(code);
        // Trimming removes the line break a system text may end with; a code without a text prints
        // nothing.
        const std::string meaning = Trim(SystemMessageText(static_cast<uint32_t>(code)));
        if (!meaning.empty()) out << "quillpost: error " << code << ": " << meaning << "\n";
    }
}

// The check reports the library's verification code; a person wants its meaning and what mends it.
void ExplainCertificate(std::ostream& out, const std::string& description, const SessionLog& session) {
    static constexpr std::string_view kMark = "[SSL]server certificate error: 0x";
    const size_t at = description.find(kMark);
    if (at == std::string::npos) return;
    const long code = std::strtol(description.c_str() + at + kMark.size(), nullptr, 16);
    // Rejects the 0 that strtol returns when no digits follow and the huge value it returns on
    // overflow, before the code reaches the library.
    if (code <= 0 || code > 0xFFFF) return;
    out << "quillpost: the server's certificate was refused: " << X509_verify_cert_error_string(code) << "\n";
    const std::string validity = session.TlsField("valid");  // "from ... until ..."
    // Both validity hints depend on this separator; when it is absent they are left out and only
    // the refusal line above is printed.
    const size_t until = validity.find(" until ");
    switch (code) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: {
            // The certificate's list of names is preferred; its subject stands in when that list
            // is empty or "none".
            const std::string names = session.TlsField("names");
            out << "quillpost: the certificate is for "
                << (names.empty() || names == "none" ? session.TlsField("subject") : names)
                << ", not for the server's name; no other CA mends that (--insecure goes on anyway)\n";
            break;
        }
        case X509_V_ERR_CERT_HAS_EXPIRED:
            // " until " is 7 characters long, so what follows it is the end date.
            if (until != std::string::npos) out << "quillpost: the certificate expired on " << validity.substr(until + 7) << "\n";
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            // Skips the 5 characters of "from " and stops before the separator: in "from May 1
            // until June 1" it stands at 10, so 5 characters, "May 1", are taken.
            if (until != std::string::npos)
                out << "quillpost: the certificate is valid only from " << validity.substr(5, until - 5) << "\n";
            break;
        // These codes share one hint because in each the chain could not be tied to a trusted
        // issuer, whether a certificate is missing or self-signed.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            out << "quillpost: issued by " << session.TlsField("issuer")
                << ", which this system does not trust (--cafile FILE trusts another CA)\n";
            break;
        // Other codes get no advice beyond the library's own meaning, already printed.
        default: break;
    }
}

}  // namespace

// The checks are independent, so one failure can print several hints, and a description that
// matches none prints nothing.
void PrintFailureHints(std::ostream& out, int32_t code, const std::string& description, const FailureContext& context) {
    ExplainErrorCodes(out, description);
    ExplainCertificate(out, description, context.session);
    if (description.find("would cross the network in clear") != std::string::npos)
        out << "quillpost: nothing secret was sent; --tls off sends it anyway, readable by anyone on the way\n";
    // The quoted server reply is required as well, since a missing STARTTLS offer says little when
    // no server answered.
    if (code == 0 && context.startTlsRequired && description.find("Server says: ") != std::string::npos &&
        !context.session.ServerOffered("STARTTLS"))
        out << "quillpost: the server did not offer STARTTLS\n";
    if (description.find("socket timeout to connect") != std::string::npos) {
        // Elapsed time tells the two cases apart: with a timeout of 30 s, a failure after 30 s
        // means the server stayed silent, one after 2 s that it hung up.
        const bool waitedOut = context.took >= std::chrono::seconds(context.timeoutSeconds);
        if (waitedOut)
            out << "quillpost: connected, but the server sent no greeting within " << context.timeoutSeconds << " s\n";
        else
            out << "quillpost: connected, but the server closed the connection without a greeting\n";
    }
}

}  // namespace quillpost::cli

/*
 * Decides whether a From address and a signing domain align by reducing both to lower-case domains
 * without trailing dots, then comparing their registrable parts. Lower case matters because libpsl
 * expects it.
 */
#include "tools/quillpost/dmarc_alignment.h"

#include "platform/text/text_util.h"

#include <libpsl.h>

namespace quillpost::cli {
namespace {

// The organizational domain, or the name itself when it is a public suffix or unknown to the list.
std::string OrganizationalDomain(const std::string& domain) {
    // Loaded once, on the first call, and kept for the whole run. Without a list every name stands
    // for itself, so only identical domains align.
    static const psl_ctx_t* const list = psl_latest(nullptr);
    const char* registrable = list ? psl_registrable_domain(list, domain.c_str()) : nullptr;
    // For mail.example.co.uk this gives example.co.uk.
    return registrable ? registrable : domain;
}

std::string DomainOf(const std::string& address) {
    std::string domain = address;
    if (const size_t open = domain.rfind('<'); open != std::string::npos) {
        domain = domain.substr(open + 1);
        if (const size_t close = domain.find('>'); close != std::string::npos) domain.resize(close);
    }
    const size_t at = domain.rfind('@');
    domain = at == std::string::npos ? std::string() : domain.substr(at + 1);
    domain = ToLowerAscii(Trim(domain));
    while (!domain.empty() && domain.back() == '.') domain.pop_back();
    return domain;
}

}  // namespace

std::optional<std::string> AlignmentProblem(const std::string& fromAddress, const std::string& signingDomain) {
    const std::string from = DomainOf(fromAddress);
    std::string signing = ToLowerAscii(Trim(signingDomain));
    while (!signing.empty() && signing.back() == '.') signing.pop_back();
    if (signing.empty()) return "the DKIM settings name no signing domain (dk_d)";
    // An empty From domain never aligns and is reported as "(none)".
    if (!from.empty() && OrganizationalDomain(from) == OrganizationalDomain(signing)) return std::nullopt;
    return "the From domain " + (from.empty() ? std::string("(none)") : from) + " and the DKIM signing domain " +
           signing + " do not share an organizational domain, so receivers checking DMARC will not count the "
           "signature for the From";
}

}  // namespace quillpost::cli

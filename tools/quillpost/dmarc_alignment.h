// DMARC's relaxed alignment (RFC 7489 3.1.1): the From address's domain and the DKIM signing domain
// must share their organizational domain (the registrable domain by the public suffix list, libpsl),
// or receivers that check DMARC treat the signature as saying nothing for the From.
#pragma once

#include <optional>
#include <string>

namespace quillpost::cli {

// Why the two do not align, naming both domains; nothing when they do.
std::optional<std::string> AlignmentProblem(const std::string& fromAddress, const std::string& signingDomain);

}  // namespace quillpost::cli

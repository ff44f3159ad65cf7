// Domain names with characters outside ASCII (IDNA2008 with the UTS #46 mapping, through libidn2):
// the A-label form ("xn--...") that every DNS resolver and mail server takes. Knows nothing of mail
// beyond the "@" that ends a local part.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

bool IsAsciiText(std::string_view text) noexcept;

// The A-label form of a UTF-8 domain (an ASCII one comes back lower-cased by the mapping only when
// it had to be converted at all: ASCII input is returned as it is). Nothing, with reason, for a
// name that is not valid IDNA.
std::optional<std::string> AsciiDomain(std::string_view domain, std::string* reason = nullptr);

// An address split at its last "@" (no "@": all local part, no domain).
struct AddressParts {
    std::string_view local;
    std::string_view domain;
};
AddressParts SplitAddress(std::string_view address) noexcept;

// The address with its domain as an A-label; as it is when the domain is ASCII or not valid IDNA.
std::string AddressWithAsciiDomain(std::string_view address);

}  // namespace quillpost

/*
 * Rewrites the domain of a mail address to ASCII through libidn2. AddressWithAsciiDomain splits
 * the address, passes the domain to AsciiDomain and joins the parts again, leaving the local part
 * untouched. No state is kept between calls.
 */
#include "platform/text/international_domain.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace quillpost {

bool IsAsciiText(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::string> AsciiDomain(std::string_view domain, std::string* reason) {
    if (IsAsciiText(domain)) return std::string(domain);
    // libidn2 reads up to a terminating NUL, which a string_view does not guarantee.
    const std::string input(domain);
    char* output = nullptr;
    const int status = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                                      reinterpret_cast<uint8_t**>(&output), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    const std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
    if (status != IDN2_OK || !output) {
        if (reason) *reason = idn2_strerror(status);
        return std::nullopt;
    }
    return std::string(output);
}

AddressParts SplitAddress(std::string_view address) noexcept {
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos) return {address, {}};
    return {address.substr(0, at), address.substr(at + 1)};
}

std::string AddressWithAsciiDomain(std::string_view address) {
    const auto [local, domain] = SplitAddress(address);
    // An empty domain skips conversion, so "user" comes back without an added "@".
    const std::optional<std::string> ascii = domain.empty() ? std::nullopt : AsciiDomain(domain);
    if (!ascii) return std::string(address);
    return std::string(local) + "@" + *ascii;
}

}  // namespace quillpost

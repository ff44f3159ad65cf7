// The recipients of one message grouped by the domain that receives them, for delivery straight to
// each domain's exchangers: one transaction per domain, with its own exchanger list. Knows nothing
// of the lookup or of the session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillpost {

// Bit of SpecialFlags: a direct delivery sends each recipient domain to its own exchangers.
inline constexpr uint32_t kPerDomainDeliveryFlag = 0x00080000;

struct DomainRoute {
    std::string domain;  // lower case; empty for an address without "@"
    std::vector<std::string> recipients;  // in the order they were given
};

// The routes in the order their domains first appear; a domain compares without regard to case.
std::vector<DomainRoute> RoutesByDomain(const std::vector<std::string>& recipients);

}  // namespace quillpost

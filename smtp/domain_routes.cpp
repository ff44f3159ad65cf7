#include "smtp/domain_routes.h"

#include "platform/text/text_util.h"

#include <algorithm>

namespace quillpost {

std::vector<DomainRoute> RoutesByDomain(const std::vector<std::string>& recipients) {
    std::vector<DomainRoute> routes;
    for (const std::string& recipient : recipients) {
        const size_t at = recipient.rfind('@');
        std::string domain = ToLowerAscii(at == std::string::npos ? std::string_view() : std::string_view(recipient).substr(at + 1));
        auto route = std::find_if(routes.begin(), routes.end(), [&](const DomainRoute& r) { return r.domain == domain; });
        if (route == routes.end()) route = routes.insert(routes.end(), DomainRoute{std::move(domain), {}});
        route->recipients.push_back(recipient);
    }
    return routes;
}

}  // namespace quillpost

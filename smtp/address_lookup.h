// Resolving a host for a stream connection through the system resolver, with the result list owned.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

namespace quillpost {

struct AddrInfoFree {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// getaddrinfo for SOCK_STREAM addresses of family (AF_UNSPEC for any); its status, the list in list.
inline int ResolveStream(const char* host, const char* service, int family, AddrInfoList& list) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int status = getaddrinfo(host, service, &hints, &result);
    list.reset(result);
    return status;
}

}  // namespace quillpost
